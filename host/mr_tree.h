// A node of the host's contact tree (library YXUnit) and its attribute object. Nodes belong to
// the contact tree that hands them out ("data_core"); the module only calls them.
//
// The attribute object copies what it is given during each call. Calls may come from any thread;
// the object guards its own state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/contact_records.h"
#include "host/host_api.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"

namespace MirelUNIT {

class YX_HOST_API CMRAttribute {
 public:
  CMRAttribute();
  CMRAttribute(const CMRAttribute&) = delete;
  CMRAttribute& operator=(const CMRAttribute&) = delete;

  // The operations hold the first slots of the table, in the host's order; the destructor
  // (which lets a node free an attribute object of a derived kind) comes after them.
  virtual int32_t SetInfo(const ResourceInfo* info);
  virtual int32_t SetTextA(const char16_t* text);
  virtual int32_t SetTextB(const char16_t* text);
  virtual ~CMRAttribute();

  // What the last calls stored.
  ResourceInfo Info() const;
  std::u16string TextA() const;
  std::u16string TextB() const;

 private:
  mutable yxplatform::RecursiveLock lock_;
  ResourceInfo info_ YX_GUARDED_BY(lock_){};
  std::u16string textA_ YX_GUARDED_BY(lock_);
  std::u16string textB_ YX_GUARDED_BY(lock_);
};

class YX_HOST_API CMRTree {
 public:
  // A node for one contact; it owns its attribute object (a plain one when none is given).
  explicit CMRTree(std::u16string jid, std::unique_ptr<CMRAttribute> attribute = nullptr);
  CMRTree(const CMRTree&) = delete;
  CMRTree& operator=(const CMRTree&) = delete;

  // Kind 1 gives the node's attribute object; any other kind gives null. First in the table,
  // before the destructor.
  virtual CMRAttribute* GetAttribute(int32_t kind, void* reserved);
  virtual ~CMRTree();

  const std::u16string& Jid() const { return jid_; }

 private:
  std::u16string jid_;
  std::unique_ptr<CMRAttribute> attribute_;
};

}  // namespace MirelUNIT
