// The names of the module's contract, each named once: what the module registers and finds at
// the host's core, and the elements and namespaces of the organisation's stanzas it sends and
// routes.
#pragma once

// The service registered with the host, and the host's interfaces the module finds by name.
inline constexpr char16_t kServiceName[] = u"prop_interface";
inline constexpr char16_t kEventManagerName[] = u"core_eventmagr";
inline constexpr char16_t kDataCoreName[] = u"data_core";
inline constexpr char16_t kNetworkName[] = u"net_network";

// The root of the property tree, and the log line of every ACL document.
inline constexpr char16_t kAclRootName[] = u"yx:acl";

// The type of every request the module sends.
inline constexpr char kIqGet[] = "get";
// The knowledge-base list: <yx xmlns='yx:kbs'>, asked for and answered.
inline constexpr char kKnowledgeBaseElement[] = "yx";
inline constexpr char kKnowledgeBaseNamespace[] = "yx:kbs";
// The advertisement: <ad xmlns='yx:ad'>, asked for, answered and pushed.
inline constexpr char kAdvertisementElement[] = "ad";
inline constexpr char kAdvertisementNamespace[] = "yx:ad";
// The bind push: <yx xmlns='yx:bind' act='off' msg='...'/>.
inline constexpr char kBindElement[] = "yx";
inline constexpr char kBindNamespace[] = "yx:bind";
