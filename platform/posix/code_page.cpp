#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"

namespace yxplatform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr const char* kWideCode =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kFallbackCodePage = "ASCII";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t kIconvFailed = static_cast<size_t>(-1);

bool IsUtf8Name(std::string_view name) {
  auto equalsIgnoringCase = [name](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != other[i]) return false;
    }
    return true;
  };
  return equalsIgnoringCase("UTF-8") || equalsIgnoringCase("UTF8");
}

// ---- iconv converters.

// Opening and closing a converter loads and unloads the C library's conversion modules, whose
// bookkeeping is guarded by a loader lock that race detectors cannot see; one lock of ours around
// both makes the ordering visible and costs nothing on the conversion path.
std::mutex& ConverterLifetimeLock() {
  static std::mutex lock;
  return lock;
}

iconv_t OpenConverter(const char* to, const char* from) {
  std::lock_guard<std::mutex> guard(ConverterLifetimeLock());
  return iconv_open(to, from);
}

void CloseConverter(iconv_t handle) {
  std::lock_guard<std::mutex> guard(ConverterLifetimeLock());
  iconv_close(handle);
}

class Converter {
 public:
  Converter() = default;
  Converter(const char* to, const char* from) : handle_(OpenConverter(to, from)) {}
  ~Converter() { Close(); }
  Converter(Converter&& other) noexcept : handle_(std::exchange(other.handle_, kNoConverter)) {}
  Converter& operator=(Converter&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNoConverter);
    }
    return *this;
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool IsOpen() const { return handle_ != kNoConverter; }
  iconv_t Get() const { return handle_; }

 private:
  void Close() {
    if (IsOpen()) CloseConverter(handle_);
    handle_ = kNoConverter;
  }
  iconv_t handle_ = kNoConverter;
};

// A code page name as iconv knows it. Option suffixes ("//IGNORE", "//TRANSLIT") are no part of
// a name: they would change what becomes of text that cannot be converted.
bool IsUsableCodePage(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  return Converter(kWideCode, name).IsOpen() && Converter(name, kWideCode).IsOpen();
}

std::string LocaleCodePage() {
  const char* codeset = nl_langinfo(CODESET);
  if (IsUsableCodePage(codeset)) return codeset;
  return kFallbackCodePage;
}

// The process's code page (in the test variant: as a test chose it). Readers compare the
// generation with the one their thread's converters were made for and take the lock only when it
// moved.
struct CodePageState {
  RecursiveLock lock;
  std::string name YX_GUARDED_BY(lock);  // empty until first use: then the locale's code set
  std::atomic<uint64_t> generation{0};   // 0 while `name` is empty; moved by every change
};

CodePageState& State() {
  static CodePageState state;
  return state;
}

// Reads the current name and generation, settling the default on first use.
std::string CurrentCodePage(uint64_t& generation) {
  CodePageState& state = State();
  RecursiveLockGuard guard(state.lock);
  if (state.name.empty()) {
    state.name = LocaleCodePage();
    state.generation.store(1, std::memory_order_release);
  }
  generation = state.generation.load(std::memory_order_relaxed);
  return state.name;
}

#ifdef YX_TEST_SEAMS
// The calling thread's own choice (SetThreadAnsiCodePage): empty while it takes the process's;
// each change moves its count, which its converters compare with.
struct ThreadChoice {
  std::string name;
  uint64_t changes = 0;
};
ThreadChoice& OwnChoice() {
  thread_local ThreadChoice choice;
  return choice;
}
uint64_t OwnChoiceChanges() { return OwnChoice().changes; }
#else
constexpr uint64_t OwnChoiceChanges() { return 0; }
#endif

// The name of the calling thread's code page; `generation` is the process's.
std::string ThreadCodePage(uint64_t& generation) {
  std::string name = CurrentCodePage(generation);
#ifdef YX_TEST_SEAMS
  if (!OwnChoice().name.empty()) return OwnChoice().name;
#endif
  return name;
}

// The converters of one thread for its code page, remade when it changes.
struct ThreadConverters {
  uint64_t generation = 0;
  uint64_t ownChoiceChanges = 0;
  bool utf8 = false;
  // The code page writes ASCII as ASCII both ways (as every ANSI code page does), so plain ASCII
  // text is converted without iconv.
  bool asciiAsIs = false;
  Converter toWide;
  Converter fromWide;
  std::string question;  // "?" in the code page: what stands for unconvertible characters
};

std::string EncodeQuestionMark(const Converter& fromWide);
bool MapsAsciiAsIs(const Converter& toWide, const Converter& fromWide);

ThreadConverters& Converters() {
  thread_local ThreadConverters converters;
  const uint64_t current = State().generation.load(std::memory_order_acquire);
  const uint64_t ownChanges = OwnChoiceChanges();
  if (current != 0 && current == converters.generation &&
      ownChanges == converters.ownChoiceChanges) {
    return converters;
  }
  uint64_t generation = 0;
  const std::string name = ThreadCodePage(generation);
  converters.generation = generation;
  converters.ownChoiceChanges = ownChanges;
  converters.utf8 = IsUtf8Name(name);
  converters.toWide = converters.utf8 ? Converter() : Converter(kWideCode, name.c_str());
  converters.fromWide = converters.utf8 ? Converter() : Converter(name.c_str(), kWideCode);
  converters.question = EncodeQuestionMark(converters.fromWide);
  converters.asciiAsIs = MapsAsciiAsIs(converters.toWide, converters.fromWide);
  return converters;
}

