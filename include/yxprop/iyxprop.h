// The property service, registered with the host as "prop_interface". Other modules of the
// client find it through IAppCore and call it from any thread. The service owns every node and
// task it hands out. Results are 0 on success and negative on failure, as each operation says.
#pragma once

#include <cstdint>
#include <string>

#include "yxprop/iyxiqtask.h"

class CYXProperty;

// Resource names are written into caller buffers of this many UTF-16 units, terminator included.
inline constexpr int32_t kResourceBufferUnits = 1024;

class IYXProp {
 public:
  // 0: `out` holds the contact's resource; -10: only a web resource, in `out`; -1: none.
  virtual int32_t GetContactResource(const char16_t* jid, char16_t* out) = 0;
  // Passes three texts to the server as a command; always -1.
  virtual int32_t SendCommand(const char16_t* a, const char16_t* b, const char16_t* c) = 0;
  // Asks the server for the contact's resources and waits up to 3000 ms; results as above.
  virtual int32_t LookupResource(const char16_t* jid, char16_t* out) = 0;
  virtual int32_t Reserved(intptr_t argument) = 0;
  // Copies an "acl" / "corp" value with its terminating zero when its length is smaller than
  // `size`: its length; -1 when it does not fit; -10 when `key` is missing. The buffer is left
  // untouched on -1 and -10.
  virtual int32_t GetAclValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                              int32_t size) = 0;
  virtual int32_t GetCorpValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                               int32_t size) = 0;
  // The node at `path` ("addons/kbs"), owned by the service: 0; -1 when there is none, `node`
  // untouched. The node stays readable, unchanged, for at least 5 seconds after the call
  // returns, whatever the server sends meanwhile: a refresh for its documents, an expiry reload
  // ("interval_time" of any value) or a knowledge-base answer that would change it replaces the
  // tree and keeps the old one that long, unchanged, and frees it later. When four replaced
  // trees are kept already, a refresh waits (or, without a thread of its own, is put off), and
  // an expiry reload or a knowledge-base answer is put off, the tree answering as it is, rather
  // than free one early. A put-off knowledge-base answer (the newest, when several were) is
  // stored once a replaced tree's time is up, or the tree is replaced for a document that came
  // before it, and event 127 announces it then, not before; what would empty the list after it
  // (a newer document, the host's clear or refresh) drops it unannounced. Read
  // what you need right away and do not keep the pointer; ask again for the current tree. One
  // thing is not covered: what the host asks for (host events 100, 101 with code 6, and 124)
  // replaces the tree at once, so that more than four such replacements within 5 seconds free
  // the oldest replaced tree early.
  virtual int32_t GetPropNode(const char16_t* path, CYXProperty** node) = 0;
  virtual int32_t GetPropList(const char16_t* path, CYXProperty** node) = 0;
  virtual int32_t SendKind23Query() = 0;
  virtual int32_t CreateIQTask(IYXIQTask** task) = 0;
  // Hands the user's token to `holder` (made on first use): 0.
  virtual int32_t IssueAccessToken(const char* user, const char* holder, std::string* token) = 0;
  // 0 valid; -1 wrong token; -2 expired; -3 holder not on the list; -4 unknown user.
  virtual int32_t CheckAccessToken(const char* user, const char* holder,
                                   const std::string* token) = 0;
  virtual int32_t RevokeAccessToken(const char* user, const char* holder) = 0;
  virtual int32_t QueryKnowledgeBase() = 0;
  virtual int32_t QueryAdvertisement() = 0;

 protected:
  ~IYXProp() = default;
};
