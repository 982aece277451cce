// The ACL refresh: rebuilds the store's tree from the saved document and tells the host (events
// 125, 126 when the serial "sn" changed, the host library's ACL notice, and 127 for a
// knowledge-base answer that went in with it); and the storing of a knowledge-base answer the
// store put off for want of a place, announced as 127 once it is stored.
//
// A refresh for a document runs through a coalesced RefreshThreads and begins only with a place
// claimed for the tree it replaces; without one it does not begin, and says how long until one
// may be had. The host's own refresh (event 124) runs on the caller's thread without a place and
// keeps the replaced tree even when that frees the oldest retired one early. A put-off answer is
// stored by a second RefreshThreads whose run pauses for a place; the channel's thread never
// waits for one (RunPutOffIfDue). While a document's refresh waits, a put-off answer (which came
// after that document) waits with it and goes in with the refresh, announced after its events.
//
// Owned by the service, handed the store and the host link, which outlive it. Any thread; the
// threads it starts are given this object. No lock of its own: the store and the RefreshThreads
// guard themselves, and no lock is held while the host is called, so the receivers of the events
// may call back into the service.
#pragma once

#include "base/host_link.h"
#include "store/acl_store.h"
#include "store/refresh_threads.h"

namespace yxprop {

class AclRefresh {
 public:
  AclRefresh(CYXAclStore& store, const HostLink& host) : store_(store), host_(host) {}
  AclRefresh(const AclRefresh&) = delete;
  AclRefresh& operator=(const AclRefresh&) = delete;

  // Asks for a refresh after the one running, if any; false when shutting down.
  bool StartAclUpdateThread();
  // The host's refresh, on the calling thread, without a place.
  void RunAclUpdate() { RunAclUpdate(RetiredTrees::Place()); }
  // Puts a knowledge-base answer in the store (CYXAclStore::AddKnowledgeBase) and announces it
  // as 127 once it is stored: now, or, when it was put off, by a thread that waits for a place.
  // What a receiver of the event throws passes through to the caller.
  void StoreKnowledgeBase(const CYXAclStore::Entries& entries);
  // A refresh or a put-off answer whose time has come gets a thread now if it can; with
  // `mayRunHere` (the channel's thread) it runs here when none can be had. Never waits.
  void RunPutOffIfDue(bool mayRunHere);

  // Shutdown, first thing: joins every refresh thread; a waiting or put-off refresh is dropped
  // and later requests refused. Then the same for the put-off answer's thread.
  void CloseAndJoinRefreshes() { refreshes_.CloseAndJoin(); }
  void CloseAndJoinKnowledgeBase() { knowledgeBaseStores_.CloseAndJoin(); }

 private:
  // One run of refreshes_ (`self` is this object): a refresh with a place claimed, or the time
  // until one may be had.
  static RefreshThreads::Clock::duration AclUpdateThreadProc(void* self);
  // One run of knowledgeBaseStores_ (`self` is this object): stores the put-off answer when it
  // can be now and announces it; otherwise tells how long until it may be.
  static RefreshThreads::Clock::duration KnowledgeBaseThreadProc(void* self);
  // With a place the old tree is retired there; without one it is kept whatever.
  void RunAclUpdate(RetiredTrees::Place place);

  CYXAclStore& store_;
  const HostLink& host_;
  // Declared in this order so that shutdown's member destruction joins the answer's thread first.
  RefreshThreads refreshes_;
  RefreshThreads knowledgeBaseStores_;
};

}  // namespace yxprop
