/*
 * Builds the text of a session script by putting an account's bare JID and domain into a fixed
 * template. The script goes through startup, requests, sign-out, sign-in and shutdown in that
 * order, and later checks depend on earlier steps: the second sign-in is expected to be session 2.
 * Nothing is run here; the caller gets the finished text.
 */
#include "tools/yxprop-host/server_session.h"

namespace yxhosttool {

namespace {

// Replaces from left to right and continues behind the inserted text, so a replacement that
// contains the search text is not expanded again. `from` must not be empty: an empty text is found
// at every position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string BuiltinServerSession(const std::string& jid) {
  // The text begins right behind the opening parenthesis, which makes the '#' line the script's
  // first and keeps line numbers in messages exact.
  std::string script = R"yxs(# The module's day against a real server: what it answers comes from the server itself.
note Morning. The client signs in to the server and loads the property module; once the module
note is started the channel goes online and asks the server for the access-control document.
startup
expect result 0
expect channel.Create
expect xmpp.SignedIn

note What the server answered to the ACL query: the organisation's document. A server without
note the organisation's service refuses the query; this line then says so, and the day's roads
note below are not taken.
wait xmpp.Acl
expect xmpp.Acl type=result

note The document takes both roads: the refresh announces itself (125) and the advertisement
note comes back as host event 130; the serial is new (126), so request 23 and the knowledge-base
note query go out, and the list is stored and announced as 127.
wait core.SendEvent event=130
wait core.FireEvent event=127
expect log line=yx:acl
expect core.FireEvent event=125
expect core.FireEvent event=126
expect channel.SendKindQuery kind=23 type=get

note Other modules read what the server said.
GetPropNode addons/kbs
expect result 0
GetCorpValue sn
expect result 3

note A plug-in asks the server for its software version through an IQ task.
CreateIQTask version
SetListener version
SetTo version @DOMAIN@
SetQuery version get jabber:iq:version
Send version
expect result 0
wait listener version 2
GetResult version
expect result 0
Finish version

note Where is the user's own account signed in? The server lists this very client.
GetContactResource @JID@
expect result 0

note At noon the user signs out: the session ends, the host tells the module, which empties its
note store, and requests are refused until the user is back.
signout
expect xmpp.SignedOut
expect events.Deliver event=101 param1=6
GetCorpValue sn
expect result -10
QueryKnowledgeBase
expect result -1

note The user signs in again: a new session, a sign-in for the module, and the server's document
note takes both roads once more.
signin
expect xmpp.SignedIn session=2
expect events.Deliver event=101 param1=4
wait core.FireEvent event=127
GetCorpValue sn
expect result 3

note Evening. The client shuts down; the channel signs out.
shutdown
expect result 0
expect channel.Destroy
)yxs";
  const size_t at = jid.find('@');
  // Cuts the resource: "user@host/desk" becomes "user@host", and a JID without a slash stays
  // whole.
  const std::string bare = jid.substr(0, jid.find('/'));
  // For "user@host" this is "host". A JID without '@' is taken as a domain itself.
  ReplaceAll(script, "@DOMAIN@", at == std::string::npos ? bare : bare.substr(at + 1));
  ReplaceAll(script, "@JID@", bare);
  return script;
}

}  // namespace yxhosttool