// Grows `out` by at least one unit, doubling for long texts.
template <typename String>
void Grow(String& out) {
  out.resize(out.size() * 2 + 16);
}

// Runs `cd` over the remaining input into `out` from `used`; returns false on an input error
// (errno tells which), true when the input is consumed. Output space is added as needed.
template <typename String>
bool RunIconv(iconv_t cd, char** in, size_t* inLeft, String& out, size_t& used) {
  using Unit = typename String::value_type;
  for (;;) {
    if (used == out.size()) Grow(out);
    char* outPtr = reinterpret_cast<char*>(out.data() + used);
    size_t outLeft = (out.size() - used) * sizeof(Unit);
    const size_t result = iconv(cd, in, inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft / sizeof(Unit);
    if (result != kIconvFailed) return true;
    if (errno != E2BIG) return false;
    Grow(out);
  }
}

// Emits what a stateful code page still holds (a shift back to its initial state).
template <typename String>
void FlushIconv(iconv_t cd, String& out, size_t& used) {
  RunIconv(cd, nullptr, nullptr, out, used);
}

std::string EncodeQuestionMark(const Converter& fromWide) {
  if (!fromWide.IsOpen()) return "?";
  const char16_t question = u'?';
  char* in = const_cast<char*>(reinterpret_cast<const char*>(&question));
  size_t inLeft = sizeof(question);
  std::string out(8, '\0');
  size_t used = 0;
  iconv(fromWide.Get(), nullptr, nullptr, nullptr, nullptr);
  if (!RunIconv(fromWide.Get(), &in, &inLeft, out, used)) return "?";
  FlushIconv(fromWide.Get(), out, used);
  out.resize(used);
  return out.empty() ? "?" : out;
}

std::u16string IconvToWide(iconv_t cd, std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  size_t used = 0;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (!RunIconv(cd, &in, &inLeft, out, used) && inLeft > 0) {
    // An invalid byte, or a sequence cut off at the end: replace one byte and go on.
    if (used == out.size()) Grow(out);
    out[used++] = kReplacement;
    ++in;
    --inLeft;
  }
  FlushIconv(cd, out, used);
  out.resize(used);
  return out;
}

std::string IconvFromWide(iconv_t cd, std::u16string_view text, const std::string& question) {
  std::string out(text.size() * 2 + 8, '\0');
  size_t used = 0;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * sizeof(char16_t);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (!RunIconv(cd, &in, &inLeft, out, used) && inLeft > 0) {
    // A character the code page lacks, or a lone surrogate: one "?" per UTF-16 unit, as Windows
    // writes its default character (a pair the code page lacks becomes "??").
    const size_t skipBytes = std::min(sizeof(char16_t), inLeft);
    while (used + question.size() > out.size()) Grow(out);
    question.copy(out.data() + used, question.size());
    used += question.size();
    in += skipBytes;
    inLeft -= skipBytes;
  }
  FlushIconv(cd, out, used);
  out.resize(used);
  return out;
}

// Whether both converters turn each ASCII character into the same character of the other side.
bool MapsAsciiAsIs(const Converter& toWide, const Converter& fromWide) {
  if (!toWide.IsOpen() || !fromWide.IsOpen()) return false;
  std::string ascii;
  std::u16string wideAscii;
  for (char c = 1; c < 0x7F; ++c) {
    ascii.push_back(c);
    wideAscii.push_back(static_cast<char16_t>(c));
  }
  ascii.push_back(0x7F);
  wideAscii.push_back(0x7F);
  try {
    return IconvToWide(toWide.Get(), ascii) == wideAscii &&
           IconvFromWide(fromWide.Get(), wideAscii, "?") == ascii;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ASCII without the shift controls (SO, SI, ESC): stateful code pages switch character sets
// with them inside ASCII bytes, so text holding them goes through iconv.
bool IsPlainAsciiUnit(char32_t c) { return c < 0x80 && c != 0x0E && c != 0x0F && c != 0x1B; }

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsPlainAsciiUnit(static_cast<unsigned char>(c)); });
}

bool IsPlainAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return IsPlainAsciiUnit(c); });
}

}  // namespace

#ifdef YX_TEST_SEAMS
bool SetAnsiCodePage(const char* name) {
  if (!IsUsableCodePage(name)) return false;
  CodePageState& state = State();
  RecursiveLockGuard guard(state.lock);
  state.name = name;
  state.generation.fetch_add(1, std::memory_order_release);
  return true;
}

bool SetThreadAnsiCodePage(const char* name) {
  const bool backToProcess = name == nullptr || *name == '\0';
  if (!backToProcess && !IsUsableCodePage(name)) return false;
  ThreadChoice& choice = OwnChoice();
  choice.name = backToProcess ? "" : name;
  ++choice.changes;
  return true;
}
#endif  // YX_TEST_SEAMS

std::string AnsiCodePage() {
  uint64_t generation = 0;
  return ThreadCodePage(generation);
}

std::u16string AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  ThreadConverters& converters = Converters();
  if (converters.utf8) return Utf8ToWide(text);
  if (!converters.toWide.IsOpen() || (converters.asciiAsIs && IsPlainAscii(text))) {
    return AsciiToWide(text);
  }
  return IconvToWide(converters.toWide.Get(), text);
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  ThreadConverters& converters = Converters();
  if (converters.utf8) return WideToUtf8(text);
  if (!converters.fromWide.IsOpen() || (converters.asciiAsIs && IsPlainAscii(text))) {
    return WideToAscii(text);
  }
  return IconvFromWide(converters.fromWide.Get(), text, converters.question);
}

}  // namespace yxplatform
