// Measurement helpers shared by the benchmarks: samples with their median and percentiles, a
// nanosecond clock, and the fixtures every figure is compared with (a bare Expat parse with
// namespace processing and empty callbacks on a reused parser, and a condition-variable
// hand-off between two threads).
//
// Each figure is measured beside its baseline in the same run, interleaved batch by batch, so
// that the ratio holds when the machine is busy. Used by one benchmark thread at a time unless a
// class says otherwise.
#pragma once

#include <expat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace benchmark {
class State;
}

namespace yxbench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Samples {
 public:
  void Reserve(size_t count) { values_.reserve(count); }
  void Add(double value) { values_.push_back(value); }
  size_t Count() const { return values_.size(); }
  // The value below which `fraction` of the samples lie (0.5: the median); 0 without samples.
  double Percentile(double fraction) const;
  double Median() const { return Percentile(0.5); }
  // The arithmetic mean: unlike the median it shows a tail of slow samples.
  double Mean() const;

 private:
  std::vector<double> values_;
};

// Reports `subject` and `baseline` (per-operation times, ns) on `state`: their medians and means,
// their 99th percentiles and slowest samples when `latency` is set, and the ratio of the medians
// (and of the p99s).
void ReportPair(benchmark::State& state, const Samples& subject, const Samples& baseline,
                bool latency);

// Reports the median of `subject` (per-operation times, ns) as "ns", and its 99th percentile
// as "p99_ns" when `latency` is set.
void ReportSingle(benchmark::State& state, const Samples& subject, bool latency);

// Parses documents with one reused Expat parser, namespace processing on, callbacks that do
// nothing: the least any XML reading of the same bytes costs. Salted, the parser keeps one hash
// salt drawn at construction (set again after every reset); unsalted, Expat draws a new one from
// the system for every document, as a plain reset parser does.
class BareParser {
 public:
  explicit BareParser(bool salted = false);
  ~BareParser();
  BareParser(const BareParser&) = delete;
  BareParser& operator=(const BareParser&) = delete;

  // True when `text` is a well-formed document.
  bool Parse(std::string_view text);

 private:
  XML_Parser parser_;
  unsigned long salt_ = 0;
};

// The processor-time clock of one thread, noted by that thread and read by any other.
class ThreadCpuClock {
 public:
  void NoteCallingThread();
  bool Known() const { return known_.load(std::memory_order_acquire); }
  // The noted thread's processor time in nanoseconds; -1 while no thread was noted.
  int64_t Ns() const;

 private:
  clockid_t clock_{};
  std::atomic<bool> known_{false};
};

// One thread waiting on a condition variable; Signal wakes it and Wait returns once it ran. The
// time from Signal to the thread running is the hand-off that cross-thread figures are
// compared with.
class HandOff {
 public:
  HandOff();
  ~HandOff();
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Wakes the waiting thread and returns the nanoseconds from the call until it ran.
  int64_t Once();
  // Wakes the waiting thread and returns the nanoseconds the waking side spent (until its
  // notification returned); then waits, untimed, until the thread ran.
  int64_t Wake();
  // Wakes the waiting thread and returns the nanoseconds until the calling thread, polling,
  // saw that it ran: a request to a sleeping thread and its answer back.
  int64_t RoundTrip();
  // The waiting thread's processor-time clock (what its wake-ups cost it).
  const ThreadCpuClock& WaiterClock() const { return clock_; }

 private:
  void Run();
  // Signals the next round and notifies the thread; returns the round it will report.
  uint64_t Signal();

  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t signalled_ = 0;
  bool stop_ = false;
  std::atomic<int64_t> ranAt_{0};
  std::atomic<uint64_t> ran_{0};
  ThreadCpuClock clock_;
  std::thread thread_;
};

// One thread polling an atomic counter; Once bumps it and returns the nanoseconds until the
// thread saw it: the hand-off to a waiter that polls instead of sleeping. The thread polls only
// during a sample (Once wakes it first, untimed), so it takes no processor from the figure it is
// compared with.
class PollingHandOff {
 public:
  PollingHandOff();
  ~PollingHandOff();
  PollingHandOff(const PollingHandOff&) = delete;
  PollingHandOff& operator=(const PollingHandOff&) = delete;

  int64_t Once();
  // The same, until the calling thread (polling too) saw the polling thread's reply: a request
  // and its answer, both to a thread that polls.
  int64_t RoundTrip();

 private:
  struct Timing {
    int64_t oneWay;
    int64_t roundTrip;
  };
  Timing Sample();

  std::mutex mutex_;
  std::condition_variable armed_;
  uint64_t armedRound_ = 0;
  std::atomic<uint64_t> polling_{0};
  std::atomic<uint64_t> signalled_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> ranAt_{0};
  std::atomic<uint64_t> ran_{0};
  std::thread thread_;
};

// The processor time of the thread `clock` noted once that thread has stopped running: its clock
// read until it stood still over a quarter of a millisecond (at most twenty times).
int64_t SettledCpu(const ThreadCpuClock& clock);

// Returns at `deadline` (NowNs), polling or sleeping until then.
void WaitUntil(int64_t deadline, bool sleeping);

// Waits until `flag` reaches `value`, polling a while and then yielding (the waiting side of a
// latency sample).
void AwaitValue(const std::atomic<uint64_t>& flag, uint64_t value);

// A 250-byte result IQ of jabber:client with the given id, from the user's own server.
std::string AnswerStanza(std::string_view id);

// The heap bytes in use (malloc's own count).
size_t HeapInUse();
// Resident memory of the process in bytes.
size_t ResidentBytes();

}  // namespace yxbench
