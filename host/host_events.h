// The host events of the module's contract, by the names this module gives them: the ones the
// host sends to the module's OnEvent, and the ones the module fires (FireEvent) or sends
// (SendEvent) to the host. 125 and 126 are both: the module fires them after a refresh and
// reacts to them when the host delivers them back.
#pragma once

#include <cstdint>

enum HostEvent : int32_t {
  kEventClearStore = 100,     // to the module: empty the property store
  kEventWithCode = 101,       // to the module: what to do is the code in its first parameter
  kEventSignedOff = 111,      // from the module (SendEvent): -1, the message (wide), 1
  kEventAclUpdate = 124,      // to the module: run the ACL refresh on the calling thread
  kEventAclRefreshed = 125,   // fired after every refresh; brings the advertisement query
  kEventSerialChanged = 126,  // fired when a refresh changed "sn"; brings request 23 and the
                              // knowledge-base query
  kEventKnowledgeBase = 127,  // fired when the knowledge-base list was stored
  kEventAdvertisement = 130,  // from the module (SendEvent): the ad element as UTF-8 XML, 0, 1
  kEventSyncSettings = 713,   // from the module (SendEvent): the type-22 payload, 0, 1
};

// The codes of kEventWithCode that the module acts on; it ignores every other.
enum HostEventCode : int32_t {
  kCodeQueryMyUid = 4,  // ask the host library for the user's own id
  kCodeClearStore = 6,  // the same as kEventClearStore
};
