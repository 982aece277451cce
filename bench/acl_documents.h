// ACL documents for the benchmarks, shaped as the server sends them: a `yx` element holding an
// "acl" node (with "interval_time") and a "corp" node (with "sn"), each with string values.
//
// Free functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yxbench {

// A document of `values` string values in all: four fifths under "acl" (their keys
// "perm_00000", ...; "interval_time" among them, set to `interval`), the rest under "corp"
// ("sn" among them). UTF-8.
std::string AclDocument(size_t values, std::string_view interval = "86400");

// A key that the document of that many values holds under "acl" / "corp", from its middle.
std::u16string MiddleAclKey(size_t values);
std::u16string MiddleCorpKey(size_t values);

}  // namespace yxbench
