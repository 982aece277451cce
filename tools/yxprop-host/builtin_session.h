// The session yxprop-host plays when it is given no script: the module's day, from the client's
// start to its shutdown, every step with its effects and checks.
#pragma once

#include <string_view>

namespace yxhosttool {

std::string_view BuiltinSession();

}  // namespace yxhosttool
