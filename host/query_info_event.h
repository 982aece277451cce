// The callback of a query channel: every answer and server push for the module comes back
// through OnQueryInfo, on the channel's own thread. What the arguments point to belongs to the
// channel and is valid only during the call.
#pragma once

#include <cstdint>

// The channel's result types, by the names this module gives them.
enum QueryResultType : int32_t {
  kResultResourceList = 3,   // text: the contact's JID (ANSI); payload: ResourceAnswer*
  kResultAclDocument = 8,    // payload: UTF-8 XML text
  kResultSyncSettings = 22,  // payload: narrow text, passed on unread
  kResultIqResult = 24,      // payload: UTF-8 text of one iq stanza
  kResultIqSet = 25,         // payload: UTF-8 text of one iq stanza
};

class IIQueryInfoEvent {
 public:
  virtual int32_t OnQueryInfo(int32_t reserved, const char* text, int32_t type, void* payload) = 0;

 protected:
  ~IIQueryInfoEvent() = default;
};
