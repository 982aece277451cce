// ACL documents and tree printing shared by the property store's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/yx_property.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"
#include "store/acl_store.h"

using yxprop::RetiredTrees;

// The store's own lock, for tests that hold it across several calls to see that each of them
// met one whole tree.
struct AclStoreTestAccess {
  static yxplatform::RecursiveLock& Lock(CYXAclStore& store) YX_RETURN_CAPABILITY(store.lock) {
    return store.lock;
  }
};

namespace storetest {

// A clock for the retired trees on which every look comes a grace period after the one before:
// retired trees never stand in the way of the test's replacements, nor are they read after it.
inline RetiredTrees::Clock::time_point GracePeriodPerLook() {
  static std::atomic<int64_t> looks{0};
  return RetiredTrees::Clock::time_point(RetiredTrees::kGracePeriod * (++looks));
}

// A clock for the retired trees moved by hand, in milliseconds, for tests that need a tree to
// age to a given moment.
inline std::atomic<int64_t> retiredMs{0};
inline RetiredTrees::Clock::time_point RetiredNow() {
  return RetiredTrees::Clock::time_point(std::chrono::milliseconds(retiredMs.load()));
}

using Entries = CYXAclStore::Entries;

inline std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// <yx><acl>[interval_time]<a>..</a></acl><corp><sn>..</sn><name>..</name></corp></yx>
// `interval` unset leaves "interval_time" out.
inline std::u16string AclDocument(const std::u16string& serial,
                                  const std::optional<std::u16string>& interval = std::nullopt,
                                  const std::u16string& aclValue = u"on") {
  std::u16string doc = u"<yx><acl>";
  if (interval) doc += u"<interval_time>" + *interval + u"</interval_time>";
  doc += u"<a>" + aclValue + u"</a><b>2</b></acl><corp><sn>" + serial +
         u"</sn><name>Example Org</name></corp></yx>";
  return doc;
}

// A document whose every value names its letter: "acl" k0..k{count-1}, "corp" sn and c0..,
// all with the text `letter`. A reader that sees two letters at once saw a half-loaded tree.
inline std::u16string LetterDocument(char16_t letter, int count) {
  const std::u16string text(1, letter);
  std::u16string doc = u"<yx><acl><interval_time>-1</interval_time>";
  for (int i = 0; i < count; ++i) {
    const std::u16string name = u"k" + Number(i);
    doc += u"<" + name + u">" + text + u"</" + name + u">";
  }
  doc += u"</acl><corp><sn>" + text + u"</sn>";
  for (int i = 0; i < count; ++i) {
    const std::u16string name = u"c" + Number(i);
    doc += u"<" + name + u">" + text + u"</" + name + u">";
  }
  doc += u"</corp></yx>";
  return doc;
}

// name{k=v;...;child{...}} in the tree's order; what two trees share when they are alike.
inline std::u16string Dump(const CYXProperty& node) {
  std::u16string out = node.GetName() + u"{";
  for (size_t i = 0; i < node.StrValueCount(); ++i) {
    out += node.StrValueAt(i).first + u"=" + node.StrValueAt(i).second + u";";
  }
  for (size_t i = 0; i < node.SubPropertyCount(); ++i) out += Dump(*node.SubPropertyAt(i));
  return out + u"}";
}

// The whole tree, read under the store's lock.
inline std::u16string DumpStore(CYXAclStore& store) {
  yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
  return Dump(store.Root());
}

// The entries under "addons"/"kbs" as "name=value;" in order, read under the store's lock without
// handing anything out; "<none>" without the node.
inline std::u16string KnowledgeBase(CYXAclStore& store) {
  yxplatform::RecursiveLockGuard guard(AclStoreTestAccess::Lock(store));
  const CYXProperty* addons = nullptr;
  const CYXProperty* kbs = nullptr;
  const CYXProperty& root = store.Root();
  for (size_t i = 0; i < root.SubPropertyCount(); ++i) {
    if (root.SubPropertyNameAt(i) == u"addons") addons = root.SubPropertyAt(i);
  }
  for (size_t i = 0; addons != nullptr && i < addons->SubPropertyCount(); ++i) {
    if (addons->SubPropertyNameAt(i) == u"kbs") kbs = addons->SubPropertyAt(i);
  }
  if (kbs == nullptr) return u"<none>";
  std::u16string out;
  for (size_t i = 0; i < kbs->StrValueCount(); ++i) {
    out += kbs->StrValueAt(i).first + u"=" + kbs->StrValueAt(i).second + u";";
  }
  return out;
}

inline std::optional<std::u16string> Acl(CYXAclStore& store, const char16_t* key) {
  std::u16string value;
  if (!store.QueryAclValue(key, value)) return std::nullopt;
  return value;
}

inline std::optional<std::u16string> Corp(CYXAclStore& store, const char16_t* key) {
  std::u16string value;
  if (!store.QueryCorpValue(key, value)) return std::nullopt;
  return value;
}

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace storetest
