// What a test program can do to the module that depends on whether the two share one C++
// run-time. On Linux they do (one libstdc++ and one unwinder in the process). A Windows DLL built
// with mingw links its run-time statically, unwinder included: an exception thrown in the test
// program (a throwing listener or host hook) cannot unwind through the DLL's frames to the
// module's own catch, because the thrower's unwinder does not know the frames the DLL registered
// with its copy, so the run-time ends the process. The client's own toolchain unwinds across
// DLLs; there the same guards are what keeps a neighbour's exception inside the module.
#pragma once

namespace yxtest {

#if defined(YXPROP_MODULE_OWN_RUNTIME)
inline constexpr bool kExceptionsUnwindIntoTheModule = false;
#else
inline constexpr bool kExceptionsUnwindIntoTheModule = true;
#endif

inline constexpr const char* kOwnRuntimeSkip =
    "the module's statically linked unwinder cannot take an exception thrown by this program";

}  // namespace yxtest
