// Gives the calling thread an ANSI code page of its own, other than the process's, as a host
// thread whose locale differs from the process's has one: on Windows through the thread's locale
// (SetThreadLocale, which CP_THREAD_ACP follows), elsewhere through the platform's per-thread
// choice of its test variant. Test threads only; the process's code page is left alone.
#pragma once

#include <string>

#include "platform/code_page.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace yxtest {

// A text and its bytes in the code page the thread was given.
struct OwnCodePage {
  std::u16string text;
  std::string bytes;
};

// Chinese (936) in a process of any other code page, Western European (1252) in a Chinese one.
inline OwnCodePage GiveThreadOwnCodePage() {
  const bool processIsChinese = yxplatform::AnsiCodePage() == "CP936";
#if defined(_WIN32)
  SetThreadLocale(processIsChinese ? MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)
                                   : MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
                                              SORT_DEFAULT));
#else
  yxplatform::SetThreadAnsiCodePage(processIsChinese ? "CP1252" : "CP936");
#endif
  if (processIsChinese) return {u"\u00E9", "\xE9"};
  return {u"\u4E2D", "\xD6\xD0"};
}

}  // namespace yxtest
