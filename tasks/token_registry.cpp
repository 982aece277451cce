#include "tasks/token_registry.h"

#include <new>
#include <utility>

#include "host/result_codes.h"
#include "platform/clock.h"

using yxprop::CYXTokenEntry;
using yxprop::TokenGenerator;

CYXTokenRegistry::CYXTokenRegistry() = default;

CYXTokenRegistry::CYXTokenRegistry(TokenGenerator generator) : generator_(generator) {}

std::string_view CYXTokenRegistry::UserKey(std::string_view user) {
  // Without an at sign, find gives npos and the whole text is the key: "ann@x" and "ann" share one
  // entry.
  return user.substr(0, user.find('@'));
}

CYXTokenEntry* CYXTokenRegistry::FindEntry(std::string_view key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

CYXTokenEntry* CYXTokenRegistry::AddEntry(std::string_view key, std::string_view holder) {
  // Built apart and put into the map whole, so that a failure leaves no entry behind.
  auto entry = std::make_unique<CYXTokenEntry>();
  if (!generator_.MakeToken(&entry->token)) return nullptr;
  entry->stamp = yxplatform::Time64();
  entry->AddHolder(holder);
  // The caller found no entry under this lock, so the key is new and the emplace inserts.
  auto placed = entries_.emplace(std::string(key), std::move(entry));
  return placed.first->second.get();
}

int32_t CYXTokenRegistry::IssueAccessToken(const char* user, const char* holder,
                                           std::string* token) {
  if (user == nullptr || holder == nullptr || token == nullptr) return kFailed;
  const std::string_view key = UserKey(user);
  try {
    // Room for the caller's copy first, so that nothing can fail once the entry is changed.
    std::string result;
    result.reserve(TokenGenerator::kTokenLength);
    Guard guard(mutex_);
    CYXTokenEntry* entry = FindEntry(key);
    if (entry == nullptr) {
      entry = AddEntry(key, holder);
      if (entry == nullptr) return kFailed;
    } else {
      // The stamp stays as it was; a further issue does not extend the token's validity.
      entry->AddHolder(holder);
    }
    result = entry->token;
    token->swap(result);
    return 0;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

int32_t CYXTokenRegistry::CheckAccessToken(const char* user, const char* holder,
                                           const std::string* token) {
  if (user == nullptr) return kTokenUserUnknown;
  Guard guard(mutex_);
  CYXTokenEntry* entry = FindEntry(UserKey(user));
  if (entry == nullptr) return kTokenUserUnknown;
  if (token == nullptr || *token != entry->token) return kTokenWrong;
  const int64_t now = yxplatform::Time64();
  if (entry->IsExpired(now)) return kTokenExpired;
  if (holder == nullptr || !entry->HasHolder(holder)) return kTokenHolderUnknown;
  entry->stamp = now;
  return 0;
}

void CYXTokenRegistry::RevokeAccessToken(const char* user, const char* holder) {
  if (user == nullptr || holder == nullptr) return;
  Guard guard(mutex_);
  CYXTokenEntry* entry = FindEntry(UserKey(user));
  // Even with no holders left the entry remains, so a later issue hands out the same token.
  if (entry != nullptr) entry->RemoveHolder(holder);
}
