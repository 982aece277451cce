// Another module of the client, as integration tests play it: on every event 127 (or another it
// is made for) it takes the knowledge-base list by path and reads it, as a real reader would, on
// whatever thread the host fires the event. The list it took is then one that was handed out.
// Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "host/event_handler.h"
#include "host/yx_property.h"
#include "node_entries.h"
#include "yxprop/iyxprop.h"

namespace yxtest {

class KnowledgeBaseReader final : public IAPP_interface::IEventHandler {
 public:
  explicit KnowledgeBaseReader(IYXProp* service, int32_t event = 127)
      : service_(service), event_(event) {}
  int32_t OnEvent(int32_t eventId, int32_t, int32_t) override {
    if (eventId != event_) return 0;
    CYXProperty* node = nullptr;
    const int32_t found = service_->GetPropNode(u"addons/kbs", &node);
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(found == 0 ? std::optional<Entries>(EntriesOf(node)) : std::nullopt);
    return 0;
  }
  // What each event found, in order; nullopt where there was no list.
  std::vector<std::optional<Entries>> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  IYXProp* const service_;
  const int32_t event_;
  std::mutex mutex_;
  std::vector<std::optional<Entries>> reads_;
};

}  // namespace yxtest
