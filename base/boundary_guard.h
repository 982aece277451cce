// The one guard at every entry into the module: the exported functions, the interfaces other
// modules call (IYXProp, IYXIQTask) and the host's callbacks (OnQueryInfo, OnEvent), and the
// threads the module starts. Whatever escapes the body (an allocation failure, a fault of another
// module's listener) ends there as the entry's failure value, so no exception crosses an
// interface whichever branch raised it.
//
// Stateless; any thread.
#pragma once

#include <utility>

namespace yxprop {

// Runs `body` and returns its result; `failure` when it throws.
template <typename Result, typename Body>
Result GuardBoundary(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace yxprop
