/*
 * Writes a qualified name as one string, with the namespace in braces before the local part.
 */
#include "xml/qname.h"

namespace yxxml {

std::string QName::Merged() const {
  if (ns_.empty()) return local_;
  std::string merged;
  merged.reserve(ns_.size() + local_.size() + 2);
  merged += '{';
  merged += ns_;
  merged += '}';
  merged += local_;
  return merged;
}

}  // namespace yxxml
