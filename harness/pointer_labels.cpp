/*
 * Hands out labels from a map under a mutex, numbering each new pointer by the map's size plus
 * one; entries are not removed, so no number repeats.
 */
#include "harness/pointer_labels.h"

namespace yxharness {

std::string PointerLabels::Label(const void* pointer) {
  if (pointer == nullptr) return "null";
  MutexLock lock(mutex_);
  auto found = labels_.find(pointer);
  if (found != labels_.end()) return found->second;
  std::string label = "p" + std::to_string(labels_.size() + 1);
  labels_.emplace(pointer, label);
  return label;
}

}  // namespace yxharness
