// The body of OnQueryInfo: routes every result of the query channel by its type. Resource lists
// go to the resource lookup, the ACL document to the store and a refresh thread, a settings
// change to the host as event 713; of IQ answers (24) and sets (25) only the head is read (the
// root's attributes and its children's names) and they are either stored as the knowledge-base
// list (event 127), announced as an advertisement (130) or a sign-off (111) (these branches
// build the stanza's tree), or offered to the task manager.
//
// Runs on the channel's thread for every IQ the client receives. It keeps no state and takes no
// lock of its own (the store holds its lock while it puts the knowledge-base list in), and calls
// the host with no lock held. A knowledge-base answer the store puts off (a list it would replace
// may still be read, and no retired tree's place is free) is announced only once it is stored:
// by a thread of knowledgeBaseThreads_ that waits for the place, or, when no thread can be had,
// by the first result that arrives once a place is free; the channel's thread never waits.
// The advertisement, bind and knowledge-base branches take a stanza only from the user's own
// account or server (PushSenderFits); from anyone else it is an ordinary answer.
#include "plugin/yx_prop.h"

#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_events.h"
#include "host/markup.h"
#include "host/pre_setting_loader.h"
#include "host/result_codes.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"
#include "host/yx_property.h"
#include "platform/code_page.h"
#include "plugin/boundary_guard.h"
#include "plugin/module_state.h"
#include "requests/push_sender.h"
#include "xml/stanza_head.h"
#include "xml/xml_element.h"
#include "xml/xml_names.h"

