#include "hostlib/host_hooks.h"

#include <cstdio>
#include <new>
#include <utility>

#include "hostlib/hook_calls.h"
#include "platform/code_page.h"
#include "platform/recursive_lock.h"
#include "platform/thread_annotations.h"

namespace yxhost {

namespace {

struct Hooks {
  yxplatform::RecursiveLock lock;
  HostProfile profile YX_GUARDED_BY(lock);
  LogSink logSink YX_GUARDED_BY(lock);
  HostCallObserver observer YX_GUARDED_BY(lock);
  QueryChannelFactory create YX_GUARDED_BY(lock);
  QueryChannelDestroyer destroy YX_GUARDED_BY(lock);
};

Hooks& TheHooks() {
  // Built on the first call, which the language makes safe even when several threads arrive at
  // once.
  static Hooks hooks;
  return hooks;
}

// A copy of one hook taken under the lock; empty when memory ran out.
template <typename Hook>
Hook CopyHook(Hook Hooks::*member) {
  Hooks& hooks = TheHooks();
  yxplatform::RecursiveLockGuard guard(hooks.lock);
  try {
    // The copy is complete before `guard` is destroyed, so a setter on another thread cannot
    // change the hook halfway through.
    return hooks.*member;
  } catch (const std::bad_alloc&) {
    // Callers treat an empty hook as one that was not set: a log line then goes to standard error,
    // and a query channel comes out null.
    return Hook();
  }
}

void WriteToStandardError(std::u16string_view line) {
  std::string text = yxplatform::WideToUtf8(line);
  text.push_back('\n');
  // One write per line, so that lines of different threads do not interleave.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetHostProfile(const HostProfile& profile) {
  try {
    // The copy that can throw is made before the lock is taken; under the lock there is only a
    // move, so readers see the old profile or the new one, not a mixture.
    HostProfile copy = profile;
    Hooks& hooks = TheHooks();
    yxplatform::RecursiveLockGuard guard(hooks.lock);
    hooks.profile = std::move(copy);
  } catch (const std::bad_alloc&) {
    // The profile stays as it was.
  }
}

bool CopyHostUid(std::u16string& out) {
  Hooks& hooks = TheHooks();
  yxplatform::RecursiveLockGuard guard(hooks.lock);
  try {
    out = hooks.profile.myUid;
    return true;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

HostProfile GetHostProfile() {
  Hooks& hooks = TheHooks();
  yxplatform::RecursiveLockGuard guard(hooks.lock);
  try {
    return hooks.profile;
  } catch (const std::bad_alloc&) {
    return HostProfile();
  }
}

void SetLogSink(LogSink sink) {
  Hooks& hooks = TheHooks();
  LogSink old;
  {
    yxplatform::RecursiveLockGuard guard(hooks.lock);
    old = std::exchange(hooks.logSink, std::move(sink));
  }
  // `old` (and whatever it captured) goes after the lock is released.
}

void SetHostCallObserver(HostCallObserver observer) {
  Hooks& hooks = TheHooks();
  // Declared outside the block, as in SetLogSink, so that destroying the old hook cannot run
  // foreign code under the lock.
  HostCallObserver old;
  {
    yxplatform::RecursiveLockGuard guard(hooks.lock);
    old = std::exchange(hooks.observer, std::move(observer));
  }
}

void SetQueryChannelFactory(QueryChannelFactory create, QueryChannelDestroyer destroy) {
  Hooks& hooks = TheHooks();
  QueryChannelFactory oldCreate;
  QueryChannelDestroyer oldDestroy;
  {
    yxplatform::RecursiveLockGuard guard(hooks.lock);
    // Both hooks change under one hold of the lock, but each is copied separately later: a channel
    // goes to the destroyer set when it ends.
    oldCreate = std::exchange(hooks.create, std::move(create));
    oldDestroy = std::exchange(hooks.destroy, std::move(destroy));
  }
}

bool EmitLogLine(std::string_view source, std::u16string_view line) noexcept {
  try {
    const LogSink sink = CopyHook(&Hooks::logSink);
    if (sink) {
      // Only std::bad_alloc is caught around a hook. Any other exception leaving it meets
      // `noexcept` and ends the program.
      sink(source, line);
    } else {
      WriteToStandardError(line);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void NotifyHostCall(std::string_view call) noexcept {
  try {
    const HostCallObserver observer = CopyHook(&Hooks::observer);
    if (observer) observer(call);
  } catch (const std::bad_alloc&) {
  }
}

IQueryInfo* MakeQueryChannel(IIQueryInfoEvent* sink) noexcept {
  try {
    const QueryChannelFactory create = CopyHook(&Hooks::create);
    return create ? create(sink) : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void EndQueryChannel(IQueryInfo* channel) noexcept {
  if (channel == nullptr) return;
  try {
    const QueryChannelDestroyer destroy = CopyHook(&Hooks::destroy);
    if (destroy) destroy(channel);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yxhost
