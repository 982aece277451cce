// What routing reads of a stanza without building its tree: the root's name, its type, id and
// from attributes (no namespace), and which of a few watched names its child elements bear.
//
// Read accepts and refuses exactly the documents XmlElement::Parse does (the same limits and
// memory budget, counted without building anything). A head is reused from stanza to stanza and
// keeps its strings' storage and a stream of stanzas of its own (StanzaStream), so reading a
// stanza allocates nothing once the head has seen stanzas as long, and costs no trip to a pool
// of parsers. Heads for reuse are borrowed from a process-wide pool (Borrowed). One head is used
// by one thread at a time; Read may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/qname.h"

namespace yxxml {

class StanzaStream;

class StanzaHead {
 public:
  static constexpr size_t kMaxWatched = 8;

  StanzaHead();
  ~StanzaHead();
  StanzaHead(const StanzaHead&) = delete;
  StanzaHead& operator=(const StanzaHead&) = delete;

  // Reads `text`; false (the head then holds nothing of use) when it is not an acceptable
  // document. `watched` (at most kMaxWatched names) are looked for among the root's children.
  bool Read(std::string_view text, std::initializer_list<const QName*> watched);

  bool RootIs(const QName& name) const;
  const std::string& Type() const { return type_; }
  const std::string& Id() const { return id_; }
  const std::string& From() const { return from_; }
  // Whether a child element of the root has the watched name at `index` of Read's list.
  bool HasChild(size_t index) const { return index < kMaxWatched && (found_ >> index & 1u) != 0; }
  // When the latest Read began, for every sixteenth Read of this head (the epoch otherwise):
  // what handling a stanza costs its thread, sampled at the price of a clock read now and then.
  std::chrono::steady_clock::time_point ReadBegan() const { return readBegan_; }

  // A head from the pool, given back when the lease ends (the pool keeps a few). Any thread.
  class Borrowed {
   public:
    Borrowed();
    ~Borrowed();
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    StanzaHead& operator*() { return *head_; }
    StanzaHead* operator->() { return head_.get(); }

   private:
    std::unique_ptr<StanzaHead> head_;
  };

 private:
  friend class TreeBuilder;  // fills the head from the parser's handlers

  void Clear();

  std::string root_;  // Expat's expanded name: namespace, separator, local name
  std::string type_;
  std::string id_;
  std::string from_;
  const QName* watched_[kMaxWatched] = {};
  size_t watchedCount_ = 0;
  uint32_t found_ = 0;
  uint32_t reads_ = 0;
  std::chrono::steady_clock::time_point readBegan_;
  // The reading's own: made at the first Read.
  std::unique_ptr<StanzaStream> stream_;
  std::vector<unsigned char> textFlags_;
};

}  // namespace yxxml
