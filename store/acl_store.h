// The property store: the access-control, corporation and add-on data of the signed-in user as a
// tree of CYXProperty nodes under the root "yx:acl", and the last ACL document of the server
// from which the tree is built.
//
//   yx:acl
//     acl      string values; "interval_time" is the lifetime of the loaded data in seconds
//     corp     string values; "sn" is the corporation serial
//     addons
//       kbs    the knowledge-base entries of the last answer stored (AddKnowledgeBase, never a
//              load)
//
// Owned by the service (a plain member of CYXProp). Any thread may call any operation: host
// threads (queries, host events 100/101/124), the channel's thread (SetXmlText, the add-on list)
// and refresh threads. One re-entrant lock of the store's own guards `root`, `loadTime`,
// `xmlText` and the rest of the store's state (RetiredTrees has a mutex of its own). Every
// operation reads or changes the tree in a single hold of it, so each sees and leaves one whole
// tree; what runs inside that hold differs:
//   - the queries (the expiry reload, the copy of the value and WithAclValue's `use` included),
//     EnsureAddonsNode, LoadFromXml, LoadTime and XmlText hold it for their whole run; Reload
//     and Root run in the caller's;
//   - AddKnowledgeBase builds the answer's list before it takes the lock, and holds it to put
//     the list in (an exchange of entries, or the copy of the tree that takes its place); it
//     and ApplyPutOffKnowledgeBase free what the list replaced after it;
//   - FindNode splits its path before it takes the lock;
//   - SetXmlText copies the text before it takes the lock and frees the replaced one after it,
//     holding the lock only to exchange them;
//   - Refresh holds it twice, briefly: to take the saved text and its markup, and to swap the
//     tree it built without the lock into `root`; the parse, the new tree's allocation and the
//     freeing of the old one happen outside. After three builds overtaken by a new text, or when
//     not even an empty tree can be made, it runs Reload under the lock instead;
//   - ClearStore empties the tree and takes the text in one hold and frees the text after it. A
//     tree of which a node was handed out is retired after the lock is released; any other is
//     freed under it;
//   - ClaimRetirePlace, RetireRoomIn, PauseForAPlace and RetiredCount do not take it.
//
// A reload is one moment: whatever readers and writers did to the tree before it is emptied by
// it, the add-on list included, and the tree never shows a text the store no longer holds. The
// refresh for a document takes the document's moment, however late it runs: a knowledge-base
// answer that came after the document was saved outlives it (the list is copied into the new
// tree; one put off is stored after it), and one that came before it does not (saving the
// document drops a put-off answer). The host's refresh (without a place) takes its own moment,
// after every answer it finds.
//
// Nodes the store makes are heap-allocated and handed to their parent, which owns them from then
// on. A node handed out by FindNode or EnsureAddonsNode stays owned by the tree. A reload,
// ClearStore or an expiry reload that replaces a tree from which a node was handed out does not
// free the old tree: it is retired (RetiredTrees) and freed once the grace period has passed,
// so a caller can read a node it was given for that long, whatever the server sends meanwhile.
// What the server's data drives never frees a retired tree early: the refresh for a document
// replaces the tree only with a place claimed for the old one (ClaimRetirePlace), and an expiry
// reload that finds no free place is put off, the tree holding what it would load. Only what the
// host asks for (ClearStore, a refresh without a place: host event 124) keeps its old tree
// whatever, freeing the oldest retired one early when every place is taken. A tree nobody was
// handed a node of is freed at once.
//
// A knowledge-base answer changes the list in place only while nobody was handed "addons" or a
// node below it since the tree was last replaced (a holder of "acl" or "corp" reads nothing the
// answer changes). Otherwise it goes into a copy of the tree that takes the tree's place, and the
// old tree is retired in a free place; with none free the answer is put off rather than free a
// retired tree early, the newest put-off answer alone kept, until ApplyPutOffKnowledgeBase finds
// a place (or a tree nobody holds). ClearStore drops a put-off answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/markup.h"
#include "host/yx_property.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"
#include "store/query_cache.h"
#include "store/retired_trees.h"

