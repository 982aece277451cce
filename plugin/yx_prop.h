// The property service: the one object the module runs between Dll_Startup and Dll_Shutdown.
// Registered with the host as "prop_interface" (its IYXProp view), subscribed to host events (its
// IEventHandler view) and the callback of its query channel (its IIQueryInfoEvent view).
//
// The service composes the subsystems and hands each what it needs; it does no work of its own.
// Every operation that another module or the host calls enters through plugin/yx_prop_boundary.cpp,
// which runs the subsystem's operation inside the one guard that turns any exception into the
// operation's failure value:
//   IYXProp's lookups              requests/resource_lookup.h      ResourceLookup
//   IYXProp's server requests      requests/server_requests.h      ServerRequests
//   IYXProp's value and node queries store/property_queries.h      PropertyQueries
//   IYXProp's tasks and tokens     tasks/iq_task_manager.h, tasks/token_registry.h
//   OnQueryInfo                    requests/query_result_router.h  QueryResultRouter
//   OnEvent                        plugin/yx_prop_events.cpp (the service's reactions)
// The ACL refresh (store/acl_refresh.h) is started by the router and host events and runs on its
// own threads, which it is given itself.
//
// Owned by the module state; only Dll_Shutdown destroys it. The operations are called from host
// threads, the channel's thread (OnQueryInfo), the task worker and refresh threads; each
// subsystem guards itself as its header says.
#pragma once

#include <cstdint>
#include <string>

#include "base/host_link.h"
#include "host/event_handler.h"
#include "host/query_info.h"
#include "requests/query_result_router.h"
#include "requests/resource_lookup.h"
#include "requests/server_requests.h"
#include "store/acl_refresh.h"
#include "store/acl_store.h"
#include "store/property_queries.h"
#include "tasks/iq_task_manager.h"
#include "tasks/query_channel_slot.h"
#include "tasks/token_registry.h"
#include "yxprop/iyxprop.h"

class CYXProp final : public IYXProp,
                      public IAPP_interface::IEventHandler,
                      public IIQueryInfoEvent {
 public:
  // Reaches the host through `host`, which outlives the service; without one, through the
  // module state's.
  explicit CYXProp(const yxprop::HostLink& host);
  CYXProp();
  ~CYXProp();
  CYXProp(const CYXProp&) = delete;
  CYXProp& operator=(const CYXProp&) = delete;

  // IYXProp, in interface order: the guarded entries. No exception leaves any of them.
  int32_t GetContactResource(const char16_t* jid, char16_t* out) override;
  int32_t SendCommand(const char16_t* a, const char16_t* b, const char16_t* c) override;
  int32_t LookupResource(const char16_t* jid, char16_t* out) override;
  int32_t Reserved(intptr_t argument) override;
  int32_t GetAclValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                      int32_t size) override;
  int32_t GetCorpValue(int32_t ignored, const char16_t* key, char16_t* buffer,
                       int32_t size) override;
  int32_t GetPropNode(const char16_t* path, CYXProperty** node) override;
  int32_t GetPropList(const char16_t* path, CYXProperty** node) override;
  int32_t SendKind23Query() override;
  int32_t CreateIQTask(IYXIQTask** task) override;
  int32_t IssueAccessToken(const char* user, const char* holder, std::string* token) override;
  int32_t CheckAccessToken(const char* user, const char* holder,
                           const std::string* token) override;
  int32_t RevokeAccessToken(const char* user, const char* holder) override;
  int32_t QueryKnowledgeBase() override;
  int32_t QueryAdvertisement() override;

  // IEventHandler.
  int32_t OnEvent(int32_t eventId, int32_t param1, int32_t param2) override;

  // IIQueryInfoEvent.
  int32_t OnQueryInfo(int32_t reserved, const char* text, int32_t type, void* payload) override;

  // What the entry points start and stop (and fuzz targets and benchmarks drive): the query
  // channel, set at startup and cleared at shutdown after the channel is destroyed; the task
  // manager; the refreshes; the contact records.
  IQueryInfo* QueryChannel() const { return channel_.QueryChannel(); }
  void SetQueryChannel(IQueryInfo* channel) { channel_.SetQueryChannel(channel); }
  CYXIQTaskManager& TaskManager() { return taskManager_; }
  CYXAclStore& AclStore() { return aclStore_; }
  yxprop::AclRefresh& Refresh() { return aclRefresh_; }
  void ClearContacts() { resources_.ClearContacts(); }

 private:
  // The reaction to one host event (plugin/yx_prop_events.cpp).
  void ReactTo(int32_t eventId, int32_t param1);

  // Members in declaration order; destroyed in reverse.
  const yxprop::HostLink& host_;
  yxprop::QueryChannelSlot channel_;
  yxprop::ResourceLookup resources_;
  CYXAclStore aclStore_;
  CYXIQTaskManager taskManager_;
  CYXTokenRegistry tokenRegistry_;
  // The coalesced ACL refreshes, and the storing of a put-off knowledge-base answer; both joined
  // at shutdown before the channel and this object go away.
  yxprop::AclRefresh aclRefresh_;
  yxprop::PropertyQueries queries_;
  yxprop::ServerRequests requests_;
  yxprop::QueryResultRouter router_;
};
