#include "xml/stanza_head.h"

#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "xml/tree_builder.h"

namespace yxxml {
namespace {

// The idle heads of the process, as the parser pool keeps parsers (and for the same reason not
// one head per thread: a per-thread object's destructor may run after the module was unloaded).
class HeadPool {
 public:
  static constexpr size_t kKeptHeads = 8;

  HeadPool() { idle_.reserve(kKeptHeads); }

  std::unique_ptr<StanzaHead> Take() {
    {
      yxplatform::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<StanzaHead> head = std::move(idle_.back());
        idle_.pop_back();
        return head;
      }
    }
    return std::make_unique<StanzaHead>();
  }

  void Give(std::unique_ptr<StanzaHead> head) noexcept {
    yxplatform::MutexLock lock(mutex_);
    if (idle_.size() < kKeptHeads) idle_.push_back(std::move(head));
  }

 private:
  yxplatform::Mutex mutex_;
  std::vector<std::unique_ptr<StanzaHead>> idle_ YX_GUARDED_BY(mutex_);
};

HeadPool& Heads() {
  static HeadPool pool;
  return pool;
}

}  // namespace

StanzaHead::Borrowed::Borrowed() : head_(Heads().Take()) {}

StanzaHead::Borrowed::~Borrowed() { Heads().Give(std::move(head_)); }

void StanzaHead::Clear() {
  root_.clear();
  type_.clear();
  id_.clear();
  from_.clear();
  watchedCount_ = 0;
  found_ = 0;
}

bool StanzaHead::Read(std::string_view text, std::initializer_list<const QName*> watched) {
  Clear();
  for (const QName* name : watched) {
    if (watchedCount_ == kMaxWatched) break;
    watched_[watchedCount_++] = name;
  }
  if (TreeBuilder::ReadHead(text, this)) return true;
  Clear();
  return false;
}

bool StanzaHead::RootIs(const QName& name) const {
  return TreeBuilder::ExpandedNameIs(root_, name);
}

}  // namespace yxxml