class CYXAclStore {
 public:
  // The root "yx:acl" alone, no saved text, load time 0. `now` is the retired trees' clock.
  explicit CYXAclStore(RetiredTrees::Now now = &RetiredTrees::Clock::now);
  CYXAclStore(const CYXAclStore&) = delete;
  CYXAclStore& operator=(const CYXAclStore&) = delete;

  // Replaces the saved document (a null text saves the empty text); the tree is not touched, but
  // a put-off knowledge-base answer is dropped and the list is no longer one the document's
  // refresh keeps (the document came after it). 1; 0 when the text could not be copied, the
  // saved document then unchanged.
  int32_t SetXmlText(const char16_t* text);
  // The same, taking the text over without a copy.
  int32_t SetXmlText(std::u16string&& text);
  // The same, with `parsed` holding `text` already parsed (SetDoc of that very text succeeded;
  // its position may be anywhere): the next Refresh reads the tree from it instead of parsing
  // the text again. A later SetXmlText or ClearStore drops it unread.
  int32_t SetXmlText(std::u16string&& text, std::unique_ptr<CMarkup> parsed);

  // Empties the tree and then builds it from the saved document. True when the document was XML
  // (loadTime then holds the time of the load); false when there is no saved document or it is
  // not XML, the tree then holding the root alone. The caller holds the store's lock (Refresh
  // does; tests through AclStoreTestAccess).
  bool Reload() YX_REQUIRES(lock);
  // What Reload under the store's lock does, as one moment, while queries go on until the new
  // tree is ready. The refresh of the service calls this one. With a place (ClaimRetirePlace) the
  // old tree goes there when a node of it was handed out (otherwise the place is let go), and a
  // knowledge-base list stored after the saved document is kept; without one (the host's
  // refresh) the old tree is kept even if that frees the oldest retired tree early, and the list
  // goes with a put-off answer.
  bool Refresh(RetiredTrees::Place place);
  bool Refresh();
  // Sets loadTime to now, then reads the children of the first top-level element of `markup`
  // (which holds a document) into the root, beside what the root holds. Always 1.
  int32_t LoadFromXml(CMarkup& markup);
  // The tree holds the root alone and the saved document is empty; loadTime is kept.
  void ClearStore();

