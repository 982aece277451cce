#include "fuzz/fuzz_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostlib/host_hooks.h"
#include "platform/code_page.h"
#include "platform/manual_reset_event.h"
#include "plugin/module_state.h"
#include "tests/unit/tasks/task_manager_test_access.h"

namespace yxfuzz {
namespace {

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

}  // namespace

void QuietHost() {
  static const bool done = [] {
    yxhost::SetLogSink([](std::string_view, std::u16string_view) {});
    yxhost::SetHostCallObserver([](std::string_view) {});
    yxhost::HostProfile profile = yxhost::GetHostProfile();
    profile.myUid = u"me@example.com";
    profile.corpId = u"corp1";
    yxhost::SetHostProfile(profile);
    yxplatform::SetAnsiCodePage("CP936");
    return true;
  }();
  (void)done;
}

FakeDataCore::FakeDataCore() : node_(u"any@example.com") {
  for (size_t i = 0; i < sizeof(context_.bytes); ++i) context_.bytes[i] = static_cast<uint8_t>(i);
}

MirelUNIT::CMRTree* FakeDataCore::FindNodeBySplitJid(const JidParts* jid, const ContactContext*) {
  if (jid == nullptr) return nullptr;
  // Every field must be terminated within its width.
  if (std::find(std::begin(jid->user), std::end(jid->user), u'\0') == std::end(jid->user) ||
      std::find(std::begin(jid->domain), std::end(jid->domain), u'\0') == std::end(jid->domain) ||
      std::find(std::begin(jid->resource), std::end(jid->resource), u'\0') ==
          std::end(jid->resource)) {
    __builtin_trap();
  }
  return &node_;
}

MirelUNIT::CMRTree* FakeDataCore::FindNodeByJid(const char16_t* fullJid, const ContactContext*) {
  if (fullJid == nullptr) return nullptr;
  // Half of the JIDs are found directly, the others through the split form.
  return (WideLength(fullJid) & 1u) != 0 ? &node_ : nullptr;
}

int32_t FakeCore::GetInterface(const char16_t* name, void** out) {
  if (name == nullptr || out == nullptr) return -1;
  // `*out` is written only on success, so it keeps its old value after -1. The cast makes the void
  // pointer hold the address of the IDataCore base, the type the name stands for.
  if (std::u16string_view(name) != u"data_core") return -1;
  *out = static_cast<IDataCore*>(&data_);
  return 0;
}

int32_t FakeCore::SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t) {
  // 713 and 130 carry narrow text in the first parameter, 111 wide text in the second.
  if ((eventId == 713 || eventId == 130) && param1 != 0) {
    textBytes_ += std::strlen(reinterpret_cast<const char*>(param1));
  }
  if (eventId == 111 && param2 != 0) {
    textBytes_ += WideLength(reinterpret_cast<const char16_t*>(param2));
  }
  return 0;
}

int32_t AnswerReadingListener::OnIQTaskEvent(int32_t code, const char* text, int32_t) {
  if (code != 2 || text == nullptr) return 0;
  (void)std::strlen(text);
  return 0;
}

FuzzService::FuzzService(bool startWorker) {
  QuietHost();
  service_ = std::make_unique<CYXProp>();
  Module().core.store(&core_);
  Module().service.store(service_.get());
  service_->SetQueryChannel(&channel_);
  CYXIQTaskManager& tasks = service_->TaskManager();
  // Passes run on the fuzzer's thread unless a worker is asked for: the event without the
  // worker, so that each input runs the same way.
  if (startWorker) {
    tasks.Start();
  } else {
    TaskManagerTestAccess::SetWakeEvent(tasks, yxplatform::ManualResetEvent::Create(false));
  }

  const StringMap none;
  for (const char* to : {"", "peer@example.com/desk"}) {
    IYXIQTask* task = nullptr;
    if (service_->CreateIQTask(&task) != 0 || task == nullptr) continue;
    task->SetListener(&listener_);
    task->SetTo(to);
    task->SetQuery("get", "yx:test", &none, &none);
    task->Send();
  }
  IYXIQTask* reply = nullptr;
  if (service_->CreateIQTask(&reply) == 0 && reply != nullptr) {
    // Not sent: it stays queued under its own id.
    reply->SetReplyTo("r1", "peer@example.com");
  }
}

FuzzService::~FuzzService() {
  // The order of Dll_Shutdown: refreshes, worker, tasks, event, contacts, channel, object.
  service_->AclRefreshThreads().CloseAndJoin();
  service_->KnowledgeBaseThreads().CloseAndJoin();
  service_->TaskManager().Stop();
  service_->ClearContacts();
  service_->SetQueryChannel(nullptr);
  service_.reset();
  Module().service.store(nullptr);
  Module().core.store(nullptr);
}

// Does nothing without a pending wake-up, and makes at most two passes per call.
void FuzzService::RunWorkerPass() {
  CYXIQTaskManager& tasks = service_->TaskManager();
  yxplatform::ManualResetEvent* wake = tasks.WakeEvent();
  if (wake == nullptr || !wake->IsSet()) return;
  // A pass may finish tasks, which wakes the worker again; two passes delete them.
  tasks.OnBaseThreadRun();
  if (wake->IsSet()) tasks.OnBaseThreadRun();
}

uint8_t ByteReader::Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

// Big-endian, with missing bytes read as zero: if only 01 02 are left, the result is 0x01020000.
uint32_t ByteReader::Word() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
  return value;
}

// `offset_` never passes `size_`, so the subtraction cannot wrap: with size 10, offset 7 and n 5,
// it takes 3 bytes and ends at 10. The view points into the caller's buffer and must not outlive
// it.
std::string_view ByteReader::Bytes(size_t n) {
  const size_t take = std::min(n, size_ - offset_);
  std::string_view bytes(reinterpret_cast<const char*>(data_) + offset_, take);
  offset_ += take;
  return bytes;
}

std::string_view ByteReader::Rest() { return Bytes(size_ - offset_); }

}  // namespace yxfuzz
