// The server's side as the harness plays it: whether the query channel accepts each kind of send,
// which queries it answers and with what stanza, and how it answers resource lookups sent through
// "net_network". Rules may be changed at any time; each send reads them when it happens.
//
// Owned by the Harness; any thread. One mutex guards the rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/channel_call.h"
#include "harness/mutex.h"

namespace yxharness {

// One resource of a contact as the server lists it. jid, textA and textB are narrow text in the
// ANSI code page, label UTF-8. A text longer than its field (768, 256, 128, 256 bytes) is cut to
// the field's full width WITHOUT a terminator, which is how a badly behaved server is played.
struct ResourceItem {
  std::string jid;
  std::string label;
  std::string textA;
  std::string textB;
};

// An answer to a query: `stanza` with every "{id}" replaced by the id the channel handed out,
// delivered as result `type` on the channel's thread `delayMs` after the send.
struct QueryAnswer {
  std::string stanza;
  int32_t type = 24;
  uint32_t delayMs = 0;
};

// What the server does with one resource request.
struct ResourcePlan {
  bool answer = false;
  uint32_t delayMs = 0;
  std::vector<ResourceItem> items;
};

// `<iq xmlns="jabber:client" type="result" id="{id}">` + inner + `</iq>`: a template for
// AnswerQuery.
std::string ResultStanza(std::string_view innerXml, std::string_view type = "result");

class ServerRules {
 public:
  ServerRules();
  ServerRules(const ServerRules&) = delete;
  ServerRules& operator=(const ServerRules&) = delete;

  // What the channel returns for `op`: 0 (the default) accepts the send, anything else refuses it
  // (no id is handed out and nothing is answered).
  void SetSendResult(ChannelOp op, int32_t result);
  int32_t SendResult(ChannelOp op) const;

  // CreateQueryInfo yields null while set.
  void SetChannelUnavailable(bool unavailable);
  bool ChannelUnavailable() const;

  // Answers every accepted SendQuery and SendElementQuery whose namespace is `xmlns` ("yx:kbs",
  // "yx:ad", or any other) with `answer`. A later rule for the same namespace replaces it.
  void AnswerQuery(std::string xmlns, std::string stanzaTemplate, int32_t type = 24,
                   uint32_t delayMs = 0);
  void StopAnswering(std::string_view xmlns);
  // The answer for an accepted send with `xmlns` and `id`: the stanza with the id filled in.
  std::optional<QueryAnswer> AnswerFor(std::string_view xmlns, std::string_view id) const;

  // Resource requests (net_network requests of kind 20) are answered with a ResourceList for the
  // request's target on the channel's thread `delayMs` after Send, or never (the default: answer
  // with no delay).
  void AnswerResourceRequests(uint32_t delayMs = 0);
  void IgnoreResourceRequests();
  // The resources listed for `target` (as the module passes it to SetTarget; a target with a
  // resource part also finds the list of its bare form). Unknown targets get an empty list.
  void SetResources(std::u16string target, std::vector<ResourceItem> items);
  ResourcePlan PlanFor(std::u16string_view target) const;

  // "yxq1", "yxq2", ...: one sequence for every channel of the harness.
  std::string NextQueryId();

 private:
  mutable Mutex mutex_;
  int32_t sendResults_[kChannelOpCount] YX_GUARDED_BY(mutex_) = {};
  bool channelUnavailable_ YX_GUARDED_BY(mutex_) = false;
  std::map<std::string, QueryAnswer, std::less<>> answers_ YX_GUARDED_BY(mutex_);
  bool answerResources_ YX_GUARDED_BY(mutex_) = true;
  uint32_t resourceDelayMs_ YX_GUARDED_BY(mutex_) = 0;
  std::map<std::u16string, std::vector<ResourceItem>, std::less<>> resources_ YX_GUARDED_BY(mutex_);
  uint64_t nextId_ YX_GUARDED_BY(mutex_) = 1;
};

}  // namespace yxharness
