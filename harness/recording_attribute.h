// The attribute object of a harness contact node: stores what it is given, as the host's does,
// and reports each write (SetInfo, SetTextB, SetTextA) to a callback, which the DataCore turns
// into records.
//
// Owned by its contact node; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/contact_records.h"
#include "host/mr_tree.h"

namespace yxharness {

struct AttributeWrite {
  std::u16string node;  // the contact node's JID
  std::string call;     // "SetInfo", "SetTextB" or "SetTextA"
  ResourceInfo info{};  // SetInfo: a copy of the record (zero when the pointer was null)
  bool nullArgument = false;
  std::u16string text;  // SetTextA, SetTextB
};

class RecordingAttribute final : public MirelUNIT::CMRAttribute {
 public:
  using Observer = std::function<void(const AttributeWrite&)>;
  RecordingAttribute(std::u16string node, Observer observer);

  int32_t SetInfo(const ResourceInfo* info) override;
  int32_t SetTextA(const char16_t* text) override;
  int32_t SetTextB(const char16_t* text) override;

 private:
  // The record of a SetTextA / SetTextB call, taken before the call.
  AttributeWrite TextWrite(const char* call, const char16_t* text) const;

  const std::u16string node_;
  const Observer observer_;
};

}  // namespace yxharness
