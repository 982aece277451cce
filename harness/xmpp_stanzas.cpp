/*
 * Builds the text of iq stanzas by plain string appending. StanzaFor picks the form from the
 * call's op, has Payload or KindPayload write the child element, and lets Iq wrap it; the
 * channel's own questions also go through Iq, while replies go through Reply. Texts taken from a
 * call are converted to UTF-8 first and escaped second. Element and attribute names are written as
 * they are, so names supplied by a call must pass IsXmlName. No state is kept between calls.
 */
#include "harness/xmpp_stanzas.h"

#include "platform/code_page.h"

namespace yxharness {

namespace {

std::string AnsiToUtf8(const std::string& text) {
  return yxplatform::WideToUtf8(yxplatform::AnsiToWide(text));
}

// Takes an unsigned char because a plain char may be signed, and a byte such as 0xC3 would then be
// negative and fail the 0x80 test.
bool NameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool NameChar(unsigned char c) {
  return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Writes its own leading space, so calls can follow an element name or one another directly. The
// value must already be UTF-8; the name is not checked here.
void Attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += EscapeXml(value);
  out += '"';
}

// An absent value writes nothing, but a present empty one still writes the attribute with an empty
// value.
void OptionalAttribute(std::string& out, std::string_view name,
                       const std::optional<std::string>& value, bool fromAnsi = true) {
  if (value) Attribute(out, name, fromAnsi ? AnsiToUtf8(*value) : *value);
}

// The comparison is exact, so "GET" is refused, as is an absent type.
bool IqType(const std::optional<std::string>& type) {
  return type && (*type == "get" || *type == "set" || *type == "result" || *type == "error");
}

// `<iq type=".." id=".." to="..">` + payload + `</iq>`; an empty `to` is left out.
std::string Iq(std::string_view type, std::string_view id, const std::optional<std::string>& to,
               std::string_view payload) {
  std::string out = "<iq";
  Attribute(out, "type", type);
  Attribute(out, "id", id);
  if (to && !to->empty()) Attribute(out, "to", AnsiToUtf8(*to));
  out += '>';
  out += payload;
  out += "</iq>";
  return out;
}

// `<element xmlns=".." k="v"...>` then `<key>value</key>` per entry of `children`.
std::optional<std::string> Payload(std::string_view element, std::string_view xmlns,
                                   const std::optional<StringMap>& attributes,
                                   const std::optional<StringMap>& children) {
  if (!IsXmlName(element)) return std::nullopt;
  std::string out = "<";
  out += element;
  Attribute(out, "xmlns", AnsiToUtf8(std::string(xmlns)));
  if (attributes) {
    for (const auto& [key, value] : *attributes) {
      // The namespace was already written from its own parameter; a second xmlns on the same
      // element would make the stanza malformed.
      if (!IsXmlName(key) || key == "xmlns") return std::nullopt;
      Attribute(out, key, AnsiToUtf8(value));
    }
  }
  // Absent and empty children both give a self-closed element.
  if (!children || children->empty()) return out + "/>";
  out += '>';
  for (const auto& [key, value] : *children) {
    if (!IsXmlName(key)) return std::nullopt;
    out += '<' + key + '>' + EscapeXml(AnsiToUtf8(value)) + "</" + key + '>';
  }
  out += "</";
  out += element;
  out += '>';
  return out;
}

// The two forms name their attributes differently: a command writes text1, text2 and text3 as a, c
// and b, and ignores text4; a request ignores text.
std::string KindPayload(const ChannelCall& call) {
  const bool command = call.op == ChannelOp::kSendKindCommand;
  std::string out = command ? "<command" : "<request";
  Attribute(out, "xmlns", kNsKind);
  Attribute(out, "kind", std::to_string(call.kind));
  if (command) {
    OptionalAttribute(out, "text", call.text);
    OptionalAttribute(out, "a", call.text1);
    // This text is UTF-8 already; converting it as ANSI would garble every non-ASCII character.
    OptionalAttribute(out, "c", call.text2, false);
    OptionalAttribute(out, "b", call.text3);
  } else {
    OptionalAttribute(out, "text1", call.text1);
    OptionalAttribute(out, "text2", call.text2);
    OptionalAttribute(out, "text3", call.text3);
    OptionalAttribute(out, "text4", call.text4);
  }
  return out + "/>";
}

}  // namespace

// Works in one pass over the input, so the ampersand of a reference just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters are all 0x80 or above,
// match no case and are copied intact.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool IsXmlName(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (name.empty() || !NameStart(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    if (!NameChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string QueryElementFor(std::string_view xmlns) {
  if (xmlns == "urn:xmpp:ping") return "ping";
  if (xmlns == "urn:xmpp:time") return "time";
  if (xmlns == "vcard-temp") return "vCard";
  return "query";
}

