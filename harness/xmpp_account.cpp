/*
 * Checks server addresses purely as text, resolving no names; the two functions share no state,
 * and neither calls the other.
 */
#include "harness/xmpp_account.h"

#include <algorithm>
#include <charconv>

namespace yxharness {

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
  // Splitting at the last colon lets "[::1]:5222" give the host "[::1]", brackets kept, which
  // IsLoopbackHost accepts.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // A sign, a space, trailing text or a number too big for unsigned fails here.
  if (error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return ServerAddress{std::string(text.substr(0, colon)), static_cast<uint16_t>(value)};
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  // Four decimal parts of up to three digits, each at most 255.
  int parts = 0;
  size_t at = 0;
  // With <=, a trailing dot leaves one last empty part, so "127.0.0.1." is refused.
  while (at <= host.size()) {
    const size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || error != std::errc() ||
        end != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    at = dot + 1;
  }
  // Short forms such as "127.1" end with two parts and are refused.
  return parts == 4;
}

}  // namespace yxharness
