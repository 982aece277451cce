/*
 * Holds the scripted answers as plain values behind one mutex: setters overwrite them, and lookups
 * return copies, so a rule changed later leaves an answer already taken untouched. Query answers
 * are stored as templates by namespace and get their id only on lookup. Resource lists are kept by
 * target, apart from the switch and delay that apply to every target.
 */
#include "harness/server_rules.h"

#include <utility>

namespace yxharness {

namespace {

int Index(ChannelOp op) { return static_cast<int>(op); }

// Scans only the template, so an id that itself contains "{id}" is not expanded again. With id
// "yxq1", `id="{id}"` becomes `id="yxq1"`.
std::string FillId(std::string_view stanza, std::string_view id) {
  static constexpr std::string_view kPlaceholder = "{id}";
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t found = stanza.find(kPlaceholder, pos);
    // With no placeholder left, found is npos and substr clamps the oversized count, which appends
    // the whole tail.
    out.append(stanza.substr(pos, found - pos));
    if (found == std::string_view::npos) return out;
    out.append(id);
    pos = found + kPlaceholder.size();
  }
}

}  // namespace

// innerXml goes in unescaped, so it must already be valid markup; any "{id}" inside it is filled
// in too.
std::string ResultStanza(std::string_view innerXml, std::string_view type) {
  std::string stanza = "<iq xmlns=\"jabber:client\" type=\"";
  stanza.append(type);
  stanza += "\" id=\"{id}\">";
  stanza.append(innerXml);
  stanza += "</iq>";
  return stanza;
}

ServerRules::ServerRules() = default;

void ServerRules::SetSendResult(ChannelOp op, int32_t result) {
  MutexLock lock(mutex_);
  sendResults_[Index(op)] = result;
}

int32_t ServerRules::SendResult(ChannelOp op) const {
  MutexLock lock(mutex_);
  return sendResults_[Index(op)];
}

void ServerRules::SetChannelUnavailable(bool unavailable) {
  MutexLock lock(mutex_);
  channelUnavailable_ = unavailable;
}

bool ServerRules::ChannelUnavailable() const {
  MutexLock lock(mutex_);
  return channelUnavailable_;
}

void ServerRules::AnswerQuery(std::string xmlns, std::string stanzaTemplate, int32_t type,
                              uint32_t delayMs) {
  MutexLock lock(mutex_);
  answers_[std::move(xmlns)] = QueryAnswer{std::move(stanzaTemplate), type, delayMs};
}

void ServerRules::StopAnswering(std::string_view xmlns) {
  MutexLock lock(mutex_);
  auto found = answers_.find(xmlns);
  if (found != answers_.end()) answers_.erase(found);
}

std::optional<QueryAnswer> ServerRules::AnswerFor(std::string_view xmlns,
                                                  std::string_view id) const {
  MutexLock lock(mutex_);
  auto found = answers_.find(xmlns);
  if (found == answers_.end()) return std::nullopt;
  QueryAnswer answer = found->second;
  answer.stanza = FillId(answer.stanza, id);
  return answer;
}

void ServerRules::AnswerResourceRequests(uint32_t delayMs) {
  MutexLock lock(mutex_);
  answerResources_ = true;
  resourceDelayMs_ = delayMs;
}

void ServerRules::IgnoreResourceRequests() {
  MutexLock lock(mutex_);
  answerResources_ = false;
}

void ServerRules::SetResources(std::u16string target, std::vector<ResourceItem> items) {
  MutexLock lock(mutex_);
  resources_[std::move(target)] = std::move(items);
}

ResourcePlan ServerRules::PlanFor(std::u16string_view target) const {
  MutexLock lock(mutex_);
  ResourcePlan plan;
  plan.answer = answerResources_;
  plan.delayMs = resourceDelayMs_;
  auto found = resources_.find(target);
  if (found == resources_.end()) {
    // An exact entry wins, even an empty one. Otherwise "a@b/pc" is cut at its first slash and
    // looked up as "a@b".
    const size_t slash = target.find(u'/');
    if (slash != std::u16string_view::npos) found = resources_.find(target.substr(0, slash));
  }
  if (found != resources_.end()) plan.items = found->second;
  return plan;
}

std::string ServerRules::NextQueryId() {
  MutexLock lock(mutex_);
  // Incrementing under the lock keeps ids distinct when several threads send at once.
  return "yxq" + std::to_string(nextId_++);
}

}  // namespace yxharness
