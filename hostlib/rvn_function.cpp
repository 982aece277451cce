#include "host/rvn_function.h"

#include <cstdarg>
#include <new>
#include <string_view>

#include "hostlib/hook_calls.h"
#include "hostlib/host_hooks.h"
#include "platform/code_page.h"
#include "platform/fault_injection.h"

namespace RVNFunction {

namespace {

constexpr std::u16string_view kWebResourcePrefix = u"yxweb";

void AppendDecimal(std::u16string& out, int32_t value) {
  // Built from the unsigned magnitude, so INT32_MIN needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char16_t digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out.push_back(u'-');
  while (count > 0) out.push_back(digits[--count]);
}

// %d takes an int32_t, %s a const char16_t* (null reads as "(null)"), %% gives "%"; any other
// "%" and what follows it stay as written and take no argument.
std::u16string Format(std::u16string_view format, va_list args) {
  std::u16string line;
  line.reserve(format.size() + 32);
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    const char16_t next = i + 1 < format.size() ? format[i + 1] : u'\0';
    if (c != u'%' || (next != u'd' && next != u's' && next != u'%')) {
      line.push_back(c);
      continue;
    }
    ++i;
    if (next == u'%') {
      line.push_back(u'%');
    } else if (next == u'd') {
      AppendDecimal(line, va_arg(args, int32_t));
    } else {
      const char16_t* text = va_arg(args, const char16_t*);
      line.append(text != nullptr ? std::u16string_view(text) : std::u16string_view(u"(null)"));
    }
  }
  return line;
}

// The signed-in user's domain: what follows the "@" of the profile's id, without a resource.
std::u16string OwnDomain() {
  const std::u16string myUid = yxhost::GetHostProfile().myUid;
  const size_t at = myUid.find(u'@');
  if (at == std::u16string::npos) return {};
  const size_t slash = myUid.find(u'/', at);
  return myUid.substr(at + 1,
                      slash == std::u16string::npos ? std::u16string::npos : slash - at - 1);
}

std::u16string_view ResourceOf(std::u16string_view uid) {
  const size_t slash = uid.find(u'/');
  return slash == std::u16string_view::npos ? std::u16string_view() : uid.substr(slash + 1);
}

int32_t CopyOut(const std::u16string& value, std::u16string& out) {
  try {
    out = value;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return out.empty() ? 0 : 1;
}

}  // namespace

int32_t WriteLog(const char16_t* text) {
  if (text == nullptr) return 0;
  return yxhost::EmitLogLine("WriteLog", text) ? 1 : 0;
}

int32_t WriteLog(IAPP_interface::IAppCore*, const char16_t* text, int32_t) {
  if (text == nullptr) return 0;
  return yxhost::EmitLogLine("WriteLogCore", text) ? 1 : 0;
}

int32_t WriteLogFormat(const char16_t* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int32_t result = 0;
  try {
    const std::u16string line = Format(format, args);
    result = yxhost::EmitLogLine("WriteLogFormat", line) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  va_end(args);
  return result;
}

int32_t FillFullUID(std::u16string& uid) {
  const size_t slash = uid.find(u'/');
  const size_t userEnd = slash == std::u16string::npos ? uid.size() : slash;
  // Already full, or nothing to complete: no user part.
  if (userEnd == 0 || uid.find(u'@') < userEnd) return 0;
  try {
    const std::u16string domain = OwnDomain();
    if (domain.empty()) return 0;
    std::u16string full;
    full.reserve(uid.size() + 1 + domain.size());
    full.append(uid, 0, userEnd).append(1, u'@').append(domain).append(uid, userEnd);
    uid.swap(full);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::u16string GetFullUIDWithOutRes(const char16_t* uid) {
  // No memory for the id: the shortage goes to the caller, as the host's string class lets it.
  // An empty id in its place would name another contact.
  std::u16string full(yxplatform::WideView(uid));
  FillFullUID(full);
  const size_t slash = full.find(u'/');
  if (slash != std::u16string::npos) full.resize(slash);
  return full;
}

std::u16string GetUIDResource(const char16_t* uid) {
  try {
    return std::u16string(ResourceOf(yxplatform::WideView(uid)));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int32_t IsWebResource(const char16_t* uid) {
  return ResourceOf(yxplatform::WideView(uid)).starts_with(kWebResourcePrefix) ? 1 : 0;
}

int32_t QueryMyUID(IAPP_interface::IAppCore*, std::u16string& out) {
  {
    // This library's own bookkeeping is the host's work; only the copy into the module's string
    // is done on the module's behalf. (The module asks for the id with every IQ answer.)
    yxplatform::UncountedAllocations hostWork;
    // The host sees every read of the id: some reactions consist of nothing else.
    yxhost::NotifyHostCall("QueryMyUID");
  }
  // Straight into the module's string, whose room serves the next answers.
  if (!yxhost::CopyHostUid(out)) return 0;
  return out.empty() ? 0 : 1;
}

int32_t QueryCorpInfo2(IAPP_interface::IAppCore*, std::u16string& out) {
  return CopyOut(yxhost::GetHostProfile().corpId, out);
}

int32_t IsVIPUser(IAPP_interface::IAppCore*) { return yxhost::GetHostProfile().vip ? 1 : 0; }

int32_t GetAppVersion(std::u16string& out) {
  return CopyOut(yxhost::GetHostProfile().appVersion, out);
}

ERVNMODE GetRVNMode() { return static_cast<ERVNMODE>(yxhost::GetHostProfile().rvnMode); }

ERVNMODE QueryRVNMode() { return static_cast<ERVNMODE>(yxhost::GetHostProfile().queryRvnMode); }

int32_t GetStringList(const char16_t* text, std::vector<std::u16string>& out,
                      const char16_t* separator, int32_t) {
  const std::u16string_view whole = yxplatform::WideView(text);
  const std::u16string_view cut = yxplatform::WideView(separator);
  int32_t appended = 0;
  try {
    size_t begin = 0;
    while (begin <= whole.size()) {
      const size_t end = cut.empty() ? std::u16string_view::npos : whole.find(cut, begin);
      const std::u16string_view segment = whole.substr(
          begin, end == std::u16string_view::npos ? std::u16string_view::npos : end - begin);
      if (!segment.empty()) {
        out.emplace_back(segment);
        ++appended;
      }
      if (end == std::u16string_view::npos) break;
      begin = end + cut.size();
    }
  } catch (const std::bad_alloc&) {
    // The segments appended so far stay.
  }
  return appended;
}

void ACLUpdateEventNotify() { yxhost::NotifyHostCall("ACLUpdateEventNotify"); }

}  // namespace RVNFunction
