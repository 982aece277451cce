// A small in-process host for the fuzz targets: a host core, a query channel (the shared
// recording double) and a contact tree that do what the module relies on and nothing more, and a
// service built and torn down as the entry points do, so that each input meets a fresh service
// and runs the same way every time.
//
// Everything here runs on the fuzzer's thread, apart from the ACL refresh threads the service
// starts itself; one FuzzService at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_core.h"
#include "host/data_core.h"
#include "harness/doubles/recording_channel.h"
#include "host/query_info.h"
#include "plugin/yx_prop.h"
#include "yxprop/iiqtaskevent.h"

namespace yxfuzz {

// Once per process: log lines and host-call notices go nowhere, the signed-in user is set, and
// the ANSI code page is a multi-byte one (so that invalid code page bytes are seen).
void QuietHost();

// Finds one node for every JID, with an attribute object that copies what it is given.
class FakeDataCore final : public IDataCore {
 public:
  FakeDataCore();
  const ContactContext* GetContext() override { return &context_; }
  MirelUNIT::CMRTree* FindNodeBySplitJid(const JidParts* jid, const ContactContext*) override;
  MirelUNIT::CMRTree* FindNodeByJid(const char16_t* fullJid, const ContactContext*) override;

 private:
  ContactContext context_{};
  MirelUNIT::CMRTree node_;
};

// Registers nothing, knows only "data_core", and reads every text an event carries to its end,
// so that a text without terminator or freed too early shows under the sanitizers.
class FakeCore final : public IAPP_interface::IAppCore {
 public:
  int32_t RegisterService(const char16_t*, void*) override { return 1; }
  int32_t UnregisterService(int32_t) override { return 0; }
  int32_t GetInterface(const char16_t* name, void** out) override;
  int32_t SendEvent(int32_t eventId, intptr_t param1, intptr_t param2, int32_t flag) override;
  int32_t FireEvent(int32_t, int32_t, int32_t, int32_t) override { return 0; }

  size_t TextBytesSeen() const { return textBytes_; }

 private:
  FakeDataCore data_;
  size_t textBytes_ = 0;
};

// Reads the answer to its end when called with code 2.
class AnswerReadingListener final : public IIQTaskEvent {
 public:
  int32_t OnIQTaskEvent(int32_t code, const char* text, int32_t reserved) override;
};

// The service of one input: built as Dll_Startup builds it (channel, wake-up event) with two sent
// requests ("q1", "q2") and one reply task ("r1") queued, and torn down as Dll_Shutdown does
// (the task manager's own Stop). The worker is not started unless asked for: its passes then run
// on the fuzzer's thread through RunWorkerPass; with `startWorker` the manager's Start runs it
// on its own thread.
class FuzzService {
 public:
  explicit FuzzService(bool startWorker = false);
  ~FuzzService();
  FuzzService(const FuzzService&) = delete;
  FuzzService& operator=(const FuzzService&) = delete;

  CYXProp& Service() { return *service_; }
  // One pass of the worker when it has been woken (so it never blocks).
  void RunWorkerPass();

 private:
  FakeCore core_;
  // Hands out "q1", "q2", ... and records every send, so that a text the module hands the
  // channel is read under the sanitizers.
  yxdoubles::RecordingChannel channel_;
  AnswerReadingListener listener_;
  std::unique_ptr<CYXProp> service_;
};

// A reader of the fuzzer's bytes, giving zeros once they run out.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint32_t Word();
  // Up to `n` bytes (fewer when the input runs out).
  std::string_view Bytes(size_t n);
  std::string_view Rest();
  size_t Left() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace yxfuzz
