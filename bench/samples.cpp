/*
 * Collects timing samples and turns them into benchmark counters, and supplies the yardsticks they
 * are set against: a bare expat parse and hand-offs to a second thread. Both hand-off types work
 * in numbered rounds: the caller publishes a round, the second thread stamps the time it ran and
 * then stores the round number, and the caller waits for that number before it reads the stamp.
 * One round must be finished before the next begins, so a hand-off object serves one calling
 * thread at a time. The remaining helpers read thread processor time and memory use, wait, and
 * build a test stanza.
 */
#include "bench/samples.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/poll.h"

namespace yxbench {

// Picks the value at index fraction * count, cut to the last one, without interpolating. With 200
// samples, 0.99 gives index 198, while 1.0 gives 200, which is cut to 199, the maximum. It works
// on a copy because nth_element reorders what it is given.
double Samples::Percentile(double fraction) const {
  if (values_.empty()) return 0;
  std::vector<double> sorted = values_;
  const size_t index =
      std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(index), sorted.end());
  return sorted[index];
}

double Samples::Mean() const {
  if (values_.empty()) return 0;
  double sum = 0;
  for (double value : values_) sum += value;
  return sum / static_cast<double>(values_.size());
}

void ReportPair(benchmark::State& state, const Samples& subject, const Samples& baseline,
                bool latency) {
  const double subjectMedian = subject.Median();
  const double baselineMedian = baseline.Median();
  state.counters["ns"] = subjectMedian;
  state.counters["base_ns"] = baselineMedian;
  // A baseline median of zero, as with no samples, gives a ratio of 0 instead of a division by
  // zero.
  state.counters["ratio"] = baselineMedian > 0 ? subjectMedian / baselineMedian : 0;
  state.counters["mean_ns"] = subject.Mean();
  state.counters["base_mean_ns"] = baseline.Mean();
  if (latency) {
    const double subjectP99 = subject.Percentile(0.99);
    const double baselineP99 = baseline.Percentile(0.99);
    state.counters["p99_ns"] = subjectP99;
    state.counters["base_p99_ns"] = baselineP99;
    state.counters["ratio_p99"] = baselineP99 > 0 ? subjectP99 / baselineP99 : 0;
    state.counters["max_ns"] = subject.Percentile(1.0);
    state.counters["base_max_ns"] = baseline.Percentile(1.0);
  }
}

void ReportSingle(benchmark::State& state, const Samples& subject, bool latency) {
  state.counters["ns"] = subject.Median();
  state.counters["mean_ns"] = subject.Mean();
  if (latency) state.counters["p99_ns"] = subject.Percentile(0.99);
}

namespace {

void XMLCALL IgnoreStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL IgnoreEnd(void*, const XML_Char*) {}
void XMLCALL IgnoreText(void*, const XML_Char*, int) {}

void SetEmptyHandlers(XML_Parser parser) {
  XML_SetElementHandler(parser, &IgnoreStart, &IgnoreEnd);
  XML_SetCharacterDataHandler(parser, &IgnoreText);
}

}  // namespace

BareParser::BareParser(bool salted) : parser_(XML_ParserCreateNS(nullptr, '\x01')) {
  if (salted) {
    std::random_device source;
    // The low bit is forced on so that a salt is never 0, the value Parse takes to mean unsalted.
    salt_ = (static_cast<unsigned long>(source()) << 1) | 1u;
  }
}

BareParser::~BareParser() { XML_ParserFree(parser_); }

bool BareParser::Parse(std::string_view text) {
  // A reset drops the handlers and the salt along with the parse state, so both are set again for
  // every document, before any text is fed in.
  XML_ParserReset(parser_, nullptr);
  if (salt_ != 0) XML_SetHashSalt(parser_, salt_);
  SetEmptyHandlers(parser_);
  return XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

HandOff::HandOff() : thread_([this] { Run(); }) {}

HandOff::~HandOff() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex, so the thread cannot test the predicate, miss the change and then sleep
    // through the notify.
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HandOff::Run() {
  clock_.NoteCallingThread();
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Comparing round numbers means a signal sent before this thread reaches the wait is still
    // noticed.
    wake_.wait(lock, [&] { return stop_ || signalled_ != seen; });
    if (stop_) return;
    seen = signalled_;
    ranAt_.store(NowNs(), std::memory_order_relaxed);
    // The release store comes after the time stamp, so a caller that sees the new round also sees
    // its stamp.
    ran_.store(seen, std::memory_order_release);
  }
}

// Numbers the new round one past the last completed one: with ran_ at 4 the target is 5. Called
// again before round 5 ran, it would hand out 5 twice, which is why its callers await the target
// before they return.
uint64_t HandOff::Signal() {
  const uint64_t target = ran_.load(std::memory_order_acquire) + 1;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = target;
  }
  wake_.notify_one();
  return target;
}

