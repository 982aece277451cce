/*
 * Holds a lockable record of resource info and two texts, and a tree object that owns one such
 * record. Setters replace a field under the record's lock and getters return copies, so no caller
 * keeps a reference into guarded state.
 */
#include "host/mr_tree.h"

#include <new>
#include <utility>

#include "platform/code_page.h"

namespace MirelUNIT {

namespace {

// A copy of `text`, or false when memory ran out.
bool CopyText(const char16_t* text, std::u16string& copy) {
  try {
    copy.assign(yxplatform::WideView(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

CMRAttribute::CMRAttribute() = default;

CMRAttribute::~CMRAttribute() = default;

int32_t CMRAttribute::SetInfo(const ResourceInfo* info) {
  if (info == nullptr) return 0;
  yxplatform::RecursiveLockGuard guard(lock_);
  info_ = *info;
  return 1;
}

int32_t CMRAttribute::SetTextA(const char16_t* text) {
  std::u16string copy;
  if (!CopyText(text, copy)) return 0;
  yxplatform::RecursiveLockGuard guard(lock_);
  // The text was copied before locking, so a failed copy changes nothing. After the swap `copy`
  // holds the old text, which is freed once the guard, declared later, has released the lock.
  textA_.swap(copy);
  return 1;
}

int32_t CMRAttribute::SetTextB(const char16_t* text) {
  std::u16string copy;
  if (!CopyText(text, copy)) return 0;
  yxplatform::RecursiveLockGuard guard(lock_);
  textB_.swap(copy);
  return 1;
}

ResourceInfo CMRAttribute::Info() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return info_;
}

std::u16string CMRAttribute::TextA() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return textA_;
}

std::u16string CMRAttribute::TextB() const {
  yxplatform::RecursiveLockGuard guard(lock_);
  return textB_;
}

// A null `attribute` is replaced by a default one, so kind 1 has a record to return.
CMRTree::CMRTree(std::u16string jid, std::unique_ptr<CMRAttribute> attribute)
    : jid_(std::move(jid)),
      attribute_(attribute ? std::move(attribute) : std::make_unique<CMRAttribute>()) {}

CMRTree::~CMRTree() = default;

CMRAttribute* CMRTree::GetAttribute(int32_t kind, void*) {
  // The tree keeps ownership of the returned record; callers must not delete it.
  return kind == 1 ? attribute_.get() : nullptr;
}

}  // namespace MirelUNIT
