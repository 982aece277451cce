// A qualified XML name: namespace and local part. Compared by both parts, byte for byte.
//
// A value type; any thread.
#pragma once

#include <string>
#include <string_view>

namespace yxxml {

class QName {
 public:
  QName() = default;
  QName(std::string_view ns, std::string_view local) : ns_(ns), local_(local) {}

  const std::string& Namespace() const { return ns_; }
  const std::string& LocalPart() const { return local_; }
  // "{namespace}local", or "local" without a namespace.
  std::string Merged() const;

  bool operator==(const QName& other) const = default;

 private:
  std::string ns_;
  std::string local_;
};

}  // namespace yxxml
