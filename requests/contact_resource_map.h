// (placeholder until the resource lookup lands) The contact records by bare JID.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "requests/contact_resources.h"

class ContactResourceMap {
 public:
  std::mutex mutex;
  std::unordered_map<std::u16string, std::shared_ptr<ContactResources>> records;
};
