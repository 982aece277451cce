// Routes every result of the query channel by its type: resource lists to the resource lookup,
// the ACL document to the store and a refresh, a settings change to the host as event 713; of
// IQ answers (24) and sets (25) only the head is read (the root's attributes and its children's
// names) and they are either stored as the knowledge-base list (event 127), announced as an
// advertisement (130) or a sign-off (111) (these branches build the stanza's tree), or offered
// to the task manager. The advertisement, bind and knowledge-base branches take a stanza only
// from the user's own account or server (PushSenderFits); from anyone else it is an ordinary
// answer.
//
// Owned by the service, handed everything it routes to, all of which outlive it. Runs on the
// channel's thread for every IQ the client receives. It keeps no state and takes no lock of its
// own (the store holds its lock while it puts the knowledge-base list in), and calls the host with
// no lock held. A knowledge-base answer the store puts off (a list it would replace may still be
// read, and no retired tree's place is free) is announced only once it is stored (AclRefresh);
// the channel's thread never waits. What it throws is the entry's to turn into a result.
#pragma once

#include <cstdint>
#include <string>

#include "base/host_link.h"
#include "requests/resource_lookup.h"
#include "store/acl_refresh.h"
#include "store/acl_store.h"
#include "tasks/iq_task_manager.h"
#include "tasks/query_channel_source.h"
#include "xml/xml_element.h"

namespace yxprop {

class QueryResultRouter {
 public:
  struct Routes {
    ResourceLookup& resources;
    CYXAclStore& store;
    AclRefresh& refresh;
    CYXIQTaskManager& tasks;
    // For the signed-in user, whose own account and server may push.
    const QueryChannelSource& user;
    const HostLink& host;
  };

  explicit QueryResultRouter(const Routes& routes) : routes_(routes) {}
  QueryResultRouter(const QueryResultRouter&) = delete;
  QueryResultRouter& operator=(const QueryResultRouter&) = delete;

  // OnQueryInfo's result for the result of `type`: 1 for an IQ taken, -1 for one not taken, 0
  // for the other types.
  int32_t Route(const char* text, int32_t type, void* payload);

 private:
  int32_t OnAclDocument(void* payload);
  int32_t OnSyncSettings(void* payload);
  int32_t OnIqResult(void* payload);
  int32_t OnIqSet(void* payload);
  // Whether the stanza's sender may push to the client. The host is asked for the user's id only
  // when there is a sender to compare.
  bool FromUserOrServer(const std::string& from) const;
  // Event 130 with the element printed as UTF-8 XML, its namespace declaration included.
  void SendAdvertisement(const yxxml::XmlElement& ad) const;
  // Event 111 for a bind push whose act is exactly "off", with its message (empty when missing).
  void SendSignOffIfAsked(const yxxml::XmlElement& bind) const;

  const Routes routes_;
};

}  // namespace yxprop