  // The "corp" value `key`, written to `value`; true when found. Adds an empty "corp" node when
  // there is none (false when it cannot be made). "corp" values have no lifetime.
  bool QueryCorpValue(const char16_t* key, std::u16string& value);
  // The "acl" value `key`, written to `value`; true when found. Adds an empty "acl" node when
  // there is none. When the data is older than "interval_time" (86400 when missing or empty),
  // sets loadTime to 0, empties "acl" alone and loads the saved document again into the tree,
  // all under the lock; when a node was handed out, on a copy that takes the tree's place, and
  // not at all while the old tree has no place to be retired in or a put-off knowledge-base
  // answer waits for one (the data then stays expired and the value is read from the tree as it
  // is). False when a node cannot be made.
  bool QueryAclValue(const char16_t* key, std::u16string& value);
  // The "acl" or "corp" value `key`, as QueryAclValue or QueryCorpValue finds it (the expiry
  // reload and the nodes made included), handed to `use` while the lock is still held; true when
  // found, `use` not called otherwise. The value is a text the store keeps from query to query,
  // so a query allocates nothing once it has held a value that long; `use` must not keep it.
  template <typename Use>
  bool WithAclValue(const char16_t* key, Use&& use) {
    if (key == nullptr) return false;
    yxplatform::RecursiveLockGuard guard(lock);
    if (!FindAclValueLocked(key)) return false;
    use(static_cast<const std::u16string&>(found_));
    return true;
  }
  template <typename Use>
  bool WithCorpValue(const char16_t* key, Use&& use) {
    if (key == nullptr) return false;
    yxplatform::RecursiveLockGuard guard(lock);
    if (!FindCorpValueLocked(key)) return false;
    use(static_cast<const std::u16string&>(found_));
    return true;
  }
  // The node at `path` (names separated by "/", empty segments left out, relative to the root),
  // written through `node` when it is not null. False for a missing segment and for a path that
  // names the root (an empty one); `node` is then untouched.
  bool FindNode(const char16_t* path, CYXProperty** node);
  // The node "addons", made when missing, written through `node` when it is not null. True when
  // it was written; false for a null `node` (the node is still made) and when it cannot be made
  // (nothing added, nothing written).
  bool EnsureAddonsNode(CYXProperty** node);
  // Makes `entries` (name, value), in order, the list under "addons"/"kbs", making either node
  // when it is missing: the entries of an earlier answer go; a name given twice keeps its first
  // place and its last value. The list goes in whole or not at all: when memory runs out for an
  // entry or a node the list stays as it was. In place, or on a copy of the tree when "addons"
  // or a node below it was handed out (see above). kStored when it was stored (or memory ran
  // out: nothing more can come of it); kPutOff when it is kept for ApplyPutOffKnowledgeBase,
  // the list unchanged. Either way an answer put off before is dropped, as this one is newer.
  // Nothing is marked as handed out.
  using Entries = std::vector<std::pair<std::u16string, std::u16string>>;
  enum class ListResult { kStored, kPutOff, kNothingPutOff };
  ListResult AddKnowledgeBase(const Entries& entries);
  // Stores the answer put off last, as AddKnowledgeBase would store it now: kStored when it was
  // stored; kPutOff when it still finds no place (PauseForAPlace tells how long to wait);
  // kNothingPutOff when none waits (it was stored, superseded or dropped by ClearStore).
  ListResult ApplyPutOffKnowledgeBase();

  // A place for the tree the next refresh replaces, claimed now; empty when every place holds a
  // tree younger than the grace period (or is claimed). RetireRoomIn: how long until one can be
  // claimed.
  RetiredTrees::Place ClaimRetirePlace();
  RetiredTrees::Clock::duration RetireRoomIn();
  // How long a run that found no place pauses before it asks again: RetireRoomIn, a millisecond
  // at least (the clock may say zero by now) and a grace period at most (a place claimed
  // meanwhile counts as taken for good).
  RetiredTrees::Clock::duration PauseForAPlace();
  // Replaced trees kept now, for tests and diagnostics.
  size_t RetiredCount() const { return retired_.Count(); }

  // The state, for tests and diagnostics.
  int64_t LoadTime();
  std::u16string XmlText();
  const CYXProperty& Root() const YX_REQUIRES(lock) { return root; }

 private:
  using SavedText = std::shared_ptr<const std::u16string>;

