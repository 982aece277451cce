// Encodes UTF-16 text as UTF-8 in one pass, fast on mostly-ASCII text: it feeds whole documents
// to the parser on the refresh path. A lone surrogate becomes U+FFFD, as in the platform's
// conversions.
//
// Any thread. Internal to the host library.
#pragma once

#include <string>
#include <string_view>

namespace yxhost {

// Replaces `out` by the UTF-8 form of `text`; may throw std::bad_alloc.
void EncodeUtf8(std::u16string_view text, std::string& out);

}  // namespace yxhost
