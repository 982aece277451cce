// The task worker on a thread of its own against a stream of answers, finishes and a shutdown,
// all chosen by the input: the fuzzer's thread plays the channel (answers and pushes through
// OnQueryInfo) and the host threads (tasks made, sent and finished), while the worker wakes,
// calls listeners (which may read and finish their task from inside the callback) and deletes
// finished tasks. The service is then shut down as Dll_Shutdown does, whatever is pending.
//
// Input: a list of steps, one byte each (its value modulo 6 chooses), with the bytes a step
// needs after it:
//   0 task:    flags (bit 0 finish in the callback, bit 1 read the result there, bit 2 no
//              listener), then the task is made and sent; its id is the next "qN"
//   1 answer:  id number (modulo 12, "q0".."q11"; 11 gives "r1"), kind (result, error, set,
//              push of an ad), sender (none, the peer, the user, a stranger), then up to 32 bytes
//              of body
//   2 finish:  task number; the host finishes it unless its listener did
//   3 result:  task number; the host claims it, reads its result and finishes it
//   4 yield:   let the worker run
//   5 stop:    shut down now
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace {

constexpr size_t kMostSteps = 64;
constexpr size_t kMostTasks = 16;

// One task of the input and its listener. Whoever claims it first (the callback or the host)
// finishes it; nobody touches the task after that.
class Claimable final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t) override {
    if (code != 2) return 0;
    if (text != nullptr) (void)std::strlen(text);
    // Never deleted while its callback runs, whoever else finishes it meanwhile.
    if (readInCallback) {
      std::string result;
      task->GetResult(&result);
    }
    if (finishInCallback && Claim()) task->Finish();
    return 0;
  }
  bool Claim() { return !claimed.exchange(true); }

  IYXIQTask* task = nullptr;
  bool finishInCallback = false;
  bool readInCallback = false;
  std::atomic<bool> claimed{false};
};

const char* const kSenders[] = {nullptr, "peer@example.com/desk", "me@example.com",
                                "stranger@example.org/x"};

std::string Answer(yxfuzz::ByteReader& in, int32_t* type) {
  const uint8_t number = in.Byte() % 12;
  const std::string id = number == 11 ? "r1" : "q" + std::to_string(number);
  const uint8_t kind = in.Byte() % 4;
  const char* sender = kSenders[in.Byte() % 4];
  const std::string_view body = in.Bytes(in.Byte() % 33);
  *type = kind >= 2 ? 25 : 24;
  static const char* const kTypes[] = {"result", "error", "set", "set"};
  std::string stanza = "<iq xmlns='jabber:client' type='" + std::string(kTypes[kind]) + "' id='" +
                       id + "'";
  if (sender != nullptr) stanza += " from='" + std::string(sender) + "'";
  stanza += ">";
  if (kind == 3) stanza += "<ad xmlns='yx:ad'>";
  stanza += "<q>" + std::string(body) + "</q>";
  if (kind == 3) stanza += "</ad>";
  return stanza + "</iq>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yxfuzz::ByteReader in(data, size);
  // Declared before the service, so that they outlive its worker and its tasks.
  std::vector<std::unique_ptr<Claimable>> tasks;
  tasks.reserve(kMostTasks);
  yxfuzz::FuzzService fuzz(/*startWorker=*/true);
  CYXProp& service = fuzz.Service();
  for (size_t step = 0; step < kMostSteps && in.Left() > 0; ++step) {
    const uint8_t op = in.Byte() % 6;
    if (op == 5) break;
    switch (op) {
      case 0: {
        const uint8_t flags = in.Byte();
        if (tasks.size() == kMostTasks) break;
        IYXIQTask* task = nullptr;
        if (service.CreateIQTask(&task) != 0 || task == nullptr) break;
        auto claimable = std::make_unique<Claimable>();
        claimable->task = task;
        claimable->finishInCallback = (flags & 1) != 0;
        claimable->readInCallback = (flags & 2) != 0;
        if ((flags & 4) == 0) task->SetListener(claimable.get());
        const StringMap none;
        task->SetTo("peer@example.com/desk");
        task->SetQuery("get", "yx:test", &none, &none);
        task->Send();
        tasks.push_back(std::move(claimable));
        break;
      }
      case 1: {
        int32_t type = 24;
        std::string stanza = Answer(in, &type);
        const int32_t result = service.OnQueryInfo(0, nullptr, type, stanza.data());
        if (result != 1 && result != -1) __builtin_trap();
        break;
      }
      case 2:
      case 3: {
        const uint8_t number = in.Byte();
        if (tasks.empty()) break;
        Claimable& claimable = *tasks[number % tasks.size()];
        if (!claimable.Claim()) break;
        if (op == 3 && claimable.task->HasResult()) {
          std::string result;
          claimable.task->GetResult(&result);
        }
        claimable.task->Finish();
        break;
      }
      default:
        std::this_thread::yield();
        break;
    }
  }
  return 0;  // `fuzz` shuts down here: worker joined, the tasks nobody finished deleted
}
