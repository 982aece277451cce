// The property service: the one object the module runs between Dll_Startup and Dll_Shutdown.
// Registered with the host as "prop_interface" (its IYXProp view), subscribed to host events (its
// IEventHandler view) and the callback of its query channel (its IIQueryInfoEvent view).
//
// Owned by the module state; only Dll_Shutdown destroys it. The operations are called from host
// threads, the channel's thread (OnQueryInfo), the task worker and refresh threads; each member
// guards itself as its header says.
//
// Every operation that another module or the host calls (IYXProp, OnEvent, OnQueryInfo) enters
// through plugin/yx_prop_boundary.cpp, which runs its body (the same name with "Body") inside
// the one guard that turns any exception into the operation's failure value. The bodies are
// implemented beside the subsystem they belong to:
//   plugin/yx_prop.cpp              construction, Reserved, SendKind23Query, SignedInUser
//   plugin/yx_prop_events.cpp       OnEvent
//   requests/yx_prop_dispatcher.cpp OnQueryInfo and the handlers of each result type
//   requests/yx_prop_requests.cpp   QueryKnowledgeBase, QueryAdvertisement, SendCommand
//   requests/yx_prop_resources.cpp  GetContactResource, LookupResource and the contact records
//   store/yx_prop_store.cpp         RunAclUpdate, the refresh threads, the value and node queries
//   plugin/yx_prop_tasks.cpp        CreateIQTask and the access token operations
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/event_handler.h"
#include "host/query_info.h"
#include "host/resource_answer.h"
#include "requests/contact_resource_map.h"
#include "store/acl_store.h"
#include "store/refresh_threads.h"
#include "tasks/iq_task_manager.h"
#include "tasks/query_channel_source.h"
#include "tasks/token_registry.h"
#include "yxprop/iyxprop.h"

class CYXProp final : public IYXProp,
                      public IAPP_interface::IEventHandler,
                      public IIQueryInfoEvent,
                      public QueryChannelSource {
 public:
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

  // The bodies of the entries above, run inside the boundary guard; they may throw.
  int32_t GetContactResourceBody(const char16_t* jid, char16_t* out);
  int32_t SendCommandBody(const char16_t* a, const char16_t* b, const char16_t* c);
  int32_t LookupResourceBody(const char16_t* jid, char16_t* out);
  int32_t ReservedBody(intptr_t argument);
  int32_t GetAclValueBody(int32_t ignored, const char16_t* key, char16_t* buffer, int32_t size);
  int32_t GetCorpValueBody(int32_t ignored, const char16_t* key, char16_t* buffer, int32_t size);
  int32_t GetPropNodeBody(const char16_t* path, CYXProperty** node);
  int32_t GetPropListBody(const char16_t* path, CYXProperty** node);
  int32_t SendKind23QueryBody();
  int32_t CreateIQTaskBody(IYXIQTask** task);
  int32_t IssueAccessTokenBody(const char* user, const char* holder, std::string* token);
  int32_t CheckAccessTokenBody(const char* user, const char* holder, const std::string* token);
  int32_t RevokeAccessTokenBody(const char* user, const char* holder);
  int32_t QueryKnowledgeBaseBody();
  int32_t QueryAdvertisementBody();
  int32_t OnEventBody(int32_t eventId, int32_t param1, int32_t param2);
  int32_t OnQueryInfoBody(int32_t reserved, const char* text, int32_t type, void* payload);

  // The query channel; set at startup, cleared at shutdown after the channel is destroyed.
  IQueryInfo* QueryChannel() const override { return queryChannel_.load(); }
  void SetQueryChannel(IQueryInfo* channel) { queryChannel_.store(channel); }

  // The signed-in user's id as the host tells it, written into `id`; empty when it does not
  // know it.
  void SignedInUser(std::u16string* id) const override;

  CYXAclStore& AclStore() { return aclStore_; }
  CYXIQTaskManager& TaskManager() { return taskManager_; }
  CYXTokenRegistry& TokenRegistry() { return tokenRegistry_; }
  RefreshThreads& AclRefreshThreads() { return refreshThreads_; }
  RefreshThreads& KnowledgeBaseThreads() { return knowledgeBaseThreads_; }

  // ACL refresh: rebuilds the tree from the saved document and tells the host. Without a place
  // (host event 124) the replaced tree is kept even when that frees the oldest retired one
  // early.
  void RunAclUpdate();
  void RunAclUpdate(RetiredTrees::Place place);
  // One coalesced refresh (RefreshThreads::Run); `service` is the CYXProp. Begins only with a
  // place claimed for the tree it replaces; without one it does not begin, and tells how long
  // until one may be had.
  static RefreshThreads::Clock::duration AclUpdateThreadProc(void* service);
  // Asks for a refresh after the one running, if any; false when shutting down.
  bool StartAclUpdateThread();
  // The knowledge-base answer put off for want of a place (CYXAclStore::AddKnowledgeBase), run
  // through knowledgeBaseThreads_ (RefreshThreads::Run; `service` is the CYXProp): stores it
  // when it can be now and announces it as event 127; otherwise tells how long until it may be.
  static RefreshThreads::Clock::duration KnowledgeBaseThreadProc(void* service);

  // Resource lookup round trip.
  std::shared_ptr<ContactResources> FindOrCreateContact(const char16_t* jid, bool* existed);
  int32_t OnResourceAnswer(const char* text, void* payload);
  void ClearContacts();

 private:
  // Handlers of the query channel's result types.
  int32_t OnAclDocument(void* payload);
  int32_t OnSyncSettings(void* payload);
  int32_t OnIqResult(void* payload);
  int32_t OnIqSet(void* payload);

  // Members in declaration order; destroyed in reverse.
  std::atomic<IQueryInfo*> queryChannel_{nullptr};
  ContactResourceMap contactResources_;
  CYXAclStore aclStore_;
  CYXIQTaskManager taskManager_;
  CYXTokenRegistry tokenRegistry_;
  // The coalesced ACL refreshes, and the storing of a put-off knowledge-base answer; both joined
  // at shutdown before the channel and this object go away.
  RefreshThreads refreshThreads_;
  RefreshThreads knowledgeBaseThreads_;
};
