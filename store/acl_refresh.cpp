#include "store/acl_refresh.h"

#include <string>
#include <utility>

#include "base/boundary_guard.h"
#include "host/host_events.h"
#include "host/rvn_function.h"

namespace yxprop {
namespace {

using Duration = RefreshThreads::Clock::duration;
using ListResult = CYXAclStore::ListResult;
// What a run returns when nothing is left for it to do.
constexpr Duration kDone = Duration::zero();
// The corporation value whose change a refresh announces as event 126.
constexpr char16_t kSerialKey[] = u"sn";

}  // namespace

bool AclRefresh::StartAclUpdateThread() {
  return refreshes_.Request(&AclRefresh::AclUpdateThreadProc, this);
}

void AclRefresh::RunPutOffIfDue(bool mayRunHere) {
  refreshes_.RunPutOffIfDue(mayRunHere);
  knowledgeBaseStores_.RunPutOffIfDue(mayRunHere);
}

void AclRefresh::StoreKnowledgeBase(const CYXAclStore::Entries& entries) {
  if (store_.AddKnowledgeBase(entries) == ListResult::kPutOff) {
    knowledgeBaseStores_.Request(&AclRefresh::KnowledgeBaseThreadProc, this);
  } else {
    host_.Fire(kEventKnowledgeBase);
  }
}

// With a place the old tree is retired there; without one (host event 124) it is kept whatever.
void AclRefresh::RunAclUpdate(RetiredTrees::Place place) {
  // A missing serial reads as the empty text.
  std::u16string before;
  store_.QueryCorpValue(kSerialKey, before);
  RVNFunction::WriteLog(u"ACL Update...");
  if (place) {
    store_.Refresh(std::move(place));
  } else {
    store_.Refresh();
  }
  // A knowledge-base answer put off for want of a place, which came after the document (the
  // host's refresh dropped it), goes into the new tree now and is announced after the refresh's
  // own events.
  const ListResult list = store_.ApplyPutOffKnowledgeBase();
  RVNFunction::WriteLog(u"ACL Update done");
  // The receivers of these events are other modules too: what one of them throws ends at its
  // event, so the refresh still fires the others and notifies the host.
  host_.FireGuarded(kEventAclRefreshed);
  std::u16string after;
  store_.QueryCorpValue(kSerialKey, after);
  if (before != after) host_.FireGuarded(kEventSerialChanged);
  RVNFunction::ACLUpdateEventNotify();
  if (list == ListResult::kStored) {
    host_.FireGuarded(kEventKnowledgeBase);
  } else if (list == ListResult::kPutOff) {
    // A reader was handed the new tree's list before the answer went in, so the answer needs a
    // place after all; it waited for this refresh, and now waits for a place on its own.
    knowledgeBaseStores_.Request(&AclRefresh::KnowledgeBaseThreadProc, this);
  }
}

// A burst of documents must not keep more replaced trees alive than the store retires, nor cut
// short the time a reader has with a node it was given: a refresh begins only with a place for
// the tree it replaces, claimed before it begins so that nothing takes it meanwhile.
Duration AclRefresh::AclUpdateThreadProc(void* self) {
  auto* const refresh = static_cast<AclRefresh*>(self);
  // Nothing the refresh meets (an allocation failure, a host call that throws) may end the thread
  // with an exception: that would end the host's process.
  return GuardBoundary(kDone, [refresh] {
    RetiredTrees::Place place = refresh->store_.ClaimRetirePlace();
    // Asked again once the oldest retired tree may go.
    if (!place) return refresh->store_.PauseForAPlace();
    refresh->RunAclUpdate(std::move(place));
    return kDone;
  });
}

Duration AclRefresh::KnowledgeBaseThreadProc(void* self) {
  auto* const refresh = static_cast<AclRefresh*>(self);
  // What a receiver of the event throws ends here, not the thread (and the host's process).
  return GuardBoundary(kDone, [refresh] {
    // A put-off answer came after the saved document (saving one drops it). While that
    // document's refresh waits to begin, the answer waits with it: the refresh stores it in the
    // new tree and announces it after its own events, whichever of the two found its turn first.
    if (refresh->refreshes_.Waiting()) return kDone;
    switch (refresh->store_.ApplyPutOffKnowledgeBase()) {
      case ListResult::kStored:
        refresh->host_.Fire(kEventKnowledgeBase);
        return kDone;
      case ListResult::kPutOff:
        return refresh->store_.PauseForAPlace();
      case ListResult::kNothingPutOff:
        break;
    }
    return kDone;
  });
}

}  // namespace yxprop
