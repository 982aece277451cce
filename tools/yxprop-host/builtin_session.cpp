#include "tools/yxprop-host/builtin_session.h"

namespace yxhosttool {

std::string_view BuiltinSession() {
  return R"yxs(# The module's day, as the client lives it. Every command is followed by what it set off.
note Morning. The client starts and loads the property module, which registers its service
note "prop_interface" and subscribes to the host's events.
startup
expect result 0
expect channel.Create
expect core.RegisterService name=prop_interface
expect events.AddHandler kind=3

note The server of the day answers the advertisement and knowledge-base queries, each 40 ms
note after it was asked.
server answer yx:ad delay=40 inner <ad xmlns='yx:ad' id='winter'><img src='https://ads.example.com/winter.png'/><link>https://shop.example.com</link></ad>
server answer yx:kbs delay=40 inner <yx xmlns='yx:kbs'><faq>https://kb.example.com/faq</faq><howto>https://kb.example.com/howto</howto></yx>

note The server pushes the access-control document. The module saves it and refreshes its
note tree on a thread of its own; the refresh announces itself (125), and because the
note corporation serial "sn" is new (126), the module asks for request 23 and the knowledge base.
note The advertisement arrives as host event 130, the knowledge-base list as host event 127.
acl xml <yx>\
  <acl><interval_time>3600</interval_time><file_transfer>1</file_transfer><max_group>200</max_group></acl>\
  <corp><sn>20261222</sn><name>Example Corp</name></corp>\
</yx>
expect log line=yx:acl
expect log line="ACL Update..."
expect log line="ACL Update done"
expect core.FireEvent event=125
expect core.FireEvent event=126
expect channel.SendElementQuery element=ad xmlns=yx:ad attributes="{t=e,v=1.0.0}"
expect core.SendEvent event=130 param1~=winter
expect channel.SendKindQuery kind=23 type=get
expect channel.SendQuery xmlns=yx:kbs attributes="{cid=corp1,type=e}"
expect core.FireEvent event=127
expect 1 hostlib.ACLUpdateEventNotify

note Other modules read what the server said: the knowledge-base list and a few values.
GetPropNode addons/kbs
expect result 0
expect op.node.value name=faq value=https://kb.example.com/faq
GetAclValue interval_time
expect result 4
expect output 3600
GetAclValue max_group 3
expect result -1
expect op.GetAclValue buffer=untouched
GetCorpValue sn
expect output 20261222
GetCorpValue no_such_key
expect result -10

note Two hours later the "acl" values are older than their interval_time: the next read
note reloads them from the saved document first, and finds the same value.
clock +7200
GetAclValue file_transfer
expect output 1

note The chat window asks where to reach Bob. The server lists a web resource and his laptop;
note the module prefers the laptop and writes its details into the contact tree.
contact bob@example.com/laptop
server resources bob@example.com bob@example.com/yxweb_7 label=Browser \
  bob@example.com/laptop label=Laptop textA=online "textB=At my desk"
GetContactResource bob@example.com
expect result 0
expect output laptop
expect net.Send
expect data.SetInfo
expect data.SetTextB text="At my desk"
expect no data.FindNodeByJid jid~=yxweb

note A plug-in asks Carol's client for its version through an IQ task; the answer comes back
note to its listener on the module's worker thread.
CreateIQTask version
SetListener version
SetTo version carol@example.com/desk
SetQuery version get jabber:iq:version
expect listener.OnIQTaskEvent task=version code=0
Send version
expect result 0
expect channel.SendQuery to=carol@example.com/desk xmlns=jabber:iq:version
expect listener.OnIQTaskEvent task=version code=1
deliver 24 xml <iq xmlns='jabber:client' type='result' id='{id:version}' from='carol@example.com/desk'>\
<query xmlns='jabber:iq:version'><name>Desk Client</name><version>4.2</version></query></iq>
expect result 1
expect listener.OnIQTaskEvent task=version code=2 text~="Desk Client"
GetResult version
expect result 0
Finish version
expect result 0

note The file-transfer plug-in hands Alice's access token to the uploader and checks it later.
IssueAccessToken alice@example.com uploader
expect result 0
expect output-length 32
CheckAccessToken alice@example.com uploader
expect result 0
CheckAccessToken alice@example.com stranger
expect result -3

note Evening. The client shuts down; the module unsubscribes, unregisters and closes its channel.
shutdown
expect result 0
expect events.RemoveHandler
expect core.UnregisterService
expect channel.Destroy
)yxs";
}

}  // namespace yxhosttool
