#include "harness/xmpp_account.h"

#include <charconv>

namespace yxharness {

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  if (error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return ServerAddress{std::string(text.substr(0, colon)), static_cast<uint16_t>(value)};
}

}  // namespace yxharness
