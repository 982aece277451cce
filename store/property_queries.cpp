#include "store/property_queries.h"

#include <cstring>
#include <string>

#include "host/result_codes.h"

namespace yxprop {
namespace {

// Copies `value` with its terminating zero when its length is smaller than `size`.
int32_t CopyValue(const std::u16string& value, char16_t* buffer, int32_t size) {
  if (size <= 0 || value.size() >= static_cast<size_t>(size)) return kFailed;
  std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(char16_t));
  return static_cast<int32_t>(value.size());
}

}  // namespace

int32_t PropertyQueries::GetAclValue(const char16_t* key, char16_t* buffer, int32_t size) {
  if (key == nullptr) return kNotFound;
  if (buffer == nullptr) return kFailed;
  int32_t result = kNotFound;
  store_.WithAclValue(
      key, [&](const std::u16string& value) { result = CopyValue(value, buffer, size); });
  return result;
}

int32_t PropertyQueries::GetCorpValue(const char16_t* key, char16_t* buffer, int32_t size) {
  if (key == nullptr) return kNotFound;
  if (buffer == nullptr) return kFailed;
  int32_t result = kNotFound;
  store_.WithCorpValue(
      key, [&](const std::u16string& value) { result = CopyValue(value, buffer, size); });
  return result;
}

int32_t PropertyQueries::GetPropNode(const char16_t* path, CYXProperty** node) {
  if (path == nullptr) return kFailed;
  return store_.FindNode(path, node) ? 0 : kFailed;
}

}  // namespace yxprop
