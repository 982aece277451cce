// The host's ordered map from narrow text to narrow text (unique keys, ascending byte order). It
// carries the attributes of a query element, and a second name-to-value map, to the query
// channel; it is always passed by pointer.
#pragma once

#include <map>
#include <string>

using StringMap = std::map<std::string, std::string>;
