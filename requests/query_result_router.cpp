#include "requests/query_result_router.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/boundary_guard.h"
#include "host/contract_names.h"
#include "host/host_events.h"
#include "host/markup.h"
#include "host/pre_setting_loader.h"
#include "host/query_info_event.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"
#include "platform/code_page.h"
#include "requests/push_sender.h"
#include "xml/stanza_head.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace yxprop {
namespace {

const yxxml::QName& KnowledgeBaseName() {
  static const yxxml::QName name(kKnowledgeBaseNamespace, kKnowledgeBaseElement);
  return name;
}
const yxxml::QName& AdvertisementName() {
  static const yxxml::QName name(kAdvertisementNamespace, kAdvertisementElement);
  return name;
}
const yxxml::QName& BindName() {
  static const yxxml::QName name(kBindNamespace, kBindElement);
  return name;
}
const yxxml::QName& ActName() {
  static const yxxml::QName name("", "act");
  return name;
}
const yxxml::QName& MsgName() {
  static const yxxml::QName name("", "msg");
  return name;
}

// Reads the head of the payload of a type-24 or type-25 result, looking for `watched` among its
// children: true for an iq of jabber:client whose type is one of `first` and `second` (exact).
bool ReadIqHead(yxxml::StanzaHead& head, const char* payload, std::string_view first,
                std::string_view second, std::initializer_list<const yxxml::QName*> watched) {
  if (payload == nullptr) return false;
  if (!head.Read(payload, watched) || !head.RootIs(yxxml::QN_IQ)) return false;
  return head.Type() == first || head.Type() == second;
}

// The tree of a stanza whose head was read, with the child named `name` (which the head saw);
// null when memory ran out.
std::unique_ptr<yxxml::XmlElement> ParseWithChild(const char* payload, const yxxml::QName& name,
                                                  const yxxml::XmlElement** child) {
  std::unique_ptr<yxxml::XmlElement> iq = yxxml::XmlElement::Parse(payload);
  *child = iq ? iq->FirstNamed(name) : nullptr;
  return *child != nullptr ? std::move(iq) : nullptr;
}

std::u16string Wide(const std::string& utf8) {
  std::u16string wide;
  CStrConv::utf8_2_unicode(wide, utf8.c_str());
  return wide;
}

// Every child element of the knowledge-base element, in document order: its local name (the
// namespace does not count) and its text when that is its only child, else the empty text.
CYXAclStore::Entries KnowledgeBaseEntries(const yxxml::XmlElement& list) {
  CYXAclStore::Entries entries;
  for (const yxxml::XmlElement* entry = list.FirstElement(); entry != nullptr;
       entry = entry->NextElement()) {
    entries.emplace_back(Wide(entry->Name().LocalPart()), Wide(entry->BodyText()));
  }
  return entries;
}

}  // namespace

int32_t QueryResultRouter::Route(const char* text, int32_t type, void* payload) {
  // A refresh put off on this thread (no refresh thread could be had, no place for the tree it
  // replaces) runs at the first result once its time has come, never by waiting for it.
  routes_.refresh.RunPutOffIfDue(/*mayRunHere=*/true);
  switch (type) {
    case kResultResourceList: return routes_.resources.OnResourceAnswer(text, payload);
    case kResultAclDocument: return OnAclDocument(payload);
    case kResultSyncSettings: return OnSyncSettings(payload);
    case kResultIqResult: return OnIqResult(payload);
    case kResultIqSet: return OnIqSet(payload);
    default: return 0;
  }
}

int32_t QueryResultRouter::OnAclDocument(void* payload) {
  std::u16string text;
  CStrConv::utf8_2_unicode(text, static_cast<const char*>(payload));
  RVNFunction::WriteLogFormat(kAclRootName);
  if (payload == nullptr) return 0;
  auto markup = std::make_unique<CMarkup>();
  if (!markup->SetDoc(text.c_str()) || !markup->FindElem(u"yx")) return 0;
  // The markup keeps the very text given to SetDoc: the saved document is the whole payload.
  // The refresh reads the tree from this markup, so the document is parsed once.
  routes_.store.SetXmlText(std::move(text), std::move(markup));
  routes_.refresh.StartAclUpdateThread();
  return 0;
}

