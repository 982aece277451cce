// How the libraries of this project mark what they export.
//
// On Linux the platform layer is one shared library for the whole process, as the operating
// system is on the host. On Windows it is linked into each DLL and program that uses it (so that
// the module needs no DLL of ours beside it); the process-wide state of its test variant is then
// owned by the program and found there by the DLLs' copies (platform/process_state.h).
//
// YX_SHARED_EXPORT / YX_SHARED_IMPORT mark the faces of a DLL or shared object: the module's two
// entry points and the host libraries' classes and functions.
#pragma once

#if defined(_WIN32)
#define YX_SHARED_EXPORT __declspec(dllexport)
#define YX_SHARED_IMPORT __declspec(dllimport)
#define YX_PLATFORM_API
#else
#define YX_SHARED_EXPORT __attribute__((visibility("default")))
#define YX_SHARED_IMPORT __attribute__((visibility("default")))
#define YX_PLATFORM_API __attribute__((visibility("default")))
#endif