int64_t HandOff::Once() {
  const int64_t start = NowNs();
  const uint64_t target = Signal();
  AwaitValue(ran_, target);
  return ranAt_.load(std::memory_order_relaxed) - start;
}

int64_t HandOff::RoundTrip() {
  const int64_t start = NowNs();
  const uint64_t target = Signal();
  AwaitValue(ran_, target);
  return NowNs() - start;
}

// Times just the signalling call, lock and notify included. The wait afterwards is untimed and
// leaves the round complete for the next call.
int64_t HandOff::Wake() {
  const int64_t start = NowNs();
  const uint64_t target = Signal();
  const int64_t end = NowNs();
  AwaitValue(ran_, target);
  return end - start;
}

PollingHandOff::PollingHandOff()
    : thread_([this] {
        uint64_t round = 0;
        for (;;) {
          {
            std::unique_lock<std::mutex> lock(mutex_);
            armed_.wait(lock, [&] { return stop_.load() || armedRound_ != round; });
            if (stop_.load()) return;
            round = armedRound_;
          }
          // Tells the caller that this thread is awake and about to spin, so the cost of waking it
          // stays out of the sample.
          polling_.store(round, std::memory_order_release);
          while (signalled_.load(std::memory_order_acquire) < round) {
          }
          ranAt_.store(NowNs(), std::memory_order_relaxed);
          ran_.store(round, std::memory_order_release);
        }
      }) {}

PollingHandOff::~PollingHandOff() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_.store(true);
  }
  armed_.notify_one();
  thread_.join();
}

int64_t PollingHandOff::Once() { return Sample().oneWay; }

int64_t PollingHandOff::RoundTrip() { return Sample().roundTrip; }

// Arms the thread through the condition variable, waits until it reports that it is polling, and
// starts the clock only then. One round yields both figures: up to the other thread's stamp, and
// up to this thread seeing the reply.
PollingHandOff::Timing PollingHandOff::Sample() {
  uint64_t round;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    round = ++armedRound_;
  }
  armed_.notify_one();
  AwaitValue(polling_, round);
  const int64_t start = NowNs();
  signalled_.store(round, std::memory_order_release);
  while (ran_.load(std::memory_order_acquire) < round) {
  }
  const int64_t end = NowNs();
  return {ranAt_.load(std::memory_order_relaxed) - start, end - start};
}

// Must run on the thread to be measured. The clock id is written before known_ is released, so
// other threads can then read that clock.
void ThreadCpuClock::NoteCallingThread() {
  if (pthread_getcpuclockid(pthread_self(), &clock_) == 0) {
    known_.store(true, std::memory_order_release);
  }
}

int64_t ThreadCpuClock::Ns() const {
  if (!Known()) return -1;
  timespec now{};
  if (clock_gettime(clock_, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits for a thread to go quiet: it returns once two readings 250 microseconds apart agree, or
// after 20 rounds, about 5 ms at the least. An unreadable clock gives -1 twice and ends the loop
// at once.
int64_t SettledCpu(const ThreadCpuClock& clock) {
  int64_t before = clock.Ns();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(250));
    const int64_t now = clock.Ns();
    if (now == before) break;
    before = now;
  }
  return before;
}

void WaitUntil(int64_t deadline, bool sleeping) {
  const int64_t left = deadline - NowNs();
  if (left <= 0) return;
  if (sleeping) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    return;
  }
  while (NowNs() < deadline) yxplatform::CpuRelax();
}

void AwaitValue(const std::atomic<uint64_t>& flag, uint64_t value) {
  // Polling first: the system calls of yielding would leave the thread's caches cold for the
  // very next operation it times.
  const auto reached = [&] { return flag.load(std::memory_order_acquire) >= value; };
  if (yxplatform::PollUntil(std::chrono::steady_clock::now() + yxplatform::kPollBeforeSleep,
                            reached)) {
    return;
  }
  while (!reached()) std::this_thread::yield();
}

std::string AnswerStanza(std::string_view id) {
  std::string stanza = "<iq xmlns='jabber:client' type='result' from='example.com' "
                       "to='alice@example.com/desk' id='";
  stanza.append(id);
  stanza.append("'><query xmlns='yx:bench:items'><item name='report' size='2048' "
                "state='ready'>");
  const std::string tail = "</item></query></iq>";
  // Filled to 250 bytes with item text, so every id length gives the same size.
  const size_t fill = stanza.size() + tail.size() < 250 ? 250 - stanza.size() - tail.size() : 0;
  stanza.append(fill, 'x');
  stanza.append(tail);
  return stanza;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// The second field of statm is the resident size in pages, hence the multiplication: 2,500 pages
// of 4,096 bytes make 10,240,000. The result is 0 if the file cannot be opened or parsed.
size_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace yxbench
