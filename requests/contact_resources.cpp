/*
 * Holds the names reported for one contact and picks one for a waiting lookup. A lookup joins with
 * PrepareWait, sleeps until the answer counter moves, then calls PickResource before EndWait. The
 * publisher appends names first and counts the answer last, all under the map's lock.
 */
#include "requests/contact_resources.h"

#include <utility>

#include "host/result_codes.h"

namespace yxprop {

namespace {

constexpr std::u16string_view kWebPrefix = u"yxweb";

}  // namespace

ContactResources::ContactResources(std::u16string bareJid, yxplatform::Mutex* mapLock)
    : bareJid_(std::move(bareJid)), wakeEvent_(mapLock) {}

bool ContactResources::IsWebName(std::u16string_view name) {
  // substr stops at the end of the name, so a shorter one such as "yx" simply compares unequal.
  return name.substr(0, kWebPrefix.size()) == kWebPrefix;
}

int32_t ContactResources::PrepareWait() {
  if (waiters_ > 0) {
    ++waiters_;
    return 1;
  }
  waiters_ = 1;
  // Later joiners must not reach this: an earlier waiter may not have picked its name yet.
  resources_.clear();
  return 0;
}

int32_t ContactResources::EndWait() {
  if (waiters_ == 0) return 1;
  --waiters_;
  return waiters_ == 0 ? 0 : 1;
}

int32_t ContactResources::AddResource(std::u16string_view name) {
  // "/" is stored as an empty name and "//a" as "/a".
  if (!name.empty() && name.front() == u'/') name.remove_prefix(1);
  resources_.emplace_back(name);
  return static_cast<int32_t>(resources_.size());
}

void ContactResources::DropNewest(size_t count) {
  for (; count > 0 && !resources_.empty(); --count) resources_.pop_back();
}

bool ContactResources::AllWebResources() const {
  if (resources_.empty()) return false;
  for (const std::u16string& name : resources_) {
    if (!IsWebName(name)) return false;
  }
  return true;
}

int32_t ContactResources::CopyResources(std::list<std::u16string>& target, bool skipWeb) const {
  for (const std::u16string& name : resources_) {
    if (skipWeb && IsWebName(name)) continue;
    target.push_back(name);
  }
  return static_cast<int32_t>(target.size());
}

// With "yxweb1", "" and "pc" listed, the result is "pc" and 0; without "pc" it is "yxweb1" and
// kNotFound.
int32_t ContactResources::PickResource(std::u16string* name) const {
  std::list<std::u16string> ordinary;
  CopyResources(ordinary, /*skipWeb=*/true);
  for (const std::u16string& candidate : ordinary) {
    if (candidate.empty()) continue;
    *name = candidate;
    return 0;
  }
  // Web names are never empty: they begin with the prefix.
  for (const std::u16string& candidate : resources_) {
    if (!IsWebName(candidate)) continue;
    *name = candidate;
    return kNotFound;
  }
  return kFailed;
}

}  // namespace yxprop
