// The hooks the host application sets: call observers, the query channel factory, and log sinks
// under concurrent use.
#include "hostlib/host_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/doubles/recording_channel.h"
#include "host/pre_setting_loader.h"
#include "host/query_info.h"
#include "host/rvn_function.h"

namespace {

// The tests install callbacks through the yxhost setters, drive the static host functions that
// should reach them, and check what arrived in local containers. The callbacks are global and many
// capture a test's locals by reference, so TearDown removes all three kinds before another test
// can call into dead variables. The host profile is global too but is not reset there: a test that
// sets it puts an empty one back itself. The last two tests run threads against the sink and the
// profile to check that nothing is lost or mixed.
class HostHooksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    yxhost::SetHostCallObserver(nullptr);
    yxhost::SetQueryChannelFactory(nullptr, nullptr);
    yxhost::SetLogSink(nullptr);
  }
};

TEST_F(HostHooksTest, HostOnlyCallsReachTheObserver) {
  // Without an observer the calls are harmless.
  RVNFunction::ACLUpdateEventNotify();
  EXPECT_EQ(YXPreSettingLoader::ClearSyncSettings(), 1);

  std::vector<std::string> calls;
  // The call name arrives as a view, so it is copied into a string before the observer returns.
  yxhost::SetHostCallObserver([&calls](std::string_view call) { calls.emplace_back(call); });
  RVNFunction::ACLUpdateEventNotify();
  EXPECT_EQ(YXPreSettingLoader::ClearSyncSettings(), 1);
  RVNFunction::ACLUpdateEventNotify();
  // Reading the signed-in user's id is seen too, whether the host knows the id or not.
  yxhost::HostProfile profile;
  profile.myUid = u"alice@corp.example";
  yxhost::SetHostProfile(profile);
  std::u16string uid;
  EXPECT_NE(RVNFunction::QueryMyUID(nullptr, uid), 0);
  EXPECT_EQ(uid, u"alice@corp.example");
  yxhost::SetHostProfile({});
  // With an empty profile the result is 0, the host's way of saying that no id is known, yet the
  // call is still reported.
  EXPECT_EQ(RVNFunction::QueryMyUID(nullptr, uid), 0);
  // The two calls made before the observer was set are absent, and so are the SetHostProfile
  // calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"ACLUpdateEventNotify", "ClearSyncSettings",
                                             "ACLUpdateEventNotify", "QueryMyUID", "QueryMyUID"}));
}

// Stand for a callback; never called through.
class IdleSink : public IIQueryInfoEvent {
 public:
  int32_t OnQueryInfo(int32_t, const char*, int32_t, void*) override { return 0; }
};

TEST_F(HostHooksTest, QueryChannelComesFromTheFactory) {
  IdleSink idleSink;
  IIQueryInfoEvent* sink = &idleSink;
  EXPECT_EQ(CreateQueryInfo(sink), nullptr);  // no factory
  DestroyQueryInfo(nullptr);

  yxdoubles::RecordingChannel channel;  // never called through
  IQueryInfo* made = &channel;
  std::vector<IIQueryInfoEvent*> created;
  std::vector<IQueryInfo*> destroyed;
  // The channel lives on the stack, so this destroyer only records the pointer and must not delete
  // it.
  yxhost::SetQueryChannelFactory(
      [&](IIQueryInfoEvent* s) {
        created.push_back(s);
        return made;
      },
      [&](IQueryInfo* c) { destroyed.push_back(c); });

  EXPECT_EQ(CreateQueryInfo(sink), made);
  DestroyQueryInfo(nullptr);  // ignored
  DestroyQueryInfo(made);
  EXPECT_EQ(created, (std::vector<IIQueryInfoEvent*>{sink}));
  // A single entry shows that the null passed just before never got to the destroyer.
  EXPECT_EQ(destroyed, (std::vector<IQueryInfo*>{made}));

  // Setting a new pair replaces both halves: the null destroyer removes the recording one, which
  // is why its count stays at 1 below.
  yxhost::SetQueryChannelFactory([](IIQueryInfoEvent*) -> IQueryInfo* { return nullptr; }, nullptr);
  EXPECT_EQ(CreateQueryInfo(sink), nullptr);
  DestroyQueryInfo(made);  // no destroyer: nothing happens
  EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(HostHooksTest, HooksMayCallBackIntoTheLibrary) {
  // The hook runs outside the hooks' lock, so it may set hooks or log itself.
  std::vector<std::u16string> lines;
  yxhost::SetHostCallObserver([](std::string_view) {
    yxhost::SetHostCallObserver(nullptr);
    RVNFunction::WriteLog(u"from the observer");
  });
  yxhost::SetLogSink(
      [&lines](std::string_view, std::u16string_view line) { lines.emplace_back(line); });
  RVNFunction::ACLUpdateEventNotify();
  RVNFunction::ACLUpdateEventNotify();  // the observer removed itself
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"from the observer"}));
}

TEST_F(HostHooksTest, ConcurrentLinesAllArriveWhileTheSinkIsReplaced) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  std::mutex mutex;
  std::vector<std::u16string> first;
  std::vector<std::u16string> second;
  auto sinkInto = [&mutex](std::vector<std::u16string>& into) {
    // The inner lambda refers to the caller's vector itself, so it stays valid after sinkInto
    // returns. One mutex serves both vectors, as several threads log at once.
    return [&mutex, &into](std::string_view source, std::u16string_view line) {
      EXPECT_EQ(source, "WriteLogFormat");
      std::lock_guard<std::mutex> guard(mutex);
      into.emplace_back(line);
    };
  };
  yxhost::SetLogSink(sinkInto(first));

  // Holds the threads back until all of them exist, so that their logging overlaps the sink
  // changes below.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLinesEach; ++i) RVNFunction::WriteLogFormat(u"%d:%d", t, i);
    });
  }
  go.store(true);
  // Even rounds install the second vector, odd rounds the first. A sink is set at every moment, so
  // no line may be dropped.
  for (int i = 0; i < 50; ++i) {
    yxhost::SetLogSink(sinkInto(i % 2 == 0 ? second : first));
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();

  std::lock_guard<std::mutex> guard(mutex);
  // How the 8 * 500 = 4000 lines split depends on timing, so only the sum is fixed.
  EXPECT_EQ(first.size() + second.size(), static_cast<size_t>(kThreads * kLinesEach));
}

TEST_F(HostHooksTest, ProfileReadsDoNotTearUnderConcurrentWrites) {
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      yxhost::HostProfile profile;
      profile.myUid = i % 2 == 0 ? u"alice@a.example" : u"bob@b.example";
      profile.corpId = i % 2 == 0 ? u"a" : u"b";
      yxhost::SetHostProfile(profile);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const yxhost::HostProfile profile = yxhost::GetHostProfile();
    // Until the writer's first pass the profile can still be empty.
    if (profile.myUid.empty()) continue;
    EXPECT_EQ(profile.corpId, profile.myUid == u"alice@a.example" ? u"a" : u"b");
    std::u16string id = u"carol";
    RVNFunction::FillFullUID(id);
    // FillFullUID reads the profile afresh, so the writer may have switched it since the snapshot
    // above and either domain is right.
    EXPECT_TRUE(id == u"carol@a.example" || id == u"carol@b.example");
  }
  stop.store(true);
  writer.join();
  // Comes after the join, or the writer could overwrite the reset.
  yxhost::SetHostProfile({});
}

}  // namespace
