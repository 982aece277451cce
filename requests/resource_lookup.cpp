#include "requests/resource_lookup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/contract_names.h"
#include "host/data_core.h"
#include "host/mr_tree.h"
#include "host/net_network.h"
#include "host/resource_answer.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"
#include "jid/jid_parts.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/random.h"

namespace yxprop {
namespace {

constexpr auto kLookupWait = std::chrono::milliseconds(3000);
constexpr int32_t kJidPartsKind = 6;

// Copies as much of `text` as fits into the `units` of `out`, leaving room for the terminator.
void CopyCut(char16_t* out, size_t units, std::u16string_view text) {
  const size_t length = std::min(text.size(), units - 1);
  std::copy_n(text.data(), length, out);
  out[length] = u'\0';
}

template <size_t N>
void CopyCut(char16_t (&field)[N], std::u16string_view text) {
  CopyCut(field, N, text);
}

// Writes `name` into a caller's resource buffer, cut to fit and terminated.
void CopyToCaller(char16_t* out, std::u16string_view name) {
  CopyCut(out, kResourceBufferUnits, name);
}

// A text field of an answer item, read up to its terminator but never past its width.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  return std::string_view(field, end ? static_cast<const char*>(end) - field : N);
}

// The texts of one answer item, converted.
struct ItemTexts {
  std::u16string fullJid;
  std::u16string label;
  std::u16string textA;
  std::u16string textB;
};

ItemTexts ReadItem(const ResourceAnswerItem& item) {
  ItemTexts texts;
  texts.fullJid = yxplatform::AnsiToWide(FieldText(item.jid));
  CStrConv::utf8_2_unicode(texts.label, std::string(FieldText(item.label)).c_str());
  texts.textA = yxplatform::AnsiToWide(FieldText(item.textA));
  texts.textB = yxplatform::AnsiToWide(FieldText(item.textB));
  return texts;
}

// The item where a cyclic `next` chain comes back to itself; null for a chain that ends.
// Floyd's walk: constant memory, a few reads of each item.
const ResourceAnswerItem* LoopStart(const ResourceAnswerItem* first) {
  const ResourceAnswerItem* slow = first;
  const ResourceAnswerItem* fast = first;
  while (fast != nullptr && fast->next != nullptr) {
    slow = slow->next;
    fast = fast->next->next;
    if (slow == fast) {
      slow = first;
      while (slow != fast) {
        slow = slow->next;
        fast = fast->next;
      }
      return slow;
    }
  }
  return nullptr;
}

// Writes one answered resource into its contact's node; any step that finds nothing ends it.
void WriteBack(const HostLink& host, const ItemTexts& texts) {
  IDataCore* dataCore = host.Find<IDataCore>(kDataCoreName);
  if (dataCore == nullptr) return;
  JidParts parts{};
  parts.kind = kJidPartsKind;
  SplitJid(texts.fullJid.c_str(), &parts);
  const ContactContext* hostContext = dataCore->GetContext();
  if (hostContext == nullptr) return;
  const ContactContext context = *hostContext;
  MirelUNIT::CMRTree* node = dataCore->FindNodeByJid(texts.fullJid.c_str(), &context);
  if (node == nullptr) node = dataCore->FindNodeBySplitJid(&parts, &context);
  if (node == nullptr) return;
  MirelUNIT::CMRAttribute* attribute = node->GetAttribute(1, nullptr);
  if (attribute == nullptr) return;
  ResourceInfo info{};
  CopyCut(info.fullJid, texts.fullJid);
  CopyCut(info.label, texts.label);
  attribute->SetInfo(&info);
  attribute->SetTextB(texts.textB.c_str());
  attribute->SetTextA(texts.textA.c_str());
}

// The request's sequence text: a pseudo-random 0..999 plus the tick count, as a signed 32-bit
// decimal. Unsigned arithmetic wraps where the host's does.
std::u16string SequenceText() {
  const uint32_t sum = static_cast<uint32_t>(yxplatform::Rand() % 1000) + yxplatform::TickCount();
  const std::string digits = std::to_string(static_cast<int32_t>(sum));
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

int32_t ResourceLookup::GetContactResource(const char16_t* jid, char16_t* out) {
  if (jid == nullptr || out == nullptr) return kFailed;
  // Any failure, an allocation's too, is the guard's -1 at the entry.
  std::u16string completed(jid);
  RVNFunction::FillFullUID(completed);
  if (completed.find(u'/') != std::u16string::npos &&
      RVNFunction::IsWebResource(completed.c_str()) == 0) {
    // The JID names a usable resource itself: nobody is asked.
    const std::u16string name = RVNFunction::GetUIDResource(completed.c_str());
    if (name.empty()) return kFailed;
    CopyToCaller(out, name);
    return 0;
  }
  char16_t found[kResourceBufferUnits] = {};
  const int32_t result = LookupResource(completed.c_str(), found);
  if (result >= 0 && found[0] != u'\0') {
    CopyToCaller(out, found);
    return 0;
  }
  if (result == kNotFound) {
    CopyToCaller(out, found);
    return kNotFound;
  }
  return kFailed;
}

int32_t ResourceLookup::LookupResource(const char16_t* jid, char16_t* out) {
  if (jid == nullptr || out == nullptr) return kFailed;
  INetNetwork* network = host_.Find<INetNetwork>(kNetworkName);
  if (network == nullptr) return kFailed;
  INetRequest* request = nullptr;
  network->CreateRequest(kNetRequestResourceLookup, &request);
  if (request == nullptr) return kFailed;

  ContactResourceMap::PendingLookup lookup =
      contactResources_.BeginLookup(RVNFunction::GetFullUIDWithOutRes(jid));
  if (!lookup.Joined()) return kFailed;

  const std::u16string sequence = SequenceText();
  request->SetTarget(jid);
  request->SetSequence(sequence.c_str());
  request->Prepare();
  request->Send();

  std::u16string name;
  const int32_t result = lookup.Await(std::chrono::steady_clock::now() + kLookupWait, &name);
  if (result == 0 || result == kNotFound) CopyToCaller(out, name);
  return result;
}

std::shared_ptr<ContactResources> ResourceLookup::FindOrCreateContact(const char16_t* jid) {
  return contactResources_.FindOrCreate(RVNFunction::GetFullUIDWithOutRes(jid), nullptr);
}

// Whatever fails on the way (an allocation, a lock) is the guard's 0 at OnQueryInfo: the answer
// is then published to nobody, and its waiter times out as for a lost answer.
int32_t ResourceLookup::OnResourceAnswer(const char* text, void* payload) {
  const std::u16string contact = yxplatform::AnsiToWide(yxplatform::NarrowView(text));
  std::shared_ptr<ContactResources> record = FindOrCreateContact(contact.c_str());
  if (!record) return 0;
  std::vector<std::u16string> names;
  const auto* answer = static_cast<const ResourceAnswer*>(payload);
  if (answer != nullptr && answer->count > 0) {
    const ResourceAnswerItem* loop = LoopStart(answer->first);
    bool loopEntered = false;
    for (const ResourceAnswerItem* item = answer->first; item != nullptr; item = item->next) {
      if (item == loop) {
        if (loopEntered) break;  // each item of a cyclic chain once
        loopEntered = true;
      }
      const ItemTexts texts = ReadItem(*item);
      const std::u16string name = ResourceNameOf(texts.fullJid);
      names.push_back(name);
      if (!ContactResources::IsWebName(name)) WriteBack(host_, texts);
    }
  }
  // Published whole, and only now: the waiter sees every name of this answer or none.
  contactResources_.Publish(record, names);
  return 0;
}

}  // namespace yxprop
