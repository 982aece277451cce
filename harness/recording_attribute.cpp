/*
 * Wraps each write to a contact attribute so that an observer hears of it. Each setter copies its
 * arguments into an AttributeWrite, lets the base class do the write, calls the observer if there
 * is one, and returns the base class's result unchanged.
 */
#include "harness/recording_attribute.h"

#include <utility>

#include "platform/fault_injection.h"

namespace yxharness {

RecordingAttribute::RecordingAttribute(std::u16string node, Observer observer)
    : node_(std::move(node)), observer_(std::move(observer)) {}

int32_t RecordingAttribute::SetInfo(const ResourceInfo* info) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  AttributeWrite write;
  write.node = node_;
  write.call = "SetInfo";
  write.nullArgument = info == nullptr;
  // A null record leaves `write.info` zeroed; `nullArgument` tells that apart from a record that
  // is really all zero.
  if (info != nullptr) write.info = *info;
  const int32_t result = CMRAttribute::SetInfo(info);
  // Runs after the base call and on the caller's thread, whatever `result` was; the observer is
  // not told the result.
  if (observer_) observer_(write);
  return result;
}

AttributeWrite RecordingAttribute::TextWrite(const char* call, const char16_t* text) const {
  AttributeWrite write;
  write.node = node_;
  write.call = call;
  write.nullArgument = text == nullptr;
  // Constructing a string from a null pointer is undefined, so null leaves the text empty and only
  // `nullArgument` marks it.
  if (text != nullptr) write.text = text;
  return write;
}

int32_t RecordingAttribute::SetTextA(const char16_t* text) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  const AttributeWrite write = TextWrite("SetTextA", text);
  const int32_t result = CMRAttribute::SetTextA(text);
  if (observer_) observer_(write);
  return result;
}

int32_t RecordingAttribute::SetTextB(const char16_t* text) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  const AttributeWrite write = TextWrite("SetTextB", text);
  const int32_t result = CMRAttribute::SetTextB(text);
  if (observer_) observer_(write);
  return result;
}

}  // namespace yxharness
