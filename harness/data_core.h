// The host's contact tree ("data_core") as the harness plays it: contact nodes added by the test
// under their full or bare JID, the two look-ups (each recorded with copies of its arguments),
// and a fixed 390-byte context whose bytes are checked when the module passes them back.
//
// Owned by the Harness, which owns every node (kept until the harness ends). Any thread; one
// mutex guards nodes and logs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/mutex.h"
#include "harness/pointer_labels.h"
#include "harness/recording_attribute.h"
#include "harness/timeline.h"
#include "host/contact_records.h"
#include "host/data_core.h"

namespace yxharness {

struct JidLookup {
  std::optional<std::u16string> jid;  // FindNodeByJid: the id passed (nullopt: null)
  bool contextIntact = false;         // the context's 390 bytes came back unchanged
  bool found = false;
};

struct SplitJidLookup {
  JidParts parts{};  // a copy of the record (zero when the pointer was null)
  bool nullParts = false;
  bool contextIntact = false;
  bool found = false;
};

class DataCore final : public IDataCore {
 public:
  DataCore(Timeline& timeline, PointerLabels& labels);
  ~DataCore();
  DataCore(const DataCore&) = delete;
  DataCore& operator=(const DataCore&) = delete;

  // IDataCore.
  const ContactContext* GetContext() override;
  // The first node whose user part and "@domain" equal the record's `user` and `domain` (each read
  // within its width).
  MirelUNIT::CMRTree* FindNodeBySplitJid(const JidParts* jid,
                                         const ContactContext* context) override;
  // The first node whose JID equals `fullJid` exactly.
  MirelUNIT::CMRTree* FindNodeByJid(const char16_t* fullJid,
                                    const ContactContext* context) override;

  // Adds a contact node under `jid` (full or bare). Without an attribute object its
  // GetAttribute gives null.
  MirelUNIT::CMRTree* AddContact(std::u16string jid, bool withAttribute = true);
  // The first node added under exactly `jid`; null when none.
  MirelUNIT::CMRTree* Node(std::u16string_view jid) const;

  // The context GetContext hands out (its bytes are fixed).
  static const ContactContext& ExpectedContext();

  std::vector<JidLookup> JidLookups() const;
  std::vector<SplitJidLookup> SplitJidLookups() const;
  std::vector<AttributeWrite> Writes() const;

 private:
  void OnWrite(const AttributeWrite& write);
  MirelUNIT::CMRTree* FindByJid(std::u16string_view jid) const YX_REQUIRES(mutex_);
  MirelUNIT::CMRTree* FindBySplit(std::u16string_view user, std::u16string_view domain) const
      YX_REQUIRES(mutex_);

  Timeline& timeline_;
  PointerLabels& labels_;
  const ContactContext context_;
  mutable Mutex mutex_;
  std::vector<std::unique_ptr<MirelUNIT::CMRTree>> nodes_ YX_GUARDED_BY(mutex_);
  std::vector<JidLookup> jidLookups_ YX_GUARDED_BY(mutex_);
  std::vector<SplitJidLookup> splitLookups_ YX_GUARDED_BY(mutex_);
  std::vector<AttributeWrite> writes_ YX_GUARDED_BY(mutex_);
};

}  // namespace yxharness
