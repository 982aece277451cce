#include "xml/stanza_head.h"

#include <utility>
#include <vector>

#include "xml/object_pool.h"
#include "xml/stanza_stream.h"
#include "xml/tree_builder.h"

namespace yxxml {
namespace {

// Heads keep their strings' storage between stanzas, so they are pooled like the parsers.
using HeadPool = ObjectPool<StanzaHead, 8>;

HeadPool& Heads() {
  static HeadPool pool;
  return pool;
}

}  // namespace

StanzaHead::StanzaHead() = default;

StanzaHead::~StanzaHead() = default;

StanzaHead::Borrowed::Borrowed() : head_(Heads().Take()) {}

// The head goes back with its last contents, which the next Read clears.
StanzaHead::Borrowed::~Borrowed() { Heads().Give(std::move(head_)); }

// Clearing a string keeps its capacity, which is what makes reuse worthwhile.
void StanzaHead::Clear() {
  root_.clear();
  type_.clear();
  id_.clear();
  from_.clear();
  watchedCount_ = 0;
  found_ = 0;
}

bool StanzaHead::Read(std::string_view text, std::initializer_list<const QName*> watched) {
  readBegan_ = ++reads_ % 16 == 0 ? std::chrono::steady_clock::now()
                                  : std::chrono::steady_clock::time_point();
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
