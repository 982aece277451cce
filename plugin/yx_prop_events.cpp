// The service's reactions to host events. Events 125 and 126 are fired by the service's own ACL
// refresh and come back here through the host, possibly on the refresh's thread from inside the
// refresh; nothing here takes a lock of its own. A reaction that fails is dropped (the guard at
// OnEvent); the host is told nothing either way.
#include <string>

#include "host/host_events.h"
#include "plugin/yx_prop.h"

void CYXProp::ReactTo(int32_t eventId, int32_t param1) {
  // A refresh or knowledge-base answer put off for want of a thread gets one now if it can; the
  // host's thread does not run it.
  aclRefresh_.RunPutOffIfDue(/*mayRunHere=*/false);
  switch (eventId) {
    case kEventClearStore:
      aclStore_.ClearStore();
      break;
    case kEventWithCode:
      if (param1 == kCodeClearStore) {
        aclStore_.ClearStore();
      } else if (param1 == kCodeQueryMyUid) {
        std::u16string uid;
        channel_.SignedInUser(&uid);
      }
      break;
    case kEventAclUpdate:
      aclRefresh_.RunAclUpdate();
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
}
