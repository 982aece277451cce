#include "tasks/token_entry.h"

#include <algorithm>

namespace yxprop {

bool CYXTokenEntry::IsExpired(int64_t now) const {
  const int32_t validSeconds = lifetime * 1000;
  // With lifetime 180 the limit is 180000: an age of exactly 180000 still passes, 180001 does not.
  return now - stamp > static_cast<int64_t>(validSeconds);
}

bool CYXTokenEntry::HasHolder(std::string_view holder) const {
  return std::find(holders.begin(), holders.end(), holder) != holders.end();
}

void CYXTokenEntry::AddHolder(std::string_view holder) {
  if (!HasHolder(holder)) holders.emplace_back(holder);
}

void CYXTokenEntry::RemoveHolder(std::string_view holder) {
  auto it = std::find(holders.begin(), holders.end(), holder);
  if (it != holders.end()) holders.erase(it);
}

}  // namespace yxprop
