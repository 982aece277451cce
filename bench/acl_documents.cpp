/*
 * Builds the benchmark document by appending strings, with the split between the two nodes worked
 * out in one helper so that the middle-key functions follow the same numbering.
 */
#include "bench/acl_documents.h"

#include <cstdio>

namespace yxbench {
namespace {

std::string Numbered(const char* prefix, size_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05zu", prefix, number);
  return text;
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

size_t AclValues(size_t values) { return values - values / 5; }

}  // namespace

std::string AclDocument(size_t values, std::string_view interval) {
  const size_t aclValues = AclValues(values);
  std::string doc = "<yx xmlns='yx:acl'><acl><interval_time>";
  doc.append(interval);
  doc.append("</interval_time>");
  // interval_time is the first acl value, so numbering starts at 1: for 10 values, perm_00001 to
  // perm_00007 follow it, and sn plus corp_00009 fill corp.
  for (size_t i = 1; i < aclValues; ++i) {
    const std::string key = Numbered("perm_", i);
    doc += "<" + key + ">" + Numbered("allow:", i * 7) + "</" + key + ">";
  }
  doc.append("</acl><corp><sn>SN-20261222-0001</sn>");
  for (size_t i = aclValues + 1; i < values; ++i) {
    const std::string key = Numbered("corp_", i);
    doc += "<" + key + ">" + Numbered("setting ", i * 3) + "</" + key + ">";
  }
  doc.append("</corp></yx>");
  return doc;
}

std::u16string MiddleAclKey(size_t values) { return Wide(Numbered("perm_", AclValues(values) / 2)); }

// Needs at least 10 values for the key to exist: 10 gives 8 + 2 / 2, so corp_00009.
std::u16string MiddleCorpKey(size_t values) {
  return Wide(Numbered("corp_", AclValues(values) + (values - AclValues(values)) / 2));
}

}  // namespace yxbench
