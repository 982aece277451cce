#include "store/acl_store.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "host/rvn_function.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/wtoi.h"

namespace {

constexpr const char16_t* kRootName = u"yx:acl";
constexpr const char16_t* kAclName = u"acl";
constexpr const char16_t* kCorpName = u"corp";
constexpr const char16_t* kAddonsName = u"addons";
constexpr const char16_t* kKnowledgeBaseName = u"kbs";
constexpr const char16_t* kIntervalName = u"interval_time";
constexpr uint32_t kDefaultInterval = 86400;
// Builds outside the lock that may be thrown away because the saved text changed meanwhile,
// before Refresh loads under the lock instead.
constexpr int kOutsideLockAttempts = 3;

// A new node of type 1 named `name` attached to `parent`, which owns it from then on; null
// when it cannot be made.
CYXProperty* AddNode(CYXProperty& parent, const char16_t* name) {
  CYXProperty* node = nullptr;
  try {
    node = new CYXProperty(ePropertyNode, name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The parent takes the node over even when it fails to attach it.
  try {
    if (parent.AddSubProperty(name, node, 1) == 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return node;
}

// Reads the children of the first top-level element of `markup` into `into`.
void ReadFirstElement(CMarkup& markup, CYXProperty& into) {
  if (markup.FindElem() && markup.IntoElem()) {
    into.InputFromXML(&markup);
    markup.OutOfElem();
  }
}

// Parses `text` into `into` as a load would; false when it is not XML.
bool ParseInto(const std::u16string& text, CYXProperty& into) {
  CMarkup markup;
  if (!markup.SetDoc(text.c_str())) return false;
  ReadFirstElement(markup, into);
  return true;
}

// A copy of `from` and everything below it, made through the node's public operations.
std::unique_ptr<CYXProperty> CopyTree(const CYXProperty& from) {
  auto to = std::make_unique<CYXProperty>(from.GetType(), from.GetName().c_str());
  for (size_t i = 0; i < from.StrValueCount(); ++i) {
    const auto& [name, value] = from.StrValueAt(i);
    if (to->AddSubStrProperty(name.c_str(), value.c_str(), 1) == 0) throw std::bad_alloc();
  }
  for (size_t i = 0; i < from.SubPropertyCount(); ++i) {
    const CYXProperty* child = from.SubPropertyAt(i);
    if (child == nullptr) continue;
    // The parent takes the copy over even when it fails to attach it.
    if (to->AddSubProperty(from.SubPropertyNameAt(i).c_str(), CopyTree(*child).release(), 1) ==
        0) {
      throw std::bad_alloc();
    }
  }
  return to;
}

// The child `name` of `parent`, made and attached when missing; null when it cannot be made.
CYXProperty* ChildOf(CYXProperty& parent, const char16_t* name) {
  CYXProperty* child = nullptr;
  if (parent.FindSubProperty(name, &child) && child != nullptr) return child;
  return AddNode(parent, name);
}

// The node "kbs" under `addons`, made and attached when missing; null when it cannot be made.
CYXProperty* KnowledgeBaseNode(CYXProperty& addons) {
  CYXProperty* kbs = nullptr;
  if (addons.FindSubProperty(kKnowledgeBaseName, &kbs) && kbs != nullptr) return kbs;
  CYXProperty* fresh = nullptr;
  try {
    fresh = new CYXProperty(ePropertyNode, kKnowledgeBaseName);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The tree owns the node from here on; when it cannot be attached it has already been freed.
  return addons.AddSubProperty(kKnowledgeBaseName, fresh, 1) ? fresh : nullptr;
}

// An answer's entries as a "kbs" node of its own, built before the store's lock is taken; null
// when memory ran out for one of them.
std::unique_ptr<CYXProperty> ListNode(const CYXAclStore::Entries& entries) {
  try {
    auto list = std::make_unique<CYXProperty>(ePropertyNode, kKnowledgeBaseName);
    for (const auto& [name, value] : entries) {
      if (list->AddSubStrProperty(name.c_str(), value.c_str(), 1) == 0) return nullptr;
    }
    return list;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A copy of `tree`'s "addons"/"kbs" as a node of its own; null when there is none or memory ran
// out.
std::unique_ptr<CYXProperty> CopyListOf(const CYXProperty& tree) {
  CYXProperty* addons = nullptr;
  CYXProperty* kbs = nullptr;
  if (!tree.FindSubProperty(kAddonsName, &addons) || addons == nullptr ||
      !addons->FindSubProperty(kKnowledgeBaseName, &kbs) || kbs == nullptr) {
    return nullptr;
  }
  try {
    return CopyTree(*kbs);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Exchanges the entries (and anything below) of `tree`'s "addons"/"kbs" with `list`'s, making
// either node when it is missing; nothing changes when one cannot be made.
void ExchangeList(CYXProperty& tree, CYXProperty& list) {
  CYXProperty* const addons = ChildOf(tree, kAddonsName);
  if (addons == nullptr) return;
  CYXProperty* const kbs = KnowledgeBaseNode(*addons);
  if (kbs == nullptr) return;
  kbs->SwapContents(list);
}

// |low32(a) - low32(b)| as signed 32-bit numbers, taken as unsigned: the distance the host's
// 32-bit arithmetic sees between two stamps.
uint32_t Distance32(int64_t a, int64_t b) {
  const uint32_t difference = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return static_cast<int32_t>(difference) < 0 ? 0u - difference : difference;
}

}  // namespace

CYXAclStore::CYXAclStore(RetiredTrees::Now now)
    : root(ePropertyNode, kRootName), retired_(RetiredTrees::kGracePeriod, now) {}

int32_t CYXAclStore::SetXmlText(const char16_t* text) {
  try {
    return SetXmlText(std::u16string(yxplatform::WideView(text)));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t CYXAclStore::SetXmlText(std::u16string&& text) {
  return SetXmlText(std::move(text), nullptr);
}

int32_t CYXAclStore::SetXmlText(std::u16string&& text, std::unique_ptr<CMarkup> parsed) {
  SavedText saved;
  try {
    saved = std::make_shared<const std::u16string>(std::move(text));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ExchangeText(saved, parsed);
}

// Swaps `text` and `parsed` in as the saved document; the previous ones leave through them, to
// be freed by the caller after the lock is released.
int32_t CYXAclStore::ExchangeText(SavedText& text, std::unique_ptr<CMarkup>& parsed) {
  std::unique_ptr<CYXProperty> superseded;  // freed after the lock
  yxplatform::RecursiveLockGuard guard(lock);
  xmlText.swap(text);
  parsed_.swap(parsed);
  // The document's refresh empties the list: an answer that came before it (stored, or put off)
  // does not outlive it, however late the refresh runs.
  listAfterText_ = false;
  superseded = std::move(putOffList_);
  return 1;
}

std::unique_ptr<CYXProperty> CYXAclStore::TakeRootContents(bool keep) {
  cache_.ForgetNodes();
  if (!keep) {
    root.Clear();
    return nullptr;
  }
  std::unique_ptr<CYXProperty> old;
  try {
    old = std::make_unique<CYXProperty>(ePropertyNode, root.GetName().c_str());
  } catch (const std::bad_alloc&) {
    // No room even for the holder: the contents go at once, as they always did.
    root.Clear();
    return nullptr;
  }
  root.SwapContents(*old);
  return old;
}

void CYXAclStore::SwapRootContents(CYXProperty& other) {
  cache_.ForgetNodes();
  root.SwapContents(other);
}

bool CYXAclStore::TakeHandedOut() {
  addonsHandedOut_ = false;
  return std::exchange(handedOut_, false);
}

bool CYXAclStore::Reload() { return ReloadLocked(nullptr); }

void CYXAclStore::RetireOldTree(std::unique_ptr<CYXProperty> old, RetiredTrees::Place* place,
                                RetiredTrees::Freed& freed) {
  if (!old) return;
  if (place != nullptr && *place) {
    place->Fill(std::move(old), freed);
  } else {
    retired_.Keep(std::move(old), freed);
  }
}

std::unique_ptr<CYXProperty> CYXAclStore::ListOutlivingRefreshLocked(
    bool forDocument, std::unique_ptr<CYXProperty>& dropped) {
  if (!forDocument) {
    listAfterText_ = false;
    dropped = std::move(putOffList_);
    return nullptr;
  }
  return listAfterText_ ? CopyListOf(root) : nullptr;
}

bool CYXAclStore::ReloadLocked(RetiredTrees::Place* place) {
  RetiredTrees::Freed freed;
  std::unique_ptr<CYXProperty> dropped;
  std::unique_ptr<CYXProperty> kept = ListOutlivingRefreshLocked(place != nullptr, dropped);
  RetireOldTree(TakeRootContents(TakeHandedOut()), place, freed);
  try {
    const bool loaded = LoadSavedText(root);
    if (kept) ExchangeList(root, *kept);
    return loaded;
  } catch (const std::bad_alloc&) {
    // A tree that could not be read whole is not shown at all.
    RetireOldTree(TakeRootContents(TakeHandedOut()), place, freed);
    return false;
  }
}

RetiredTrees::Clock::duration CYXAclStore::PauseForAPlace() {
  return std::clamp<RetiredTrees::Clock::duration>(RetireRoomIn(), std::chrono::milliseconds(1),
                                                   RetiredTrees::kGracePeriod);
}

RetiredTrees::Place CYXAclStore::ClaimRetirePlace() {
  RetiredTrees::Freed freed;  // trees whose time is up, freed once the place is claimed
  return retired_.Claim(freed);
}

// Queries run on UI threads while a refresh of a large document loads, so the new tree is built
// outside the lock and only swapped in under it:
//   1. under the lock, take a reference to the saved text (shared and immutable: no copy) and
//      the markup its saver parsed it into, when there is one;
//   2. without the lock, read it into a fresh root node: from that markup, so a document that
//      arrived is parsed once, or else by parsing the text;
//   3. under the lock, if the saved text is still the same one, stamp `loadTime` (when the text
//      was XML) and swap the fresh contents into `root`;
//   4. the old tree is retired (or freed, when nobody was handed a node of it) after the lock
//      is released.
// The swap is the moment of the reload. When SetXmlText or ClearStore replaced the text between
// 1 and 3, the build is thrown away and repeated with the new text (a few times, then once under
// the lock with Reload), so the tree never shows a text the store no longer holds.
//
// A refresh for a document stands for the document's arrival, however late it runs (it may wait
// for a place, or come after others in a burst): a knowledge-base list stored after the
// document was saved came after it, and is copied into the new tree at the swap. The host's
// refresh (no place: event 124) is the moment of its event: it empties the list and drops a
// put-off answer, which came before it.
bool CYXAclStore::Refresh() { return RefreshInto(nullptr); }

bool CYXAclStore::Refresh(RetiredTrees::Place place) { return RefreshInto(&place); }

bool CYXAclStore::RefreshInto(RetiredTrees::Place* place) {
  for (int attempt = 0; attempt < kOutsideLockAttempts; ++attempt) {
    SavedText text;
    std::unique_ptr<CMarkup> parsed;
    {
      yxplatform::RecursiveLockGuard guard(lock);
      text = xmlText;
      parsed = std::move(parsed_);
    }
    std::unique_ptr<CYXProperty> fresh;
    bool loaded = false;
    try {
      fresh = std::make_unique<CYXProperty>(ePropertyNode, kRootName);
      if (!text || text->empty()) {
        loaded = false;
      } else if (parsed) {
        parsed->ResetPos();
        ReadFirstElement(*parsed, *fresh);
        loaded = true;
      } else {
        loaded = ParseInto(*text, *fresh);
      }
      parsed.reset();  // its tree is no longer needed: freed before the swap, without the lock
    } catch (const std::bad_alloc&) {
      if (!fresh) break;  // not even an empty tree: load under the lock instead
      fresh->Clear();
      loaded = false;
    }
    bool handedOut = false;
    // Freed after the lock: the new tree's own list once the kept one took its place, a dropped
    // put-off answer.
    std::unique_ptr<CYXProperty> kept;
    std::unique_ptr<CYXProperty> dropped;
    {
      yxplatform::RecursiveLockGuard guard(lock);
      if (xmlText != text) continue;  // replaced meanwhile: this build shows a stale text
      if (loaded) loadTime = yxplatform::Time64();
      kept = ListOutlivingRefreshLocked(place != nullptr, dropped);
      SwapRootContents(*fresh);
      if (kept) ExchangeList(root, *kept);
      handedOut = TakeHandedOut();
    }
    // `fresh` now holds the previous tree: retired, or freed here, without the lock.
    RetiredTrees::Freed freed;
    if (handedOut) RetireOldTree(std::move(fresh), place, freed);
    return loaded;
  }
  yxplatform::RecursiveLockGuard guard(lock);
  return ReloadLocked(place);
}

int32_t CYXAclStore::LoadFromXml(CMarkup& markup) {
  yxplatform::RecursiveLockGuard guard(lock);
  LoadLocked(markup);
  return 1;
}

void CYXAclStore::LoadLocked(CMarkup& markup) {
  loadTime = yxplatform::Time64();
  cache_.ForgetLifetime();
  ReadFirstElement(markup, root);
}

void CYXAclStore::ClearStore() {
  std::unique_ptr<CYXProperty> discarded;
  SavedText discardedText;
  std::unique_ptr<CMarkup> discardedMarkup;
  std::unique_ptr<CYXProperty> discardedList;
  {
    yxplatform::RecursiveLockGuard guard(lock);
    discarded = TakeRootContents(TakeHandedOut());
    xmlText.swap(discardedText);
    parsed_.swap(discardedMarkup);
    // An answer that never got into the tree goes with it.
    putOffList_.swap(discardedList);
    listAfterText_ = false;
  }
  // A handed-out tree is retired and the text freed here, without the lock (any other tree was
  // freed under it, by TakeRootContents). The host asked for the tree to go: it is kept even when
  // that frees the oldest retired one early.
  RetiredTrees::Freed freed;
  RetireOldTree(std::move(discarded), nullptr, freed);
}

CYXProperty* CYXAclStore::ChildOfRoot(const char16_t* name) { return ChildOf(root, name); }

bool CYXAclStore::QueryCorpValue(const char16_t* key, std::u16string& value) {
  try {
    return WithCorpValue(key, [&](const std::u16string& found) { value = found; });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The root's "acl" and "corp" nodes are looked up once and remembered until the root's contents
// change: a query then costs the lookup of its own value alone.
CYXProperty* CYXAclStore::AclNode() {
  if (cache_.Acl() == nullptr) cache_.RememberAcl(ChildOfRoot(kAclName));
  return cache_.Acl();
}

CYXProperty* CYXAclStore::CorpNode() {
  if (cache_.Corp() == nullptr) cache_.RememberCorp(ChildOfRoot(kCorpName));
  return cache_.Corp();
}

bool CYXAclStore::FindCorpValueLocked(const char16_t* key) {
  CYXProperty* corp = CorpNode();
  if (corp == nullptr) return false;
  try {
    return corp->FindSubStrValue(key, found_) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CYXAclStore::IsFresh(const CYXProperty& acl) {
  return Distance32(loadTime, yxplatform::Time64()) < Lifetime(acl);
}

uint32_t CYXAclStore::Lifetime(const CYXProperty& acl) {
  if (const std::optional<uint32_t> known = cache_.Lifetime()) return *known;
  uint32_t interval = kDefaultInterval;
  if (acl.FindSubStrValue(kIntervalName, interval_) && !interval_.empty()) {
    interval = static_cast<uint32_t>(yxplatform::Wtoi(interval_.c_str()));
  }
  cache_.RememberLifetime(interval);
  return interval;
}

// Reads the saved document into `into`, over what it holds; true when it was XML.
bool CYXAclStore::LoadSavedText(CYXProperty& into) {
  if (!HasText()) return false;
  CMarkup markup;
  if (!markup.SetDoc(xmlText->c_str())) return false;
  loadTime = yxplatform::Time64();
  ReadFirstElement(markup, into);
  return true;
}

// An expiry reload reads the document again into the very nodes of the tree, which readers who
// were handed one may be reading: it is done on a copy of the tree instead, put in its place,
// and the old tree is retired. The outcome is that of the reload in place. It reads the same
// saved document the tree was loaded from, so when the old tree has no place to be retired in
// the reload is put off (false, nothing changed) rather than free a retired tree early: the tree
// holds the values the reload would give.
bool CYXAclStore::ExpireIntoCopy() {
  RetiredTrees::Freed freed;
  RetiredTrees::Place place = retired_.Claim(freed);
  if (!place) return false;
  std::unique_ptr<CYXProperty> copy = CopyTree(root);
  CYXProperty* acl = nullptr;
  if (copy->FindSubProperty(kAclName, &acl) && acl != nullptr) acl->Clear();
  loadTime = 0;
  LoadSavedText(*copy);
  SwapRootContents(*copy);
  TakeHandedOut();
  place.Fill(std::move(copy), freed);
  return true;
}

// A put-off knowledge-base answer goes before an expiry reload on a copy: the reload can wait
// (the tree holds what the same document gives), while an "acl" query that reloads at every
// call would otherwise take each place as it frees and keep the answer out for good.
bool CYXAclStore::Expire() {
  if (handedOut_) return !putOffList_ && ExpireIntoCopy();
  loadTime = 0;
  if (CYXProperty* acl = AclNode()) acl->Clear();
  LoadSavedText(root);
  return true;
}

bool CYXAclStore::QueryAclValue(const char16_t* key, std::u16string& value) {
  try {
    return WithAclValue(key, [&](const std::u16string& found) { value = found; });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CYXAclStore::FindAclValueLocked(const char16_t* key) {
  try {
    CYXProperty* acl = AclNode();
    if (acl == nullptr) return false;
    if (!IsFresh(*acl) && Expire()) {
      // The load may have replaced the "acl" node the pointer named.
      cache_.ForgetNodes();
      acl = AclNode();
      if (acl == nullptr) return false;
    }
    return acl->FindSubStrValue(key, found_) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CYXAclStore::FindNode(const char16_t* path, CYXProperty** node) {
  if (path == nullptr) return false;
  std::vector<std::u16string> segments;
  try {
    RVNFunction::GetStringList(path, segments, u"/", 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  yxplatform::RecursiveLockGuard guard(lock);
  CYXProperty* current = &root;
  // The root's child the path goes through: "addons" marks the add-on list as handed out.
  CYXProperty* top = nullptr;
  for (const std::u16string& segment : segments) {
    if (current == nullptr) break;
    if (!current->FindSubProperty(segment.c_str(), &current)) return false;
    if (top == nullptr) top = current;
  }
  if (current == &root) return false;
  if (node != nullptr) {
    *node = current;
    handedOut_ = true;
    CYXProperty* addons = nullptr;
    if (root.FindSubProperty(kAddonsName, &addons) && addons == top) addonsHandedOut_ = true;
    CYXProperty* acl = nullptr;
    if (root.FindSubProperty(kAclName, &acl) && acl == current) cache_.AclHandedOut();
  }
  return true;
}

bool CYXAclStore::EnsureAddonsNode(CYXProperty** node) {
  yxplatform::RecursiveLockGuard guard(lock);
  CYXProperty* addons = ChildOfRoot(kAddonsName);
  if (addons == nullptr) return false;
  if (node == nullptr) return false;
  *node = addons;
  handedOut_ = true;
  addonsHandedOut_ = true;
  return true;
}

// The answer is the list: what the earlier one held goes, so the list is never more than one
// answer, which the stanza's limits bound; a put-off answer is one more at most. The list is
// built before the lock is taken (an entry whose name comes again keeps its place and takes the
// later value), so readers of the tree wait only for it to go in. The nodes are found and made
// without handing anything out: an answer alone does not make the next replacement keep the
// tree.
CYXAclStore::ListResult CYXAclStore::AddKnowledgeBase(const Entries& entries) {
  std::unique_ptr<CYXProperty> list = ListNode(entries);
  // Declared before the guard, so freed after it: the entries replaced, the answer this one
  // supersedes, and trees whose time is up.
  RetiredTrees::Freed freed;
  std::unique_ptr<CYXProperty> superseded;
  yxplatform::RecursiveLockGuard guard(lock);
  superseded = std::move(putOffList_);
  if (!list || PutListLocked(*list, freed)) return ListResult::kStored;
  putOffList_ = std::move(list);
  return ListResult::kPutOff;
}

CYXAclStore::ListResult CYXAclStore::ApplyPutOffKnowledgeBase() {
  RetiredTrees::Freed freed;
  std::unique_ptr<CYXProperty> replaced;  // the entries the stored answer replaced
  yxplatform::RecursiveLockGuard guard(lock);
  if (!putOffList_) return ListResult::kNothingPutOff;
  if (!PutListLocked(*putOffList_, freed)) return ListResult::kPutOff;
  replaced = std::move(putOffList_);
  return ListResult::kStored;
}

// A reader handed "addons" or a node below it reads them without the lock, so the answer must
// not change them: it goes into a copy of the tree, which takes the tree's place while the old
// tree is retired (as an expiry reload does), and only with a place free for it, so that no
// answer frees a retired tree early. The copy is made once the place is claimed: an answer that
// finds none costs nothing.
bool CYXAclStore::PutListLocked(CYXProperty& list, RetiredTrees::Freed& freed) {
  if (!addonsHandedOut_) {
    ExchangeList(root, list);
    listAfterText_ = true;
    return true;
  }
  RetiredTrees::Place place = retired_.Claim(freed);
  if (!place) return false;
  std::unique_ptr<CYXProperty> copy;
  try {
    copy = CopyTree(root);
  } catch (const std::bad_alloc&) {
    return true;  // not stored; the place goes unfilled
  }
  ExchangeList(*copy, list);
  SwapRootContents(*copy);
  TakeHandedOut();
  listAfterText_ = true;
  place.Fill(std::move(copy), freed);
  return true;
}

RetiredTrees::Clock::duration CYXAclStore::RetireRoomIn() { return retired_.RoomIn(); }

int64_t CYXAclStore::LoadTime() {
  yxplatform::RecursiveLockGuard guard(lock);
  return loadTime;
}

std::u16string CYXAclStore::XmlText() {
  yxplatform::RecursiveLockGuard guard(lock);
  return HasText() ? *xmlText : std::u16string();
}
