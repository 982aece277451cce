// The service operations that belong to the module itself (Reserved, SendKind23Query), a fresh
// service after a restart, and what the built module exports.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "module_test.h"

namespace {

using yxharness::ChannelCall;
using yxharness::ChannelOp;
using yxharness::Harness;

class FrameOperationsTest : public yxtest::LoadedModuleTest {
 protected:
  IYXProp* Start() {
    EXPECT_EQ(h_.Startup(), 0);
    return h_.Service();
  }
};

TEST_F(FrameOperationsTest, ReservedIgnoresItsArgument) {
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  int local = 0;
  for (intptr_t argument :
       {intptr_t{0}, intptr_t{1}, intptr_t{-1}, INTPTR_MAX, reinterpret_cast<intptr_t>(&local)}) {
    EXPECT_EQ(service->Reserved(argument), 0) << argument;
  }
}

// The channel's answer to the predefined request is passed on unchanged.
TEST_F(FrameOperationsTest, Kind23QuerySendsGetWithNoTextsAndPassesTheResultOn) {
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  for (int32_t channelResult : {0, 1, -1, -7, 12345}) {
    h_.Server().SetSendResult(ChannelOp::kSendKindQuery, channelResult);
    const size_t before = h_.Channel()->Calls().size();
    EXPECT_EQ(service->SendKind23Query(), channelResult);
    const std::vector<ChannelCall> calls = h_.Channel()->Calls();
    ASSERT_EQ(calls.size(), before + 1);
    const ChannelCall& call = calls.back();
    EXPECT_EQ(call.op, ChannelOp::kSendKindQuery);
    EXPECT_EQ(call.kind, 23);
    EXPECT_EQ(call.type, "get");
    EXPECT_FALSE(call.text1);
    EXPECT_FALSE(call.text2);
    EXPECT_FALSE(call.text3);
    EXPECT_FALSE(call.text4);
    EXPECT_TRUE(call.idBuffer) << "the channel needs a buffer for the id";
  }
}

TEST_F(FrameOperationsTest, Kind23QueryWithoutChannelFailsWithoutSending) {
  h_.Server().SetChannelUnavailable(true);
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(h_.Channels().CreatedCount(), 0u);
  EXPECT_EQ(h_.Records().CountKind("channel.Create"), 1u);  // asked for, and refused
  EXPECT_EQ(service->SendKind23Query(), -1);
  EXPECT_EQ(h_.Records().CountKind("channel.SendKindQuery"), 0u);
  // Shutdown has no channel to destroy.
  h_.Shutdown();
  EXPECT_EQ(h_.Records().CountKind("channel.Destroy"), 0u);
}

TEST_F(FrameOperationsTest, StartupAfterShutdownBuildsAFreshService) {
  constexpr const char* kAcl =
      "<yx><acl><interval_time>86400</interval_time></acl><corp><sn>42</sn></corp></yx>";
  constexpr int32_t kAnswerTaken = 1;
  constexpr int32_t kAnswerNotTaken = -1;
  IYXProp* service = Start();
  ASSERT_NE(service, nullptr);
  h_.Channel()->DeliverText(8, kAcl);
  ASSERT_TRUE(h_.Records().WaitForKind("hostlib.ACLUpdateEventNotify"));
  char16_t buffer[16] = {};
  ASSERT_EQ(service->GetCorpValue(0, u"sn", buffer, 16), 2);
  // A task left queued (answered, never finished): it takes every answer with its id.
  IYXIQTask* task = nullptr;
  ASSERT_EQ(service->CreateIQTask(&task), 0);
  ASSERT_NE(task, nullptr);
  const StringMap none;
  task->SetQuery("get", "test:frame", &none, &none);
  ASSERT_EQ(task->Send(), 0);
  const std::string id = h_.Channel()->Calls().back().assignedId;
  const std::string answer = "<iq xmlns=\"jabber:client\" type=\"result\" id=\"" + id +
                             "\"><q xmlns=\"test:frame\"/></iq>";
  ASSERT_EQ(h_.Channel()->DeliverTextAndWait(24, answer), kAnswerTaken);
  // A contact record, left with names from an answer nobody waited for.
  h_.Server().SetResources(u"bob@example.com",
                           {yxharness::ResourceItem{"bob@example.com/pc", "", "", ""}});
  char16_t resource[kResourceBufferUnits] = {};
  ASSERT_EQ(service->LookupResource(u"bob@example.com", resource), 0);
  h_.Channel()->DeliverResourceAnswer("bob@example.com",
                                      {yxharness::ResourceItem{"bob@example.com/old", "", "", ""}});
  ASSERT_TRUE(h_.Channel()->WaitIdle());
  ASSERT_EQ(h_.Shutdown(), 0);

  const uint64_t from = h_.Records().Size();
  service = Start();
  ASSERT_NE(service, nullptr);
  // A new channel and a new registration number; nothing of the old service's data.
  EXPECT_EQ(h_.Records().OfKind("channel.Create", from).at(0).Text("channel"), "2");
  EXPECT_EQ(h_.Records().OfKind("core.RegisterService", from).at(0).Text("result"), "2");
  EXPECT_EQ(service->GetCorpValue(0, u"sn", buffer, 16), -10);
  EXPECT_EQ(h_.Core().Services().size(), 1u);
  // The new service's queue is empty: nobody waits for that answer any more.
  EXPECT_EQ(h_.Channel()->DeliverTextAndWait(24, answer), kAnswerNotTaken);
  // Its contact map is new and open: the old service's closed map and stale names are gone,
  // and a lookup waits for the answer to its own request.
  h_.Server().SetResources(u"bob@example.com",
                           {yxharness::ResourceItem{"bob@example.com/desk", "", "", ""}});
  std::fill(std::begin(resource), std::end(resource), u'\0');
  EXPECT_EQ(service->LookupResource(u"bob@example.com", resource), 0);
  EXPECT_EQ(std::u16string(resource), u"desk");
}

// Only the two entry points are visible to the host's loader.
TEST(ModuleExportsTest, ExactlyTheTwoEntryPoints) {
  if (std::string_view(YXPROP_MODULE_PATH).ends_with(".dll")) {
    GTEST_SKIP() << "a DLL's export table is checked with objdump -p (test yxprop_dll_exports)";
  }
  const std::string command = std::string("nm -D --defined-only '") + YXPROP_MODULE_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  char line[4096];
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) symbols.insert(name);
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"Dll_Shutdown", "Dll_Startup"}));
}

}  // namespace