std::optional<std::string> StanzaFor(const ChannelCall& call, std::string_view id) {
  // Handled before the type check because a command needs no type: it goes out as "set".
  if (call.op == ChannelOp::kSendKindCommand) {
    return Iq("set", id, std::nullopt, KindPayload(call));
  }
  // The dereferences of call.type below rely on this check.
  if (!IqType(call.type)) return std::nullopt;
  // Kind queries use the fixed kNsKind namespace, so they are answered before the check that
  // demands one from the call.
  if (call.op == ChannelOp::kSendKindQuery) {
    return Iq(*call.type, id, std::nullopt, KindPayload(call));
  }
  if (!call.xmlns || call.xmlns->empty()) return std::nullopt;
  std::optional<std::string> payload;
  if (call.op == ChannelOp::kSendElementQuery) {
    if (!call.element) return std::nullopt;
    payload = Payload(*call.element, *call.xmlns, call.attributes, std::nullopt);
  } else {
    // Any op not handled above ends here, with the element name derived from the namespace and
    // call.extra written as child elements.
    payload = Payload(QueryElementFor(*call.xmlns), *call.xmlns, call.attributes, call.extra);
  }
  if (!payload) return std::nullopt;
  return Iq(*call.type, id, call.to, *payload);
}

std::string AclQueryStanza(std::string_view id) {
  return Iq("get", id, std::nullopt, "<acl xmlns=\"" + std::string(kNsAcl) + "\"/>");
}

// The contact goes into the payload's jid attribute, not into the iq's recipient, which is left
// out.
std::string ResourceQueryStanza(std::string_view id, std::string_view contactUtf8) {
  std::string payload = "<query";
  Attribute(payload, "xmlns", kNsResources);
  Attribute(payload, "jid", contactUtf8);
  payload += "/>";
  return Iq("get", id, std::nullopt, payload);
}

namespace {

// Unlike Iq, takes `to` as UTF-8 and writes it without conversion, and closes the iq itself when
// the payload is empty.
std::string Reply(std::string_view type, std::string_view id, std::string_view to,
                  std::string_view payload) {
  std::string out = "<iq";
  Attribute(out, "type", type);
  Attribute(out, "id", id);
  if (!to.empty()) Attribute(out, "to", to);
  if (payload.empty()) return out + "/>";
  return out + ">" + std::string(payload) + "</iq>";
}

}  // namespace

std::string ResultReply(std::string_view id, std::string_view to) {
  return Reply("result", id, to, "");
}

std::string ServiceUnavailableReply(std::string_view id, std::string_view to) {
  return Reply("error", id, to,
               "<error type=\"cancel\"><service-unavailable xmlns=\"" + std::string(kNsStanzas) +
                   "\"/></error>");
}

// Shaped like a stanza received rather than sent: it carries `from` instead of `to`, and the
// client namespace on the iq.
std::string ConnectionLostAnswer(std::string_view id, std::string_view from) {
  std::string out = "<iq xmlns=\"jabber:client\"";
  Attribute(out, "type", "error");
  Attribute(out, "id", id);
  if (!from.empty()) Attribute(out, "from", from);
  const std::string ns(kNsStanzas);
  out += "><error type=\"wait\"><remote-server-timeout xmlns=\"" + ns + "\"/><text xmlns=\"" +
         ns + "\">connection to the server lost</text></error></iq>";
  return out;
}

std::string WithClientNamespace(std::string text) {
  if (text.rfind("<iq", 0) != 0) return text;
  const size_t tagEnd = text.find('>');
  // Attribute values are written with '>' escaped, so the first '>' ends the start tag.
  if (text.substr(0, tagEnd).find(" xmlns=") != std::string::npos) return text;
  // Offset 3 is just past the opening bracket and "iq", so the namespace lands before any other
  // attribute.
  text.insert(3, " xmlns=\"jabber:client\"");
  return text;
}

}  // namespace yxharness
