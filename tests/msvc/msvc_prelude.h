// Read first (-include) when clang compiles our sources in Microsoft mode (tests/msvc/
// check_msvc_mode.cmake). Microsoft's headers are not here; mingw-w64's C and Windows headers and
// its libstdc++ are, and they are written for GCC: they read GCC's macros (__GNUC__, _X86_,
// __MINGW32__, the __GCC_ATOMIC_* facts, __declspec as a macro). Those are given here, every
// system header our sources use is read once with them, and then they are taken away again,
// together with the macros that clang defines and Microsoft's compiler does not (__i386__), so
// that our own code is read as the client's compiler reads it: _MSC_VER and _M_IX86, no GCC.
// Headers our sources include later are no-ops then (each has its include guard); a source that
// needs another system header shows up here as an error.
#pragma once

#define __GNUC__ 12
#define __GNUC_MINOR__ 2
#define __GNUC_PATCHLEVEL__ 0
#define __MINGW32__ 1
#define _X86_ 1
#define __declspec(x) __attribute__((x))
#define __GXX_EXPERIMENTAL_CXX0X__ 1
#define __GCC_ATOMIC_TEST_AND_SET_TRUEVAL 1
#define __GCC_ATOMIC_BOOL_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR8_T_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR16_T_LOCK_FREE 2
#define __GCC_ATOMIC_CHAR32_T_LOCK_FREE 2
#define __GCC_ATOMIC_WCHAR_T_LOCK_FREE 2
#define __GCC_ATOMIC_SHORT_LOCK_FREE 2
#define __GCC_ATOMIC_INT_LOCK_FREE 2
#define __GCC_ATOMIC_LONG_LOCK_FREE 2
#define __GCC_ATOMIC_LLONG_LOCK_FREE 2
#define __GCC_ATOMIC_POINTER_LOCK_FREE 2

#include <bits/stdc++.h>  // every header of the C++ library

#include <immintrin.h>
#include <intrin.h>
#include <windows.h>
#include <bcrypt.h>
#include <process.h>

#include <expat.h>

#undef __GNUC__
#undef __GNUC_MINOR__
#undef __GNUC_PATCHLEVEL__
#undef __MINGW32__
#undef _X86_
#undef __declspec
#undef __GXX_EXPERIMENTAL_CXX0X__
#undef __GCC_ATOMIC_TEST_AND_SET_TRUEVAL
#undef __GCC_ATOMIC_BOOL_LOCK_FREE
#undef __GCC_ATOMIC_CHAR_LOCK_FREE
#undef __GCC_ATOMIC_CHAR8_T_LOCK_FREE
#undef __GCC_ATOMIC_CHAR16_T_LOCK_FREE
#undef __GCC_ATOMIC_CHAR32_T_LOCK_FREE
#undef __GCC_ATOMIC_WCHAR_T_LOCK_FREE
#undef __GCC_ATOMIC_SHORT_LOCK_FREE
#undef __GCC_ATOMIC_INT_LOCK_FREE
#undef __GCC_ATOMIC_LONG_LOCK_FREE
#undef __GCC_ATOMIC_LLONG_LOCK_FREE
#undef __GCC_ATOMIC_POINTER_LOCK_FREE
#undef __i386__
#undef __i386