  int32_t ExchangeText(SavedText& text, std::unique_ptr<CMarkup>& parsed);
  bool HasText() const YX_REQUIRES(lock) { return xmlText && !xmlText->empty(); }
  void LoadLocked(CMarkup& markup) YX_REQUIRES(lock);
  bool LoadSavedText(CYXProperty& into) YX_REQUIRES(lock);
  bool RefreshInto(RetiredTrees::Place* place);
  bool ReloadLocked(RetiredTrees::Place* place) YX_REQUIRES(lock);
  // What a refresh does with the knowledge-base list, under the lock it swaps the new tree in
  // with: for a document (a claimed place), a copy of the list when one was stored after the
  // document was saved, to go into the new tree; for the host (no place), nothing, the put-off
  // answer leaving through `dropped`. Null when no list is kept (or memory ran out).
  std::unique_ptr<CYXProperty> ListOutlivingRefreshLocked(bool forDocument,
                                                          std::unique_ptr<CYXProperty>& dropped)
      YX_REQUIRES(lock);
  // Keeps `old` in `*place` when there is one, else whatever (Keep); trees leaving the retired
  // places go into `freed`.
  void RetireOldTree(std::unique_ptr<CYXProperty> old, RetiredTrees::Place* place,
                     RetiredTrees::Freed& freed);
  // The expiry reload: in place, or when a node was handed out on a copy (ExpireIntoCopy), which
  // gives way to a put-off knowledge-base answer. False when it was put off.
  bool Expire() YX_REQUIRES(lock);
  // The expiry reload on a copy that takes the tree's place; false, nothing changed, when there
  // is no place for the old tree. May throw std::bad_alloc, the tree then unchanged.
  bool ExpireIntoCopy() YX_REQUIRES(lock);
  bool IsFresh(const CYXProperty& acl) YX_REQUIRES(lock);
  // The lookups of QueryAclValue and QueryCorpValue, into found_; false when not found.
  bool FindAclValueLocked(const char16_t* key) YX_REQUIRES(lock);
  bool FindCorpValueLocked(const char16_t* key) YX_REQUIRES(lock);
  // The root's child `name`, made and added when missing; null when it cannot be made.
  CYXProperty* ChildOfRoot(const char16_t* name) YX_REQUIRES(lock);
  // The root's "acl" and "corp" children, made and added when missing; null when they cannot be
  // made.
  CYXProperty* AclNode() YX_REQUIRES(lock);
  CYXProperty* CorpNode() YX_REQUIRES(lock);
  // The data's lifetime in seconds: "acl"'s "interval_time", 86400 when missing or empty.
  uint32_t Lifetime(const CYXProperty& acl) YX_REQUIRES(lock);
  // Empties the root (values and children; name and type stay). With `keep`, its old contents
  // come back as a tree of their own, to be retired; otherwise (or when no holder can be made)
  // they are freed here and null comes back.
  std::unique_ptr<CYXProperty> TakeRootContents(bool keep) YX_REQUIRES(lock);
  // Exchanges the root's contents with `other`'s.
  void SwapRootContents(CYXProperty& other) YX_REQUIRES(lock);
  // Whether a node was handed out since the tree was last replaced; clears both marks.
  bool TakeHandedOut() YX_REQUIRES(lock);
  // Puts `list` in as the knowledge-base list, in place or on a copy of the tree (see above);
  // `list` then holds the entries it replaced. True when stored, or when memory ran out (nothing
  // changed); false, nothing changed, when a copy is needed and no place is free.
  bool PutListLocked(CYXProperty& list, RetiredTrees::Freed& freed) YX_REQUIRES(lock);

  CYXProperty root YX_GUARDED_BY(lock);
  int64_t loadTime YX_GUARDED_BY(lock) = 0;
  // Replaced as a whole, never changed in place, so a refresh can parse it without the lock.
  SavedText xmlText YX_GUARDED_BY(lock);
  // `xmlText` parsed by whoever saved it, for the next Refresh; null when there is none.
  std::unique_ptr<CMarkup> parsed_ YX_GUARDED_BY(lock);
  // Set when FindNode or EnsureAddonsNode hands a node out; a replacement then retires the old
  // tree rather than freeing it. `addonsHandedOut_` when that node was "addons" or below it: a
  // knowledge-base answer then leaves the tree as it is.
  bool handedOut_ YX_GUARDED_BY(lock) = false;
  bool addonsHandedOut_ YX_GUARDED_BY(lock) = false;
  // The newest knowledge-base answer put off, as a "kbs" node of its own; null when none waits.
  // It came after the saved document (saving one drops it).
  std::unique_ptr<CYXProperty> putOffList_ YX_GUARDED_BY(lock);
  // Whether the list in the tree was stored after the saved document was: a refresh for that
  // document then keeps it (ListOutlivingRefreshLocked).
  bool listAfterText_ YX_GUARDED_BY(lock) = false;
  // The texts the lookups read values into, kept so that their capacity is reused.
  std::u16string found_ YX_GUARDED_BY(lock);
  std::u16string interval_ YX_GUARDED_BY(lock);
  QueryCache cache_ YX_GUARDED_BY(lock);
  RetiredTrees retired_;

  yxplatform::RecursiveLock lock;
  // Tests hold the lock across several calls, to see that each of them met one whole tree.
  friend struct AclStoreTestAccess;
};
