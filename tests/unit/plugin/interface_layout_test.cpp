// Other modules and the host call through tables of virtual operations compiled from their own
// copies of these declarations, so the place of every operation in its table is part of the
// contract: a reordered declaration still compiles everywhere and calls the wrong operation.
// Read here from pointers to members (Itanium C++ ABI: a virtual one holds 1 + its byte offset
// in the table; tests/unit/slot_of.h says why Microsoft's ABI skips).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/app_core.h"
#include "host/data_core.h"
#include "host/event_handler.h"
#include "host/event_manager.h"
#include "host/mr_tree.h"
#include "host/net_network.h"
#include "host/query_info.h"
#include "host/query_info_event.h"
#include "host/yx_base_thread.h"
#include "plugin/yx_prop.h"
#include "yxprop/iyxprop.h"
#include "tests/unit/slot_of.h"

namespace {

using yxtest::kItaniumMemberPointers;
using yxtest::kOtherMemberPointers;
using yxtest::SlotOf;

// One row of an expected table: the name serves the failure message, the number is the entry the
// operation really occupies. With 8-byte entries a member pointer holding 17 means byte offset 16,
// which is slot 2.
struct Slot {
  const char* operation;
  long slot;
};

// Takes the name once and uses it both as text and as member pointer, so a message cannot name a
// different operation from the one measured. A renamed or removed operation stops the build here.
// An overloaded name would not work without a cast to pick one of its functions.
#define YX_SLOT(Class, operation) \
  Slot { #operation, SlotOf(&Class::operation) }

// Operation i of `slots` must hold slot i. (Not "interface": Windows' headers define it.)
void ExpectInOrder(const char* face, const std::vector<Slot>& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].slot, static_cast<long>(i)) << face << "::" << slots[i].operation;
  }
}

// Interfaces are never deleted through: no virtual destructor, and no public one.
static_assert(!std::has_virtual_destructor_v<IYXProp>);
// Under the Itanium C++ ABI a virtual destructor takes two table entries, so one declared first
// would move operation 0 to slot 2.
static_assert(!std::has_virtual_destructor_v<IAPP_interface::IAppCore>);
static_assert(!std::has_virtual_destructor_v<IAPP_interface::IEventManager>);
static_assert(!std::has_virtual_destructor_v<IAPP_interface::IEventHandler>);
static_assert(!std::has_virtual_destructor_v<IQueryInfo>);
static_assert(!std::has_virtual_destructor_v<IIQueryInfoEvent>);
static_assert(!std::has_virtual_destructor_v<INetNetwork>);
static_assert(!std::has_virtual_destructor_v<INetRequest>);
static_assert(!std::has_virtual_destructor_v<IDataCore>);
// The trait is false when the destructor is protected, private or deleted, so deleting through
// such a pointer from outside does not compile.
static_assert(!std::is_destructible_v<IYXProp>);
static_assert(!std::is_destructible_v<IAPP_interface::IAppCore>);
static_assert(!std::is_destructible_v<IQueryInfo>);
static_assert(!std::is_destructible_v<IIQueryInfoEvent>);

TEST(InterfaceLayoutTest, ServiceOperationsHoldTheirSlots) {
  if (!kItaniumMemberPointers) GTEST_SKIP() << kOtherMemberPointers;
  ExpectInOrder("IYXProp", {
                               YX_SLOT(IYXProp, GetContactResource),
                               YX_SLOT(IYXProp, SendCommand),
                               YX_SLOT(IYXProp, LookupResource),
                               YX_SLOT(IYXProp, Reserved),
                               YX_SLOT(IYXProp, GetAclValue),
                               YX_SLOT(IYXProp, GetCorpValue),
                               YX_SLOT(IYXProp, GetPropNode),
                               YX_SLOT(IYXProp, GetPropList),
                               YX_SLOT(IYXProp, SendKind23Query),
                               YX_SLOT(IYXProp, CreateIQTask),
                               YX_SLOT(IYXProp, IssueAccessToken),
                               YX_SLOT(IYXProp, CheckAccessToken),
                               YX_SLOT(IYXProp, RevokeAccessToken),
                               YX_SLOT(IYXProp, QueryKnowledgeBase),
                               YX_SLOT(IYXProp, QueryAdvertisement),
                           });
  ExpectInOrder("IEventHandler", {YX_SLOT(IAPP_interface::IEventHandler, OnEvent)});
  ExpectInOrder("IIQueryInfoEvent", {YX_SLOT(IIQueryInfoEvent, OnQueryInfo)});
}

