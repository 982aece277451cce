// OnQueryInfo with result type 3: a ResourceAnswer whose count, items, links and fields all come
// from the fuzzer's bytes. Chains of any length, chains that come back to an earlier item,
// fields filled to their last byte without a terminator, a null payload and a null text.
//
// Every item is a heap block of its own, so reading past an item's last field shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "host/resource_answer.h"

namespace {

constexpr size_t kMaxItems = 300;

// Fills `field` from the input: a length byte, then that many bytes; 0xFF fills the whole field
// with the input's bytes (padded with 'a') and leaves no terminator.
template <size_t N>
void FillField(yxfuzz::ByteReader& in, char (&field)[N]) {
  std::memset(field, 0, N);
  const uint8_t length = in.Byte();
  if (length == 0xFF) {
    std::memset(field, 'a', N);
    const std::string_view bytes = in.Bytes(N);
    std::memcpy(field, bytes.data(), bytes.size());
    return;
  }
  const std::string_view bytes = in.Bytes(length < N ? length : N - 1);
  std::memcpy(field, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yxfuzz::ByteReader in(data, size);
  const uint8_t flags = in.Byte();
  ResourceAnswer answer{};
  answer.count = static_cast<int32_t>(in.Word());
  // With flag 0x10, a long chain of copies of the first item.
  const size_t itemCount = (flags & 0x10) != 0 ? kMaxItems : in.Byte() % 17;

  std::vector<std::unique_ptr<ResourceAnswerItem>> items;
  for (size_t i = 0; i < itemCount; ++i) {
    auto item = std::make_unique<ResourceAnswerItem>();
    if ((flags & 0x10) != 0 && i > 0) {
      std::memcpy(item.get(), items[0].get(), sizeof(ResourceAnswerItem));
    } else {
      FillField(in, item->jid);
      FillField(in, item->label);
      FillField(in, item->textA);
      FillField(in, item->textB);
    }
    items.push_back(std::move(item));
  }
  for (size_t i = 0; i < itemCount; ++i) {
    items[i]->next = i + 1 < itemCount ? items[i + 1].get() : nullptr;
  }
  // Links: a byte per redirected item, pointing its `next` at any item (cycles included).
  if ((flags & 0x20) != 0 && itemCount > 0) {
    const uint8_t redirected = in.Byte() % 4;
    for (uint8_t r = 0; r < redirected; ++r) {
      const size_t from = in.Byte() % itemCount;
      const size_t to = in.Byte() % itemCount;
      items[from]->next = items[to].get();
    }
  }
  answer.first = itemCount > 0 && (flags & 0x40) == 0 ? items[0].get() : nullptr;

  std::string jid(in.Rest());
  const char* text = (flags & 0x01) != 0 ? nullptr : jid.c_str();
  void* payload = (flags & 0x02) != 0 ? nullptr : &answer;

  yxfuzz::FuzzService fuzz;
  if (fuzz.Service().OnQueryInfo(0, text, 3, payload) != 0) __builtin_trap();
  // A second answer for the same contact appends to the record made by the first.
  if ((flags & 0x04) != 0 && fuzz.Service().OnQueryInfo(0, text, 3, payload) != 0) {
    __builtin_trap();
  }
  return 0;
}
