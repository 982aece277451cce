// The XMPP names the module tests.
#pragma once

#include <string_view>

#include "xml/qname.h"

namespace yxxml {

inline constexpr std::string_view NS_CLIENT = "jabber:client";
// Bound to the prefix xml in every document; never declared.
inline constexpr std::string_view NS_XML = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view STR_RESULT = "result";
inline constexpr std::string_view STR_ERROR = "error";
inline constexpr std::string_view STR_SET = "set";

extern const QName QN_IQ;    // {jabber:client}iq
extern const QName QN_TYPE;  // type, no namespace
extern const QName QN_ID;    // id, no namespace
extern const QName QN_FROM;  // from, no namespace
extern const QName QN_TO;    // to, no namespace

}  // namespace yxxml
