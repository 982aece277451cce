/*
 * Runs a child with CreateProcessW, giving it standard input from a temporary file and collecting
 * its standard output and error through one pipe. Arguments are quoted into a single command line
 * and the environment is packed into a single block, both in UTF-16. The pipe is drained before
 * the wait, because a child blocked on a full pipe would never exit. Line ends are then reduced to
 * "\n", and exitCode stays -1 if the child did not start.
 */
#include <windows.h>

#include <atomic>
#include <fstream>

#include "harness/child_process.h"
#include "platform/code_page.h"

namespace yxharness {

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = yxplatform::Utf8ToWide(utf8);
  // Copying unit by unit keeps surrogate pairs whole, as wchar_t has 16 bits on Windows.
  return std::wstring(wide.begin(), wide.end());
}

// One argument as the C run-time of the child splits its command line: quoted, with
// backslashes doubled where they precede a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// This process's environment with `overrides` in place of entries of the same name, as the
// block CreateProcessW takes: entries ended by zeros, the block by one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& overrides) {
  // The search starts at 1 because Windows keeps per-drive directories in entries such as
  // "=C:=C:\work", whose names themselves begin with an equals sign.
  auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  std::vector<std::wstring> wideOverrides;
  for (const std::string& o : overrides) wideOverrides.push_back(Wide(o));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    bool replaced = false;
    for (const std::wstring& o : wideOverrides) {
      // Windows ignores case in variable names, so an override "PATH=x" replaces an entry
      // "Path=y".
      replaced = replaced || CompareStringOrdinal(nameOf(o).c_str(), -1, nameOf(entry).c_str(), -1,
                                                  TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block += entry + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const std::wstring& o : wideOverrides) block += o + L'\0';
  block += L'\0';
  return block;
}

std::filesystem::path WriteInputFile(const std::string& input) {
  static std::atomic<unsigned> next{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("yxharness_child_in_" + std::to_string(GetCurrentProcessId()) + "_" +
       std::to_string(next++));
  std::ofstream(path, std::ios::binary) << input;
  return path;
}

}  // namespace

ChildRun RunChildProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& environment) {
  ChildRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readOut = nullptr;
  HANDLE writeOut = nullptr;
  if (!CreatePipe(&readOut, &writeOut, &inherit, 0)) return run;
  // Both ends were created inheritable; the child needs only the write end, so the parent's read
  // end is taken out of inheritance.
  SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
  const std::filesystem::path inputFile = WriteInputFile(input);
  HANDLE in = CreateFileW(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

  std::wstring line;
  AppendArgument(line, program.wstring());
  for (const std::string& argument : arguments) {
    line += L' ';
    AppendArgument(line, Wide(argument));
  }
  std::wstring block = EnvironmentBlock(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = writeOut;
  startup.hStdError = writeOut;
  PROCESS_INFORMATION child{};
  // CreateProcessW may modify the command line, hence the writable buffer, and needs the flag to
  // read the block as UTF-16.
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &child);
  // The child holds its own copies; the pipe ends at the child's exit only once ours is closed.
  CloseHandle(writeOut);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readOut, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.output.append(buffer, got);
  }
  CloseHandle(readOut);
  // The child's C run-time writes its text mode's "\r\n" for each line end.
  std::string lines;
  // Done on the whole output, since a "\r\n" may be split between two reads. Only a "\r" directly
  // before "\n" is dropped: "a\r\r\n" becomes "a\r\n", and a "\r" at the very end stays.
  lines.reserve(run.output.size());
  for (size_t i = 0; i < run.output.size(); ++i) {
    if (run.output[i] != '\r' || i + 1 == run.output.size() || run.output[i + 1] != '\n') {
      lines += run.output[i];
    }
  }
  run.output = std::move(lines);
  if (started) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    // The code is unsigned, so one above 0x7fffffff turns negative: 0xC0000005 is returned as
    // -1073741819.
    if (GetExitCodeProcess(child.hProcess, &code)) run.exitCode = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  std::error_code ignored;
  std::filesystem::remove(inputFile, ignored);
  return run;
}

}  // namespace yxharness
