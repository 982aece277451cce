// The service's reactions to host events. Events 125 and 126 are fired by the service's own ACL
// refresh and come back here through the host, possibly on the refresh's thread from inside
// RunAclUpdate; nothing here takes a lock of its own.
#include <new>
#include <string>

#include "host/host_events.h"
#include "host/rvn_function.h"
#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

int32_t CYXProp::OnEventBody(int32_t eventId, int32_t param1, int32_t /*param2*/) {
  // A refresh or knowledge-base answer put off for want of a thread gets one now if it can; the
  // host's thread does not run it.
  refreshThreads_.RunPutOffIfDue(/*mayRunHere=*/false);
  knowledgeBaseThreads_.RunPutOffIfDue(/*mayRunHere=*/false);
  try {
    switch (eventId) {
      case kEventClearStore:
        aclStore_.ClearStore();
        break;
      case kEventWithCode:
        if (param1 == kCodeClearStore) {
          aclStore_.ClearStore();
        } else if (param1 == kCodeQueryMyUid) {
          std::u16string uid;
          RVNFunction::QueryMyUID(HostCore(), uid);
        }
        break;
      case kEventAclUpdate:
        RunAclUpdate();
        break;
      case kEventAclRefreshed:
        QueryAdvertisement();
        break;
      case kEventSerialChanged:
        SendKind23Query();
        QueryKnowledgeBase();
        break;
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    // The reaction is dropped; the host is told nothing either way.
  }
  return 0;
}
