// How a linked query channel writes the module's sends as stanzas: each operation's shape, the
// well-known payload names, the second map as child elements, escaping, and the arguments that
// make no stanza (refused instead of sent malformed); the client namespace restored on what the
// XMPP library prints.
#include "harness/xmpp_stanzas.h"

#include "harness/xmpp_account.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using yxharness::ChannelCall;
using yxharness::ChannelOp;

// Checks the text StanzaFor makes of a recorded call, the namespace that WithClientNamespace puts
// into finished text, and the hosts and addresses accepted for signing in. The functions are
// called directly, with no channel or server running, and most tests are tables whose rows stand
// alone. Query builds the calls of the SendQuery kind, and the other operations fill a ChannelCall
// field by field. Stanzas are compared character by character, so the order of attributes counts
// as part of the result.
ChannelCall Query(std::optional<std::string> type, std::optional<std::string> xmlns,
                  StringMap attributes = {}, StringMap extra = {}) {
  ChannelCall call;
  call.op = ChannelOp::kSendQuery;
  call.type = std::move(type);
  call.xmlns = std::move(xmlns);
  call.attributes = std::move(attributes);
  call.extra = std::move(extra);
  return call;
}

TEST(XmppStanzasTest, EachOperationBecomesOneIq) {
  // The map may hold a "type" of its own: it goes on the payload element as "e", while the call's
  // type "get" goes on the iq around it.
  ChannelCall kbs = Query("get", "yx:kbs", {{"cid", "corp1"}, {"type", "e"}});
  ChannelCall version = Query("get", "jabber:iq:version");
  version.to = "bob@yx.test/desk";
  ChannelCall ping = Query("get", "urn:xmpp:ping");
  ping.to = "";
  ChannelCall withExtra = Query("set", "urn:x:y", {{"a", "1"}}, {{"k1", "v<1>"}, {"k2", ""}});
  ChannelCall ad;
  ad.op = ChannelOp::kSendElementQuery;
  ad.type = "get";
  ad.element = "ad";
  ad.xmlns = "yx:ad";
  ad.attributes = StringMap{{"t", "e"}, {"v", "1.0.0"}};
  ChannelCall kind23;
  kind23.op = ChannelOp::kSendKindQuery;
  kind23.kind = 23;
  kind23.type = "get";
  ChannelCall command;
  // A command sets no type and is written as a "set". Its three texts become the attributes a, c
  // and b, in that order.
  command.op = ChannelOp::kSendKindCommand;
  command.kind = 11;
  command.text1 = "a";
  command.text2 = "c & \"d\"";
  command.text3 = "b";
  ChannelCall withId = Query("result", "urn:x:y");
  withId.op = ChannelOp::kSendQueryWithId;
  // The id printed is the one passed to StanzaFor, so the row expects q1 and not this text.
  withId.id = "their-7";

  const struct {
    ChannelCall call;
    const char* stanza;
  } cases[] = {
      {kbs, "<iq type=\"get\" id=\"q1\"><query xmlns=\"yx:kbs\" cid=\"corp1\" type=\"e\"/></iq>"},
      {version,
       "<iq type=\"get\" id=\"q1\" to=\"bob@yx.test/desk\"><query xmlns=\"jabber:iq:version\"/></iq>"},
      {ping, "<iq type=\"get\" id=\"q1\"><ping xmlns=\"urn:xmpp:ping\"/></iq>"},
      {withExtra,
       "<iq type=\"set\" id=\"q1\"><query xmlns=\"urn:x:y\" a=\"1\"><k1>v&lt;1&gt;</k1><k2></k2>"
       "</query></iq>"},
      {ad, "<iq type=\"get\" id=\"q1\"><ad xmlns=\"yx:ad\" t=\"e\" v=\"1.0.0\"/></iq>"},
      {kind23, "<iq type=\"get\" id=\"q1\"><request xmlns=\"urn:yxprop:kind\" kind=\"23\"/></iq>"},
      {command,
       "<iq type=\"set\" id=\"q1\"><command xmlns=\"urn:yxprop:kind\" kind=\"11\" a=\"a\" "
       "c=\"c &amp; &quot;d&quot;\" b=\"b\"/></iq>"},
      {withId, "<iq type=\"result\" id=\"q1\"><query xmlns=\"urn:x:y\"/></iq>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    // Comparing optionals makes a refused call show up as an ordinary mismatch, where reading the
    // text of an empty result would be undefined.
    EXPECT_EQ(yxharness::StanzaFor(c.call, "q1"), std::optional<std::string>(c.stanza));
  }
}

TEST(XmppStanzasTest, ArgumentsThatMakeNoStanzaAreRefused) {
  ChannelCall noElement;
  noElement.op = ChannelOp::kSendElementQuery;
  noElement.type = "get";
  noElement.xmlns = "yx:ad";
  // The rows break one rule at a time, such as a missing type, one that IQs do not have, or a
  // space in a name. An attribute called xmlns would clash with the payload's own namespace, and a
  // child name can neither start with a digit nor contain a colon.
  const ChannelCall cases[] = {
      Query(std::nullopt, "yx:kbs"),
      Query("fetch", "yx:kbs"),
      Query("get", std::nullopt),
      Query("get", ""),
      Query("get", "urn:x", {{"bad name", "1"}}),
      Query("get", "urn:x", {{"xmlns", "other"}}),
      Query("get", "urn:x", {}, {{"1st", "v"}}),
      Query("get", "urn:x", {}, {{"a:b", "v"}}),
      noElement,
  };
  for (const ChannelCall& call : cases) {
    EXPECT_EQ(yxharness::StanzaFor(call, "q1"), std::nullopt);
  }
}

TEST(XmppStanzasTest, ClientNamespaceIsRestoredOnlyWhereItIsMissing) {
  EXPECT_EQ(yxharness::WithClientNamespace("<iq id=\"a\" type=\"result\"/>"),
            "<iq xmlns=\"jabber:client\" id=\"a\" type=\"result\"/>");
  // Two traps in one text: the > inside the quoted id does not end the tag, and the xmlns of the
  // inner element does not count as the iq's own.
  EXPECT_EQ(yxharness::WithClientNamespace("<iq type=\"set\" id=\"x>\"><q xmlns=\"u\"/></iq>"),
            "<iq xmlns=\"jabber:client\" type=\"set\" id=\"x>\"><q xmlns=\"u\"/></iq>");
  EXPECT_EQ(yxharness::WithClientNamespace("<iq xmlns=\"jabber:client\" id=\"a\"/>"),
            "<iq xmlns=\"jabber:client\" id=\"a\"/>");
}

// The password goes in plain text, so only loopback addresses are signed in to.
TEST(XmppAccountTest, OnlyLoopbackHostsAndWellFormedAddressesAreAccepted) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"}) {
    EXPECT_TRUE(yxharness::IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"10.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.5", "127..0.1",
                           "127.0.0.1x", "example.com", "", "128.0.0.1"}) {
    EXPECT_FALSE(yxharness::IsLoopbackHost(host)) << host;
  }
  const auto parsed = yxharness::ParseServerAddress("127.0.0.1:5222");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "127.0.0.1");
  EXPECT_EQ(parsed->port, 5222);
  // Ports run from 1 to 65535, so 0 and 65536 mark the two ends. The other rows lack the port or
  // the host, or have a letter among the digits.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":5222", "127.0.0.1:0", "127.0.0.1:65536",
                          "127.0.0.1:52x2"}) {
    EXPECT_FALSE(yxharness::ParseServerAddress(bad)) << bad;
  }
}

}  // namespace
