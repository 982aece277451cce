#include "jid/jid_parts.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/code_page.h"

namespace yxprop {

namespace {

// Copies as much of `text` as fits into `field`, leaving room for the terminator.
template <size_t N>
void CopyCut(char16_t (&field)[N], std::u16string_view text) {
  // N counts the terminator, so a field of 4 units keeps at most 3 of the text.
  const size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = u'\0';
}

}  // namespace

void SplitJid(const char16_t* jid, JidParts* parts) {
  if (parts == nullptr) return;
  std::fill(std::begin(parts->user), std::end(parts->user), u'\0');
  std::fill(std::begin(parts->domain), std::end(parts->domain), u'\0');
  std::fill(std::begin(parts->resource), std::end(parts->resource), u'\0');
  const std::u16string_view text = yxplatform::WideView(jid);
  const size_t at = text.find(u'@');
  if (at == std::u16string_view::npos) {
    CopyCut(parts->user, text);
    return;
  }
  CopyCut(parts->user, text.substr(0, at));
  const size_t slash = text.find(u'/', at);
  if (slash == std::u16string_view::npos) {
    // Starting at the at sign keeps it in the field: "ann@host" gives "ann" and "@host".
    CopyCut(parts->domain, text.substr(at));
    return;
  }
  CopyCut(parts->domain, text.substr(at, slash - at));
  CopyCut(parts->resource, text.substr(slash + 1));
}

std::u16string ResourceNameOf(std::u16string_view fullJid) {
  const size_t slash = fullJid.rfind(u'/');
  // "/pc" comes back whole, while "a@b/" gives an empty name.
  if (slash != std::u16string_view::npos && slash > 0) return std::u16string(fullJid.substr(slash + 1));
  return std::u16string(fullJid);
}

}  // namespace yxprop
