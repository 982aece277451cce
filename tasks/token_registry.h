// The per-user access tokens that modules of the client issue, check and revoke among themselves.
// A user is named by an address of which only the part before the first at sign counts; each
// user has one token, made on first issue and never replaced, and a list of its holders.
//
// Owned by the service (CYXProp), which forwards the three IYXProp operations unchanged; the
// registry owns its entries and frees them when it is destroyed. Any thread: one mutex guards
// the map and every entry, and the operations call nothing outside the registry but the clock
// and the random source while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "tasks/token_entry.h"
#include "tasks/token_generator.h"

class CYXTokenRegistry {
 public:
  CYXTokenRegistry();
  // A test's own source of random bytes.
  explicit CYXTokenRegistry(yxprop::TokenGenerator generator);
  CYXTokenRegistry(const CYXTokenRegistry&) = delete;
  CYXTokenRegistry& operator=(const CYXTokenRegistry&) = delete;

  // The user's key: `user` up to, not including, its first at sign.
  static std::string_view UserKey(std::string_view user);

  // Hands the user's token to `holder`, making the token (and stamping it) on first use, and
  // puts `holder` on the list unless it is there. 0 with `token` replaced by the token.
  // -1 when an argument is null, the random source failed or memory ran out: then `token` is
  // left untouched, no token is made and no entry or holder is recorded.
  int32_t IssueAccessToken(const char* user, const char* holder, std::string* token);

  // The tests in this order, the first failing one deciding: -4 no entry for the user (or a
  // null user); -1 the token differs (or is null); -2 more than lifetime x 1000 seconds since
  // the stamp; -3 the holder is not on the list (or is null). 0 otherwise, and the stamp moves
  // to now, for every holder of the token. A failed check changes nothing.
  int32_t CheckAccessToken(const char* user, const char* holder, const std::string* token);

  // Takes the first list element equal to `holder` off the user's list. The entry, its token
  // and stamp stay. Unknown users and holders, and null arguments, are ignored.
  void RevokeAccessToken(const char* user, const char* holder);

 private:
  using Guard = yxplatform::MutexLock;

  using EntryMap = std::map<std::string, std::unique_ptr<yxprop::CYXTokenEntry>, std::less<>>;

  // The entry under `key`, null when there is none.
  yxprop::CYXTokenEntry* FindEntry(std::string_view key) YX_REQUIRES(mutex_);
  // Records a new entry under `key` with a fresh token stamped now and `holder` on its list.
  // Null (nothing recorded) when the token could not be made; may throw std::bad_alloc,
  // recording nothing.
  yxprop::CYXTokenEntry* AddEntry(std::string_view key, std::string_view holder)
      YX_REQUIRES(mutex_);

  const yxprop::TokenGenerator generator_;
  yxplatform::Mutex mutex_;
  EntryMap entries_ YX_GUARDED_BY(mutex_);
};
