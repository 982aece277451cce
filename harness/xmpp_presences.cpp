/*
 * Keeps a two-level map, bare address to resource to entry, that OnPresence changes and PlacesOf
 * reads back as a sorted copy. Both parse the address first, so storing and looking up use the
 * same key form. An account stays in the map only while it has a place.
 */
#include "harness/xmpp_presences.h"

#include <algorithm>
#include <charconv>

namespace yxharness {

namespace {

// RFC 6121: an integer from -128 to 127; anything else counts as 0.
int PriorityOf(std::string_view text) {
  int value = 0;
  // from_chars skips no blanks and takes no plus sign, so "+5" and " 5" give 0; "12x" stops early
  // and gives 0 too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < -128 || value > 127) {
    return 0;
  }
  return value;
}

}  // namespace

bool XmppPresences::OnPresence(std::string_view from, std::string_view type, const Place& place) {
  const std::optional<XmppAddress> address = XmppAddress::Parse(from);
  if (!address || !address->HasResource()) return false;
  const std::string bare = address->Bare();
  if (type == "unavailable" || type == "error") {
    auto account = accounts_.find(bare);
    if (account == accounts_.end()) return false;
    const bool removed = account->second.erase(address->Resource()) != 0;
    // An account left empty would still count towards kMaxAccounts.
    if (account->second.empty()) accounts_.erase(account);
    return removed;
  }
  if (!type.empty()) return false;  // subscribe, subscribed, probe, ...
  auto account = accounts_.find(bare);
  if (account == accounts_.end()) {
    if (accounts_.size() >= kMaxAccounts) return false;
    account = accounts_.emplace(bare, std::map<std::string, Entry>()).first;
  }
  // A full account still takes updates to places it already holds.
  if (account->second.size() >= kMaxPlaces && !account->second.contains(address->Resource())) {
    return false;
  }
  Entry& entry = account->second[address->Resource()];
  // Zero marks a new entry, since numbering starts at 1; an update keeps its number, while a place
  // removed and added again gets a later one.
  if (entry.order == 0) entry.order = nextOrder_++;
  entry.place = place;
  entry.place.fullJid = std::string(from);
  entry.priority = PriorityOf(place.priority);
  return true;
}

std::vector<Place> XmppPresences::PlacesOf(std::string_view contact) const {
  const std::optional<XmppAddress> address = XmppAddress::Parse(contact);
  if (!address) return {};
  const auto account = accounts_.find(address->Bare());
  if (account == accounts_.end()) return {};
  std::vector<const Entry*> entries;
  for (const auto& [resource, entry] : account->second) entries.push_back(&entry);
  // Priorities 0, 5, 5 with orders 1, 2, 3 come out as orders 2, 3, 1.
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
    return a->priority != b->priority ? a->priority > b->priority : a->order < b->order;
  });
  std::vector<Place> places;
  for (const Entry* entry : entries) places.push_back(entry->place);
  return places;
}

void XmppPresences::Clear() { accounts_.clear(); }

size_t XmppPresences::Count() const {
  size_t count = 0;
  for (const auto& [bare, places] : accounts_) count += places.size();
  return count;
}

}  // namespace yxharness
