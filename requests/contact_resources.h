// (placeholder until the resource lookup lands) The resources of one contact.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "platform/manual_reset_event.h"

class ContactResources {
 public:
  std::u16string bareJid;
  std::list<std::u16string> resources;
  std::shared_ptr<yxplatform::ManualResetEvent> wakeEvent;
};