int32_t QueryResultRouter::OnSyncSettings(void* payload) {
  YXPreSettingLoader::ClearSyncSettings();
  // The very pointer the channel gave, unread: the host knows its format.
  routes_.host.Send(kEventSyncSettings, reinterpret_cast<intptr_t>(payload), 0);
  return 0;
}

// Routing reads only the stanza's head; the tree is built for the branches that read elements.
// What fails here (an allocation) is the guard's -1 at OnQueryInfo: the answer was not taken.
int32_t QueryResultRouter::OnIqResult(void* payload) {
  const char* const answer = static_cast<const char*>(payload);
  yxxml::StanzaHead::Borrowed head;
  if (!ReadIqHead(*head, answer, yxxml::STR_RESULT, yxxml::STR_ERROR,
                  {&KnowledgeBaseName(), &AdvertisementName()})) {
    return kFailed;
  }
  const bool list = head->HasChild(0);
  const bool ad = !list && head->HasChild(1);
  if ((list || ad) && FromUserOrServer(head->From())) {
    const yxxml::XmlElement* child = nullptr;
    const std::unique_ptr<yxxml::XmlElement> iq =
        ParseWithChild(answer, list ? KnowledgeBaseName() : AdvertisementName(), &child);
    if (!iq) return kFailed;
    if (list) {
      routes_.refresh.StoreKnowledgeBase(KnowledgeBaseEntries(*child));
    } else {
      SendAdvertisement(*child);
    }
    return kAnswerUsed;
  }
  return routes_.tasks.MatchAnswer(answer, *head) == kAnswerUsed ? kAnswerUsed : kFailed;
}

int32_t QueryResultRouter::OnIqSet(void* payload) {
  const char* const stanza = static_cast<const char*>(payload);
  yxxml::StanzaHead::Borrowed head;
  if (!ReadIqHead(*head, stanza, yxxml::STR_SET, yxxml::STR_SET,
                  {&AdvertisementName(), &BindName()})) {
    return kFailed;
  }
  // A push that fails half way (the sender check, the advertisement's text, the host's event)
  // does not keep the stanza from the tasks.
  const bool used = GuardBoundary(false, [&] {
    const bool ad = head->HasChild(0);
    const bool bind = !ad && head->HasChild(1);
    if ((!ad && !bind) || !FromUserOrServer(head->From())) return false;
    const yxxml::XmlElement* child = nullptr;
    const std::unique_ptr<yxxml::XmlElement> iq =
        ParseWithChild(stanza, ad ? AdvertisementName() : BindName(), &child);
    if (!iq) return false;
    if (ad) {
      SendAdvertisement(*child);
    } else {
      SendSignOffIfAsked(*child);
    }
    return true;
  });
  // A push is offered to the tasks as well, taken or not.
  const bool matched = routes_.tasks.MatchAnswer(stanza, *head) == kAnswerUsed;
  return used || matched ? kAnswerUsed : kFailed;
}

bool QueryResultRouter::FromUserOrServer(const std::string& from) const {
  if (from.empty()) return true;
  std::u16string me;
  routes_.user.SignedInUser(&me);
  return PushSenderFits(from, yxplatform::WideToUtf8(me));
}

void QueryResultRouter::SendAdvertisement(const yxxml::XmlElement& ad) const {
  if (routes_.host.Core() == nullptr) return;
  const std::string text = ad.Str();
  routes_.host.Send(kEventAdvertisement, reinterpret_cast<intptr_t>(text.c_str()), 0);
}

void QueryResultRouter::SendSignOffIfAsked(const yxxml::XmlElement& bind) const {
  if (bind.Attr(ActName()) != "off") return;
  if (routes_.host.Core() == nullptr) return;
  const std::string& msg = bind.Attr(MsgName());
  const std::u16string text = msg.empty() ? std::u16string() : Wide(msg);
  routes_.host.Send(kEventSignedOff, -1, reinterpret_cast<intptr_t>(text.c_str()));
}

}  // namespace yxprop
