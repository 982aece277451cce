// The places at which the account's contacts (and its own other places) are signed in, as a client
// learns them: from the presences the server sends it. An available presence adds or updates a
// place with its status, show and priority; an unavailable one, or an error, removes it. The list
// of a contact comes in the order a client would try its places: highest priority first, then in
// the order they signed in.
//
// Owned by the XMPP link and used on the channel's thread only (no lock). Emptied when the
// connection ends: the presences of an old session say nothing about the new one. A server that
// names ever new places cannot grow it without bound: beyond kMaxAccounts accounts, or
// kMaxPlaces places of one account, a new place is not kept (the ones known stay).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/xmpp_address.h"

namespace yxharness {

struct Place {
  std::string fullJid;  // as the presence's 'from' wrote it
  std::string status;   // the <status> text
  std::string show;     // the <show> text ("" for plain available)
  std::string priority; // the <priority> text as sent ("" when none)
};

class XmppPresences {
 public:
  static constexpr size_t kMaxAccounts = 4096;
  static constexpr size_t kMaxPlaces = 64;

  // One presence from `from` of `type` ("" for available, "unavailable", "error", ...); false
  // when it changed nothing (a subscription request, an address that reads as none, a bare
  // sender, a presence that names no place, a new place beyond the bounds).
  bool OnPresence(std::string_view from, std::string_view type, const Place& place);
  // The places of `contact`'s account (its resource, if any, is not looked at).
  std::vector<Place> PlacesOf(std::string_view contact) const;
  void Clear();
  size_t Count() const;

 private:
  struct Entry {
    Place place;
    int priority = 0;
    uint64_t order = 0;  // when the place first became available
  };
  // By the prepared bare address, then by the prepared resource.
  std::map<std::string, std::map<std::string, Entry>, std::less<>> accounts_;
  uint64_t nextOrder_ = 1;
};

}  // namespace yxharness
