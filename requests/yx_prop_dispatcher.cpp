// (placeholder until the dispatcher lands) Routes the query channel's results by type.
#include "plugin/yx_prop.h"

#include <string>
#include <utility>

#include "host/markup.h"
#include "host/rvn_function.h"
#include "host/str_conv.h"

int32_t CYXProp::OnQueryInfo(int32_t, const char* text, int32_t type, void* payload) {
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
  CMarkup markup;
  if (!markup.SetDoc(text.c_str()) || !markup.FindElem(u"yx")) return 0;
  // The markup keeps the very text given to SetDoc: the saved document is the whole payload.
  aclStore_.SetXmlText(std::move(text));
  StartAclUpdateThread();
  return 0;
}
int32_t CYXProp::OnSyncSettings(void*) { return 0; }
int32_t CYXProp::OnIqResult(void*) { return -1; }
int32_t CYXProp::OnIqSet(void*) { return -1; }
