-- Plays the organisation's server for the module's end-to-end tests: the access-control
-- document, the knowledge-base and advertisement queries, the resource lookup, the kind
-- requests and commands, and pushes that a test asks for. Everything it answers is configured
-- in the host's section of the configuration (see prosody.cfg.lua.in).
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local jid_prep = require "util.jid".prep;
local jid_split = require "util.jid".split;
local uuid = require "util.uuid".generate;

-- The organisation's own namespaces (the module's protocol) ...
local NS_KBS = "yx:kbs";
local NS_AD = "yx:ad";
local NS_BIND = "yx:bind";
-- ... and the ones this system names for what the host's channel does on its own.
local NS_ACL = "urn:yxprop:acl";
local NS_RESOURCES = "urn:yxprop:resources";
local NS_KIND = "urn:yxprop:kind";
local NS_SYNC = "urn:yxprop:sync";
local NS_CONTROL = "urn:yxprop:control";

local function read_file(path)
	if not path then return nil; end
	local file = io.open(path, "rb");
	if not file then
		module:log("error", "cannot read %s", path);
		return nil;
	end
	local text = file:read("*a");
	file:close();
	return text;
end

local acl_document = read_file(module:get_option_string("yxorg_acl_file"));
local acl_push_document = read_file(module:get_option_string("yxorg_acl_push_file")) or acl_document;
local kbs = module:get_option("yxorg_kbs", {});
local ad_text = module:get_option_string("yxorg_ad", "");
local sync_text = module:get_option_string("yxorg_sync", "");

-- Hooks one payload both as addressed to the user's own account (no 'to') and to the domain.
local function on_iq(kind, ns, name, handler)
	module:hook("iq-" .. kind .. "/self/" .. ns .. ":" .. name, handler);
	module:hook("iq-" .. kind .. "/host/" .. ns .. ":" .. name, handler);
end

on_iq("get", NS_ACL, "acl", function(event)
	local reply = st.reply(event.stanza):tag("acl", { xmlns = NS_ACL });
	if acl_document then reply:text(acl_document); end
	event.origin.send(reply);
	return true;
end);

on_iq("get", NS_KBS, "query", function(event)
	local reply = st.reply(event.stanza):tag("yx", { xmlns = NS_KBS });
	for _, entry in ipairs(kbs) do
		reply:text_tag(entry[1], entry[2] or "");
	end
	event.origin.send(reply);
	return true;
end);

on_iq("get", NS_AD, "ad", function(event)
	local asked = event.stanza.tags[1];
	local reply = st.reply(event.stanza)
		:tag("ad", { xmlns = NS_AD, t = asked.attr.t, v = asked.attr.v }):text(ad_text);
	event.origin.send(reply);
	return true;
end);

on_iq("get", NS_KIND, "request", function(event)
	event.origin.send(st.reply(event.stanza));
	return true;
end);

on_iq("set", NS_KIND, "command", function(event)
	event.origin.send(st.reply(event.stanza));
	return true;
end);

-- Every bound resource of the contact, from the server's own session table. The asked address is
-- prepared first, as the server's own tables are keyed ("Mallory@YX.Test" is mallory@yx.test).
on_iq("get", NS_RESOURCES, "query", function(event)
	local contact = jid_bare(jid_prep(event.stanza.tags[1].attr.jid or "") or "");
	local reply = st.reply(event.stanza):tag("query", { xmlns = NS_RESOURCES, jid = contact });
	local user, host = jid_split(contact or "");
	local bare = prosody.bare_sessions[contact or ""];
	if bare and host == module.host and user then
		for resource, session in pairs(bare.sessions) do
			local presence = session.presence;
			reply:tag("resource", {
				jid = session.full_jid or (contact .. "/" .. resource),
				label = presence and presence:get_child_text("status") or "",
				a = presence and presence:get_child_text("show") or "",
				b = presence and presence:get_child_text("priority") or "",
			}):up();
		end
	end
	event.origin.send(reply);
	return true;
end);

local function push(to, payload)
	module:send(st.iq({ type = "set", from = module.host, to = to, id = "yxpush-" .. uuid() })
		:add_child(payload));
end

-- Test control: a client asks for a push to itself (or to the full JID in 'to'), or for its
-- own connection to be cut as if the server went away.
on_iq("set", NS_CONTROL, "push", function(event)
	local asked = event.stanza.tags[1];
	local to = asked.attr.to or event.origin.full_jid;
	local what = asked.attr.what;
	local payload;
	if what == "ad" then
		payload = st.stanza("ad", { xmlns = NS_AD }):text(ad_text);
	elseif what == "bind-off" then
		payload = st.stanza("yx", { xmlns = NS_BIND, act = "off", msg = asked.attr.msg });
	elseif what == "sync" then
		payload = st.stanza("settings", { xmlns = NS_SYNC }):text(sync_text);
	elseif what == "acl" then
		payload = st.stanza("acl", { xmlns = NS_ACL }):text(acl_push_document or "");
	else
		event.origin.send(st.error_reply(event.stanza, "modify", "bad-request", "unknown push"));
		return true;
	end
	event.origin.send(st.reply(event.stanza));
	push(to, payload);
	return true;
end);

on_iq("set", NS_CONTROL, "drop", function(event)
	event.origin.send(st.reply(event.stanza));
	local conn = event.origin.conn;
	module:add_timer(0.05, function() conn:close(); end);
	return true;
end);

-- Test control: a query the server answers only after a while, so that a test can send
-- something else first.
on_iq("get", NS_CONTROL, "query", function(event)
	local origin, stanza = event.origin, event.stanza;
	module:add_timer(0.3, function()
		origin.send(st.reply(stanza):tag("query", { xmlns = NS_CONTROL }):text("late"));
	end);
	return true;
end);