TEST(InterfaceLayoutTest, HostOperationsHoldTheirSlots) {
  if (!kItaniumMemberPointers) GTEST_SKIP() << kOtherMemberPointers;
  using IAPP_interface::IAppCore;
  using IAPP_interface::IEventManager;
  using MirelUNIT::CMRAttribute;
  using MirelUNIT::CMRTree;
  using YXCOMMON::CYXBaseThread;
  ExpectInOrder("IAppCore", {
                                YX_SLOT(IAppCore, RegisterService),
                                YX_SLOT(IAppCore, UnregisterService),
                                YX_SLOT(IAppCore, GetInterface),
                                YX_SLOT(IAppCore, SendEvent),
                                YX_SLOT(IAppCore, FireEvent),
                            });
  ExpectInOrder("IEventManager", {
                                     YX_SLOT(IEventManager, AddHandler),
                                     YX_SLOT(IEventManager, RemoveHandler),
                                 });
  ExpectInOrder("IQueryInfo", {
                                  YX_SLOT(IQueryInfo, SendElementQuery),
                                  YX_SLOT(IQueryInfo, SendQuery),
                                  YX_SLOT(IQueryInfo, SendKindQuery),
                                  YX_SLOT(IQueryInfo, SendKindCommand),
                                  YX_SLOT(IQueryInfo, SendQueryWithId),
                              });
  ExpectInOrder("INetNetwork", {YX_SLOT(INetNetwork, CreateRequest)});
  ExpectInOrder("INetRequest", {
                                   YX_SLOT(INetRequest, SetTarget),
                                   YX_SLOT(INetRequest, Prepare),
                                   YX_SLOT(INetRequest, Send),
                                   YX_SLOT(INetRequest, SetSequence),
                               });
  ExpectInOrder("IDataCore", {
                                 YX_SLOT(IDataCore, GetContext),
                                 YX_SLOT(IDataCore, FindNodeBySplitJid),
                                 YX_SLOT(IDataCore, FindNodeByJid),
                             });
  // Library classes with a destructor of their own: the operations come first.
  ExpectInOrder("CMRTree", {YX_SLOT(CMRTree, GetAttribute)});
  ExpectInOrder("CMRAttribute", {
                                    YX_SLOT(CMRAttribute, SetInfo),
                                    YX_SLOT(CMRAttribute, SetTextA),
                                    YX_SLOT(CMRAttribute, SetTextB),
                                });
  ExpectInOrder("CYXBaseThread", {
                                     YX_SLOT(CYXBaseThread, OnBaseThreadRun),
                                     YX_SLOT(CYXBaseThread, OnBaseThreadDestroy),
                                 });
}

TEST(InterfaceLayoutTest, ServiceViewsStandInTheOrderOfTheBases) {
  // The host is handed three views of one object: IYXProp first (at the object's own address),
  // then IEventHandler, then IIQueryInfoEvent.
  CYXProp service;
  // reinterpret_cast keeps the address of the whole object, while static_cast to a base adds the
  // offset of that base, so comparing the results shows where each view sits.
  const auto* object = reinterpret_cast<const char*>(&service);
  const auto* prop = reinterpret_cast<const char*>(static_cast<IYXProp*>(&service));
  const auto* handler =
      reinterpret_cast<const char*>(static_cast<IAPP_interface::IEventHandler*>(&service));
  const auto* sink = reinterpret_cast<const char*>(static_cast<IIQueryInfoEvent*>(&service));
  // Compares order rather than exact distances, so a base may grow without breaking the test.
  // Swapping the last two bases would make the final comparison fail. No member pointer is read
  // here, which is why this test needs no skip.
  EXPECT_EQ(prop, object);
  EXPECT_LT(prop, handler);
  EXPECT_LT(handler, sink);
}

}  // namespace
