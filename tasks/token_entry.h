// One user's access token and the holders it was handed to.
//
// Owned by CYXTokenRegistry, which makes an entry together with its token and keeps it until the
// registry is destroyed. Not locked itself: only the registry touches it, under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yxprop {

class CYXTokenEntry {
 public:
  // The token stays valid while no more than lifetime x 1000 seconds have passed since `stamp`.
  static constexpr int32_t kLifetime = 180;

  // True when more than lifetime x 1000 seconds lie between `stamp` and `now`.
  bool IsExpired(int64_t now) const;

  // Exact, case-sensitive comparison.
  bool HasHolder(std::string_view holder) const;
  // Appends `holder` unless it is on the list already. May throw std::bad_alloc, leaving the
  // list as it was.
  void AddHolder(std::string_view holder);
  // Removes the first holder equal to `holder`, if any.
  void RemoveHolder(std::string_view holder);

  // Empty only while the registry is making the entry; never changed once set.
  std::string token;
  // In the order of their first issue; no holder twice.
  std::vector<std::string> holders;
  // Seconds since 1970-01-01 UTC: when the token was made, later its last successful check.
  int64_t stamp = 0;
  int32_t lifetime = kLifetime;
};

}  // namespace yxprop