namespace {

const yxxml::QName& KnowledgeBaseName() {
  static const yxxml::QName name("yx:kbs", "yx");
  return name;
}
const yxxml::QName& AdvertisementName() {
  static const yxxml::QName name("yx:ad", "ad");
  return name;
}
const yxxml::QName& BindName() {
  static const yxxml::QName name("yx:bind", "yx");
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

// Whether the stanza's sender may push to the client. The host is asked for the user's id only
// when there is a sender to compare.
bool FromUserOrServer(const std::string& from, const CYXProp& service) {
  if (from.empty()) return true;
  std::u16string me;
  service.SignedInUser(&me);
  return PushSenderFits(from, yxplatform::WideToUtf8(me));
}

std::u16string Wide(const std::string& utf8) {
  std::u16string wide;
  CStrConv::utf8_2_unicode(wide, utf8.c_str());
  return wide;
}

using Entries = CYXAclStore::Entries;

// Every child element of the knowledge-base element, in document order: its local name (the
// namespace does not count) and its text when that is its only child, else the empty text.
Entries KnowledgeBaseEntries(const yxxml::XmlElement& list) {
  Entries entries;
  for (const yxxml::XmlElement* entry = list.FirstElement(); entry != nullptr;
       entry = entry->NextElement()) {
    entries.emplace_back(Wide(entry->Name().LocalPart()), Wide(entry->BodyText()));
  }
  return entries;
}

void FireKnowledgeBaseStored() {
  if (IAPP_interface::IAppCore* core = HostCore()) core->FireEvent(kEventKnowledgeBase, 0, 0, 0);
}

using ListResult = CYXAclStore::ListResult;
// What a run of knowledgeBaseThreads_ returns when nothing is left for it to do.
constexpr RefreshThreads::Clock::duration kListDone = RefreshThreads::Clock::duration::zero();

// Event 130 with the element printed as UTF-8 XML, its namespace declaration included.
void SendAdvertisement(const yxxml::XmlElement& ad) {
  IAPP_interface::IAppCore* const core = HostCore();
  if (core == nullptr) return;
  const std::string text = ad.Str();
  core->SendEvent(kEventAdvertisement, reinterpret_cast<intptr_t>(text.c_str()), 0, 1);
}

// Event 111 for a bind push whose act is exactly "off", with its message (empty when missing).
void SendSignOffIfAsked(const yxxml::XmlElement& bind) {
  if (bind.Attr(ActName()) != "off") return;
  IAPP_interface::IAppCore* const core = HostCore();
  if (core == nullptr) return;
  const std::string& msg = bind.Attr(MsgName());
  const std::u16string text = msg.empty() ? std::u16string() : Wide(msg);
  core->SendEvent(kEventSignedOff, -1, reinterpret_cast<intptr_t>(text.c_str()), 1);
}

}  // namespace

int32_t CYXProp::OnQueryInfoBody(int32_t, const char* text, int32_t type, void* payload) {
  // A refresh put off on this thread (no refresh thread could be had, no place for the tree it
  // replaces) runs at the first result once its time has come, never by waiting for it.
  refreshThreads_.RunPutOffIfDue(/*mayRunHere=*/true);
  knowledgeBaseThreads_.RunPutOffIfDue(/*mayRunHere=*/true);
  switch (type) {
    case kResultResourceList: return OnResourceAnswer(text, payload);
    case kResultAclDocument: return OnAclDocument(payload);
    case kResultSyncSettings: return OnSyncSettings(payload);
    case kResultIqResult: return OnIqResult(payload);
    case kResultIqSet: return OnIqSet(payload);
    default: return 0;
  }
}

int32_t CYXProp::OnAclDocument(void* payload) {
  std::u16string text;
  CStrConv::utf8_2_unicode(text, static_cast<const char*>(payload));
  RVNFunction::WriteLogFormat(u"yx:acl");
  if (payload == nullptr) return 0;
  auto markup = std::make_unique<CMarkup>();
  if (!markup->SetDoc(text.c_str()) || !markup->FindElem(u"yx")) return 0;
  // The markup keeps the very text given to SetDoc: the saved document is the whole payload.
  // The refresh reads the tree from this markup, so the document is parsed once.
  aclStore_.SetXmlText(std::move(text), std::move(markup));
  StartAclUpdateThread();
  return 0;
}

int32_t CYXProp::OnSyncSettings(void* payload) {
  YXPreSettingLoader::ClearSyncSettings();
  // The very pointer the channel gave, unread: the host knows its format.
  if (IAPP_interface::IAppCore* core = HostCore()) {
    core->SendEvent(kEventSyncSettings, reinterpret_cast<intptr_t>(payload), 0, 1);
  }
  return 0;
}

// Routing reads only the stanza's head; the tree is built for the branches that read elements.
int32_t CYXProp::OnIqResult(void* payload) {
  const char* const answer = static_cast<const char*>(payload);
  try {
    yxxml::StanzaHead::Borrowed head;
    if (!ReadIqHead(*head, answer, yxxml::STR_RESULT, yxxml::STR_ERROR,
                    {&KnowledgeBaseName(), &AdvertisementName()})) {
      return kFailed;
    }
    const bool list = head->HasChild(0);
    const bool ad = !list && head->HasChild(1);
    if ((list || ad) && FromUserOrServer(head->From(), *this)) {
      const yxxml::XmlElement* child = nullptr;
      const std::unique_ptr<yxxml::XmlElement> iq =
          ParseWithChild(answer, list ? KnowledgeBaseName() : AdvertisementName(), &child);
      if (!iq) return kFailed;
      if (list) {
        if (aclStore_.AddKnowledgeBase(KnowledgeBaseEntries(*child)) == ListResult::kPutOff) {
          knowledgeBaseThreads_.Request(&CYXProp::KnowledgeBaseThreadProc, this);
        } else {
          FireKnowledgeBaseStored();
        }
      } else {
        SendAdvertisement(*child);
      }
      return kAnswerUsed;
    }
    return taskManager_.MatchAnswer(answer, *head) == kAnswerUsed ? kAnswerUsed : kFailed;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

RefreshThreads::Clock::duration CYXProp::KnowledgeBaseThreadProc(void* service) {
  if (service == nullptr) return kListDone;
  auto* self = static_cast<CYXProp*>(service);
  // What a receiver of the event throws ends here, not the thread (and the host's process).
  return GuardBoundary(kListDone, [self] {
    switch (self->aclStore_.ApplyPutOffKnowledgeBase()) {
      case ListResult::kStored:
        FireKnowledgeBaseStored();
        return kListDone;
      case ListResult::kPutOff:
        return self->aclStore_.PauseForAPlace();
      case ListResult::kNothingPutOff:
        break;
    }
    return kListDone;
  });
}

int32_t CYXProp::OnIqSet(void* payload) {
  const char* const stanza = static_cast<const char*>(payload);
  try {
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
      if ((!ad && !bind) || !FromUserOrServer(head->From(), *this)) return false;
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
    const bool matched = taskManager_.MatchAnswer(stanza, *head) == kAnswerUsed;
    return used || matched ? kAnswerUsed : kFailed;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}
