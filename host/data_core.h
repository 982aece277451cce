// The host's contact tree, found as "data_core". Owned by the host; any thread may call it.
#pragma once

#include "host/contact_records.h"
#include "host/mr_tree.h"

class IDataCore {
 public:
  // The tree's context; the caller copies the 390 bytes it points to.
  virtual const ContactContext* GetContext() = 0;
  virtual MirelUNIT::CMRTree* FindNodeBySplitJid(const JidParts* jid,
                                                 const ContactContext* context) = 0;
  virtual MirelUNIT::CMRTree* FindNodeByJid(const char16_t* fullJid,
                                            const ContactContext* context) = 0;

 protected:
  ~IDataCore() = default;
};
