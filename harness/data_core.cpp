/*
 * Plays the host's contact store: it hands out a context of known bytes, finds contact nodes by
 * full or split JID, and records lookups and attribute writes. Lookups check whether the caller
 * passed the context back intact, but only record the answer; it does not affect what is found.
 * AddContact supplies the nodes, whose attributes report writes back to OnWrite. One mutex guards
 * the nodes and the records, and it is released before a lookup or write goes on the timeline.
 */
#include "harness/data_core.h"

#include <cstring>
#include <utility>

#include "platform/fault_injection.h"

namespace yxharness {

namespace {

// Fills the context with a fixed pattern, the same on each call, so that ExpectedContext can be
// compared with the instance handed out. The first bytes are 11, 48 and 85; the eighth is 270 &
// 0xff = 14. As 37 is odd, values repeat only after 256 bytes.
ContactContext MakeContext() {
  ContactContext context{};
  for (size_t i = 0; i < sizeof context.bytes; ++i) {
    context.bytes[i] = static_cast<uint8_t>((i * 37 + 11) & 0xff);
  }
  return context;
}

// A contact node whose attribute object cannot be had.
class NodeWithoutAttribute final : public MirelUNIT::CMRTree {
 public:
  explicit NodeWithoutAttribute(std::u16string jid) : CMRTree(std::move(jid)) {}
  MirelUNIT::CMRAttribute* GetAttribute(int32_t, void*) override { return nullptr; }
};

// A zero-terminated field read within its width.
template <size_t N>
std::u16string_view Bounded(const char16_t (&field)[N]) {
  // The width is checked before the character is read, so a field of 4 holding "abcd" without a
  // zero gives length 4 and nothing past it is touched. The result is a view into the field and
  // lasts no longer than it does.
  size_t length = 0;
  while (length < N && field[length] != u'\0') ++length;
  return std::u16string_view(field, length);
}

// Compares contents, not addresses, so an exact copy of the context also counts as intact.
const char* ContextState(const ContactContext* context) {
  if (context == nullptr) return "null";
  return std::memcmp(context->bytes, DataCore::ExpectedContext().bytes, sizeof context->bytes) == 0
             ? "intact"
             : "changed";
}

}  // namespace

DataCore::DataCore(Timeline& timeline, PointerLabels& labels)
    : timeline_(timeline), labels_(labels), context_(MakeContext()) {}

DataCore::~DataCore() = default;

// A separate instance from context_, so a write through the pointer GetContext returned shows up
// as "changed" instead of altering both sides of the comparison.
const ContactContext& DataCore::ExpectedContext() {
  static const ContactContext context = MakeContext();
  return context;
}

const ContactContext* DataCore::GetContext() {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  timeline_.Add("data.GetContext", {F("context", labels_.Label(&context_))});
  return &context_;
}

MirelUNIT::CMRTree* DataCore::FindNodeByJid(const char16_t* fullJid,
                                            const ContactContext* context) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  JidLookup lookup;
  // A null JID leaves lookup.jid empty, which records it as distinct from an empty text; no search
  // is made for it.
  if (fullJid != nullptr) lookup.jid = std::u16string(fullJid);
  const char* state = ContextState(context);
  lookup.contextIntact = std::strcmp(state, "intact") == 0;
  MirelUNIT::CMRTree* node = nullptr;
  {
    MutexLock lock(mutex_);
    if (lookup.jid) node = FindByJid(*lookup.jid);
    lookup.found = node != nullptr;
    // Search and record share one lock, so the order of the records is the order in which the
    // lookups saw the contacts.
    jidLookups_.push_back(lookup);
  }
  timeline_.Add(
      "data.FindNodeByJid",
      {WideField("jid", fullJid), F("context", state),
       node != nullptr ? F("found", std::u16string_view(node->Jid())) : NullField("found")});
  return node;
}

