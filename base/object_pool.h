// The idle objects of one kind that are costly to make (Expat parsers, stanza heads, the room a
// match of an IQ answer writes into), kept by their owner and taken by whichever thread needs one
// next. Not one object per thread: a
// per-thread object's destructor runs when its thread ends, which on Windows can be after the DLL
// holding its code was unloaded, and the compiler's emulated thread-local storage frees the object
// before that destructor runs.
//
// Any thread. Keeps at most `kKept` idle objects; what is given back beyond that is freed.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace yxprop {

template <typename T, size_t kKept>
class ObjectPool {
 public:
  ObjectPool() { idle_.reserve(kKept); }
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // An idle object, or a new one. Throws std::bad_alloc when memory runs out.
  std::unique_ptr<T> Take() {
    {
      yxplatform::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<T> object = std::move(idle_.back());
        idle_.pop_back();
        return object;
      }
    }
    return std::make_unique<T>();
  }

  // Keeps `object` for the next taker unless enough are idle. Allocates nothing: the room for
  // `kKept` was reserved at construction.
  void Give(std::unique_ptr<T> object) noexcept {
    yxplatform::MutexLock lock(mutex_);
    if (idle_.size() < kKept) idle_.push_back(std::move(object));
  }

 private:
  yxplatform::Mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxprop
