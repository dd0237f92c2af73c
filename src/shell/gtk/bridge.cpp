/*
 * Turns calls and answers between a page and the shell into text and back, and rules on the URLs a
 * window may load. The injected script posts each call as a JSON object with the invoke key and an
 * id; the C++ side parses it, checks the key and hands back a call or a refusal. Answers, channel
 * messages and events become small JSON objects whose "t" field picks the page function that
 * handles them, and they travel joined into one array. The C++ functions keep no state between
 * calls: pending promises, channels and listeners live in the script's closure, matched by id.
 */
#include "shell/gtk/bridge.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_write.h"
#include "shell/gtk/acl.h"

namespace shell::gtk {

namespace {

// The page side of the bridge. It captures what it needs before any page script runs, keeps the
// invoke key in its closure and installs two read-only globals: the API and the delivery entry
// the shell calls with a batch (a JSON text passed as an argument, never as code).
constexpr std::string_view BRIDGE_JS = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'vantor:' || location.host !== 'localhost') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorIpc;
  if (!handler) return;
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const fetchBody = window.fetch.bind(window);
  const arrayBuffer = Function.prototype.call.bind(Response.prototype.arrayBuffer);
  const random31 = () => crypto.getRandomValues(new Uint32Array(1))[0] >>> 1;

  // Ids start at random points so an answer meant for an earlier page can never match.
  let nextCall = random31();
  let nextChannel = random31();
  let nextListener = 1;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  class Channel {
    constructor(onmessage) {
      nextChannel = (nextChannel + 1) >>> 0;
      this.id = nextChannel;
      this.onmessage = onmessage || null;
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const msg = { key: KEY, id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        msg.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        msg.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        msg.args = args === undefined ? {} : args;
      }
      const headers = options && options.headers;
      if (headers) {
        const entries = typeof headers.entries === 'function' && !Array.isArray(headers) ? Array.from(headers.entries()) : Object.entries(headers);
        msg.headers = entries.map(([k, v]) => [String(k), String(v)]);
      }
      let text;
      try { text = stringify(msg); } catch (e) { reject(e); return; }
      pending.set(id, { resolve, reject, cmd: msg.cmd });
      let replied;
      try { replied = post(text); } catch (e) { pending.delete(id); reject(e); return; }
      // The reply carries the answer and whatever the shell sent before it, in order.
      replied.then(deliver, (e) => {
        if (pending.delete(id)) reject(e && e.message ? e.message : String(e));
      });
    });
  }

  function addListener(event, handler, options, once) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
    const id = nextListener++;
    const name = String(event);
    const target = options && options.target != null ? String(options.target) : null;
    const unlisten = () => {
      if (listeners.delete(id)) invoke('plugin:event|unlisten', { event: name, id }).catch(() => {});
    };
    listeners.set(id, { event: name, handler, target, once, unlisten });
    return invoke('plugin:event|listen', { event: name, target, id }).then(
      () => unlisten,
      (e) => { listeners.delete(id); throw e; });
  }

  const api = Object.freeze({
    label: LABEL,
    Channel,
    invoke,
    listen: (event, handler, options) => addListener(event, handler, options, false),
    once: (event, handler, options) => addListener(event, handler, options, true),
    emit: (event, payload) => invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }),
    emitTo: (label, event, payload) =>
      invoke('plugin:event|emit_to', { target: String(label), event: String(event), payload: payload === undefined ? null : payload }),
  });

  function answer(m) {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.k === 'bytes') {
      // The body waits in the shell under the name the answer gives, to be fetched once.
      const failed = () => p.reject('invalid answer to ' + p.cmd);
      if (typeof m.r !== 'string' || !m.r) { failed(); return; }
      fetchBody(@RAW_ANSWER_PATH@ + m.r, { cache: 'no-store' })
        .then((r) => (r.ok ? arrayBuffer(r) : Promise.reject()))
        .then(p.resolve, failed);
      return;
    }
    let value;
    try { value = parse(m.b); } catch (e) { p.reject('invalid answer to ' + p.cmd); return; }
    if (m.k === 'error') p.reject(value); else p.resolve(value);
  }
  function channel(m) {
    const c = channels.get(m.i);
    if (c && typeof c.onmessage === 'function') c.onmessage(m.b);
  }
  function event(m) {
    for (const [id, l] of listeners) {
      if (l.event !== m.e) continue;
      if (l.target !== null && m.to !== null && l.target !== m.to) continue;
      if (l.once) l.unlisten();
      try {
        l.handler({ event: m.e, id, payload: m.b, source: m.s, target: m.to });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }
  function deliver(batch) {
    for (const m of parse(batch)) {
      try {
        if (m.t === 'a') answer(m);
        else if (m.t === 'c') channel(m);
        else if (m.t === 'e') event(m);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  defineProperty(window, '__VANTOR__', { value: api });
  defineProperty(window, '__VANTOR_DELIVER__', { value: deliver });
})();
)JS";

// `from` must not be empty: an empty string is found at every position, so the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool has_prefix(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, so "vant" against "vantor" compares unequal instead
  // of reading past the end.
  return text.substr(0, prefix.size()) == prefix;
}

// The scheme of an absolute URL ("http" of "http://x"), or empty when `url` has none.
std::string_view url_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(url[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    char c = url[i];
    // A character no scheme may hold means the colon belongs to a path, query or fragment:
    // "index.html#a:b" stops at "#" and counts as having no scheme.
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return url.substr(0, colon);
}

bool http_or_https(std::string_view uri) { return has_prefix(uri, "http://") || has_prefix(uri, "https://"); }

}  // namespace

bool is_own_uri(std::string_view uri) {
  if (!has_prefix(uri, OWN_ORIGIN)) return false;
  std::string_view rest = uri.substr(OWN_ORIGIN.size());
  return rest.empty() || rest[0] == '/';
}

base::Result<std::string> resolve_window_url(std::string_view url) {
  std::string_view scheme = url_scheme(url);
  if (scheme.empty()) {
    // "//host/x" has no scheme, yet a URL of that form names a host. It has to be turned away
    // before slashes are stripped, or it would pass as the path "host/x" of our own origin.
    if (has_prefix(url, "//")) return base::failf("unsupported window URL: {}", url);
    while (!url.empty() && url[0] == '/') url.remove_prefix(1);
    return fmt::format("{}/{}", OWN_ORIGIN, url);
  }
  if (is_own_uri(url) || http_or_https(url)) return std::string(url);
  return base::failf("unsupported window URL: {}", url);
}

// The label is filled in last, so a label that contained "@KEY@" would stay plain text and never
// receive the invoke key. A new placeholder whose value comes from outside should keep to that
// order.
std::string bridge_script(std::string_view key, std::string_view label) {
  std::string js =
      replace_all(std::string(BRIDGE_JS), "@RAW_ANSWER_PATH@", base::compact_json(RAW_ANSWER_PATH));
  js = replace_all(std::move(js), "@KEY@", base::compact_json(key));
  return replace_all(std::move(js), "@LABEL@", base::compact_json(label));
}

// The checks run in a fixed order: key first, then id, then the rest. Refusals up to the id carry
// none, so the page gets no answer to them; later ones go through `fail`, which attaches the id so
// that the page's promise can be rejected.
std::expected<BridgeCall, BridgeRefusal> parse_bridge_message(std::string_view text, std::string_view key) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(BridgeRefusal{"not a call message", {}});
  const auto& msg = *parsed;
  auto sent_key = msg.find("key");
  if (sent_key == msg.end() || !sent_key->is_string()) {
    return std::unexpected(BridgeRefusal{"no invoke key", {}});
  }
  // Lengths are public, so only the bytes are compared without an early exit.
  const auto& k = sent_key->get_ref<const std::string&>();
  // Bits are only ever added to `diff`, so one difference cannot be undone by later equal bytes.
  // For "abc" against "abd" the last step gives 0x63 ^ 0x64 = 0x07, which is refused. Unequal
  // lengths start at 1 and are refused whatever the shared bytes are.
  unsigned char diff = k.size() == key.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::min(k.size(), key.size()); ++i) diff |= k[i] ^ key[i];
  if (diff != 0) return std::unexpected(BridgeRefusal{"wrong invoke key", {}});

  auto id = base::req_u64(msg, "id");
  if (!id) return std::unexpected(BridgeRefusal{"call without an id", {}});
  BridgeCall call;
  call.id = *id;
  // Reads `call.id` when it is called, so it may be used only after the id has been stored.
  auto fail = [&](std::string reason) { return std::unexpected(BridgeRefusal{std::move(reason), call.id}); };

  auto cmd = base::req_text(msg, "cmd");
  if (!cmd) return fail(fmt::format("invalid IPC call: cmd: {}", cmd.error().message));
  call.command = std::move(*cmd);

  auto bytes = msg.find("bytes");
  auto args = msg.find("args");
  // One payload per call: with both present there would be no rule for which one wins.
  if (bytes != msg.end() && args != msg.end()) return fail("invalid IPC call: both args and bytes");
  if (bytes != msg.end()) {
    if (!bytes->is_string())
      return fail("invalid IPC call: bytes: " + base::json_invalid_type(*bytes, "a string").message);
    auto raw = base::base64_decode(bytes->get_ref<const std::string&>());
    if (!raw) return fail("invalid IPC call: bytes: " + raw.error().message);
    call.payload = std::move(*raw);
  } else if (args != msg.end()) {
    call.payload = std::move(*args);
    constexpr std::string_view ARGS = "/args/";
    // The scan needs the original text, because the parsed object holds a single value for each
    // key and no longer shows that a key came twice.
    for (auto& pointer : base::repeated_key_pointers(text)) {
      // Cutting one character less than the prefix keeps the leading slash: "/args/a/b" becomes
      // "/a/b", a valid pointer into the args themselves. Repeats outside "args" are left out.
      if (pointer.starts_with(ARGS)) call.repeated_keys.push_back(pointer.substr(ARGS.size() - 1));
    }
  } else {
    // A call with neither field counts as one with empty arguments, just as the script sends {}
    // for undefined args.
    call.payload = nlohmann::json::object();
  }

  // A null "headers" is treated like a missing one.
  if (auto headers = msg.find("headers"); headers != msg.end() && !headers->is_null()) {
    if (!headers->is_array())
      return fail("invalid IPC call: headers: " + base::json_invalid_type(*headers, "a sequence").message);
    for (const auto& h : *headers) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
        return fail("invalid IPC call: headers: each header is a pair of strings");
      }
      // Pairs are appended as they come, so order and repeated names survive; nothing is merged
      // here.
      call.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  return call;
}

// For a raw answer the caller must pass a non-empty `raw_name` under which the body can be
// fetched; the script rejects the call when the name is empty.
std::string answer_message(std::uint64_t id, const IpcAnswer& answer, std::string_view raw_name) {
  if (answer.kind == IpcAnswer::Kind::bytes) {
    return fmt::format(R"({{"t":"a","id":{},"k":"bytes","r":{}}})", id, base::compact_json(raw_name));
  }
  // Whatever is neither bytes nor json goes out as "error". Its body must be JSON text too, since
  // the page parses it before rejecting with the value.
  std::string_view kind = answer.kind == IpcAnswer::Kind::json ? "json" : "error";
  // The body travels as a string: the page parses it, so a malformed answer fails that one call.
  return fmt::format(R"({{"t":"a","id":{},"k":"{}","b":{}}})", id, kind, base::compact_json(answer.body));
}

// The message text is inserted unquoted, so it must be exactly one valid JSON value: channel 7
// with [1] gives {"t":"c","i":7,"b":[1]}. The page parses a batch as a whole, so empty or
// malformed text here would lose every message sent along with it.
std::string channel_message(std::uint32_t channel_id, std::string_view json_text_of_message) {
  return fmt::format(R"({{"t":"c","i":{},"b":{}}})", channel_id, json_text_of_message);
}

// `payload_json` goes in as it is, under the same rule as a channel message; the name and labels
// are quoted here.
std::string event_message(std::string_view event, std::string_view payload_json,
                          const std::optional<std::string>& source,
                          const std::optional<std::string>& target) {
  auto opt = [](const std::optional<std::string>& s) {
    // No label becomes null, which differs from an empty label: a null "to" passes every
    // listener's target filter, while a string must equal the target a listener asked for.
    return s ? base::compact_json(*s) : std::string("null");
  };
  return fmt::format(R"({{"t":"e","e":{},"s":{},"to":{},"b":{}}})", base::compact_json(event), opt(source),
                     opt(target), payload_json);
}

std::string batch_text(const std::vector<std::string>& messages) {
  // Two bytes for the brackets and one per message for a comma, one more than needed: messages of
  // 10 and 20 bytes reserve 34 and use 33.
  std::size_t size = 2;
  for (const auto& m : messages) size += m.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The comma goes before each message but the first, so an empty list gives "[]", which the
    // page walks without doing anything.
    if (i) out += ',';
    out += messages[i];
  }
  out += ']';
  return out;
}

NavigationVerdict navigation_action_verdict(std::string_view uri) {
  // This has to come before the opener check: the opener's scope covers http and https as well, so
  // asking it first would send a frame's web content to the default application.
  if (is_own_uri(uri) || http_or_https(uri)) return NavigationVerdict::allow;
  if (has_prefix(uri, "about:blank") || has_prefix(uri, "about:srcdoc") || has_prefix(uri, "blob:")) {
    return NavigationVerdict::allow;
  }
  // False leaves out the sms pattern, which belongs to one command entry and not to links followed
  // in a page.
  if (opener_url_allowed(uri, false)) return NavigationVerdict::open_external;
  return NavigationVerdict::refuse;
}

NavigationVerdict main_frame_response_verdict(std::string_view uri) {
  // Narrower than the check on the navigation itself: http(s), blank and blob documents that
  // passed there do not pass here as the main document.
  if (is_own_uri(uri)) return NavigationVerdict::allow;
  return opener_url_allowed(uri, false) ? NavigationVerdict::open_external : NavigationVerdict::refuse;
}

NavigationVerdict new_window_verdict(std::string_view uri) {
  // Our own pages are refused before the opener is asked, and neither outcome below is `allow`.
  if (is_own_uri(uri)) return NavigationVerdict::refuse;
  return opener_url_allowed(uri, false) ? NavigationVerdict::open_external : NavigationVerdict::refuse;
}

bool valid_label(std::string_view label) {
  // The empty case needs its own test, since all_of is true for an empty range.
  if (label.empty() || label.size() > 128) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    // Explicit ranges keep the result independent of the locale, and each byte of a non-ASCII
    // character fails: "panel-1" passes, "panel 1" does not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace shell::gtk