MirelUNIT::CMRTree* DataCore::FindNodeBySplitJid(const JidParts* jid,
                                                 const ContactContext* context) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  SplitJidLookup lookup;
  lookup.nullParts = jid == nullptr;
  if (jid != nullptr) lookup.parts = *jid;
  const char* state = ContextState(context);
  lookup.contextIntact = std::strcmp(state, "intact") == 0;
  // Views into the local copy in `lookup`, so they stay valid for the timeline fields below.
  const std::u16string_view user = Bounded(lookup.parts.user);
  const std::u16string_view domain = Bounded(lookup.parts.domain);
  MirelUNIT::CMRTree* node = nullptr;
  {
    MutexLock lock(mutex_);
    if (jid != nullptr) node = FindBySplit(user, domain);
    lookup.found = node != nullptr;
    splitLookups_.push_back(lookup);
  }
  std::vector<Field> fields;
  if (jid == nullptr) {
    fields.push_back(NullField("parts"));
  } else {
    fields.push_back(F("user", user));
    fields.push_back(F("domain", domain));
    fields.push_back(F("resource", Bounded(lookup.parts.resource)));
    fields.push_back(F("kind", int64_t{lookup.parts.kind}));
  }
  fields.push_back(F("context", state));
  fields.push_back(node != nullptr ? F("found", std::u16string_view(node->Jid()))
                                   : NullField("found"));
  timeline_.Add("data.FindNodeBySplitJid", std::move(fields));
  return node;
}

MirelUNIT::CMRTree* DataCore::AddContact(std::u16string jid, bool withAttribute) {
  std::unique_ptr<MirelUNIT::CMRTree> node;
  if (withAttribute) {
    // The attribute keeps a callback to this object, so the DataCore must stay at its address for
    // as long as the node can be written to. Writes arrive in OnWrite, which takes mutex_ itself
    // and so must not be reached with the mutex held.
    auto attribute = std::make_unique<RecordingAttribute>(
        jid, [this](const AttributeWrite& write) { OnWrite(write); });
    node = std::make_unique<MirelUNIT::CMRTree>(jid, std::move(attribute));
  } else {
    node = std::make_unique<NodeWithoutAttribute>(jid);
  }
  MutexLock lock(mutex_);
  nodes_.push_back(std::move(node));
  // The list holds pointers, so a node stays where it is when the vector grows and the returned
  // pointer remains usable.
  return nodes_.back().get();
}

MirelUNIT::CMRTree* DataCore::Node(std::u16string_view jid) const {
  MutexLock lock(mutex_);
  return FindByJid(jid);
}

// The caller holds mutex_. The match is exact, case included, and with duplicate JIDs the contact
// added first wins.
MirelUNIT::CMRTree* DataCore::FindByJid(std::u16string_view jid) const {
  for (const auto& node : nodes_) {
    if (node->Jid() == jid) return node.get();
  }
  return nullptr;
}

// The caller holds mutex_. The domain is compared with its leading '@', while a resource in the
// node's JID is ignored: for "ann@corp/pc" the '@' is at 3 and the slash at 8, so user "ann" and
// domain "@corp" match, but "corp" does not. Nodes without an '@' are passed over.
MirelUNIT::CMRTree* DataCore::FindBySplit(std::u16string_view user,
                                          std::u16string_view domain) const {
  for (const auto& node : nodes_) {
    const std::u16string_view jid = node->Jid();
    const size_t at = jid.find(u'@');
    if (at == std::u16string_view::npos) continue;
    const size_t slash = jid.find(u'/', at);
    const std::u16string_view nodeDomain =
        jid.substr(at, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - at);
    if (jid.substr(0, at) == user && nodeDomain == domain) return node.get();
  }
  return nullptr;
}

// Called by the attributes of contacts that have one. SetInfo carries a structure and is logged by
// its two texts; other calls are logged by their single text. A null argument is logged as a null
// field in either case.
void DataCore::OnWrite(const AttributeWrite& write) {
  {
    MutexLock lock(mutex_);
    writes_.push_back(write);
  }
  std::vector<Field> fields{F("node", std::u16string_view(write.node))};
  if (write.call == "SetInfo") {
    if (write.nullArgument) {
      fields.push_back(NullField("info"));
    } else {
      fields.push_back(F("fullJid", Bounded(write.info.fullJid)));
      fields.push_back(F("label", Bounded(write.info.label)));
    }
  } else {
    fields.push_back(write.nullArgument ? NullField("text")
                                        : F("text", std::u16string_view(write.text)));
  }
  timeline_.Add("data." + write.call, std::move(fields));
}

// Returns a copy, as do the two below, so a caller can go through it while other threads add
// records.
std::vector<JidLookup> DataCore::JidLookups() const {
  MutexLock lock(mutex_);
  return jidLookups_;
}

std::vector<SplitJidLookup> DataCore::SplitJidLookups() const {
  MutexLock lock(mutex_);
  return splitLookups_;
}

std::vector<AttributeWrite> DataCore::Writes() const {
  MutexLock lock(mutex_);
  return writes_;
}

}  // namespace yxharness
