/*
 * Plays a small web console for a client's web view. A mint request trades a path for a numbered
 * sheet URL, and both that URL and the paths under /console/ lead to console_page, which builds
 * one HTML page from the request. The page's script then posts what it sees to /console/report and
 * asks /console/next for steps to carry out. The C++ side keeps no page state beyond the ticket
 * counter; the two script endpoints answer a bare 204.
 */
#include "fakes/fake_coordinator_console.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "fakes/fake_coordinator.h"

namespace fakes {
namespace {

// Works byte by byte, so a UTF-8 character becomes several escapes. The slash stays as it is: "/a
// b?c" becomes "/a%20b%3Fc". The unsigned type keeps std::isalnum defined for bytes above 127 and
// the hex at two digits.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Each input character is looked at once, so the ampersands of the escapes are not escaped again.
// Single quotes pass through, so an attribute filled from this must be in double quotes.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns the decoded value of the first pair with this key. An absent key and an empty value both
// give an empty string. For "/console/x?away=%2Fa+b" and "away" the result is "/a b".
std::string query_value(std::string_view target, std::string_view key) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  // The equals sign belongs to the prefix, so "away" does not match a pair such as "awayfrom=1".
  std::string prefix = fmt::format("{}=", key);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(prefix)) {
      std::string_view raw = pair.substr(prefix.size());
      std::string out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // An escape needs two hex digits inside the value; otherwise the percent sign is kept as
        // text, so "50%" stays "50%".
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
          // Skips the two digits; the loop's own step passes the percent sign.
          i += 2;
        } else {
          out += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return out;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// The next poll is set up once the last one has settled, failed or not, so polls do not pile up.
// An answer other than 200 means no step. The text must contain neither a closing parenthesis
// directly followed by a double quote, which would end the literal, nor a closing script tag,
// which would end the element it is put in.
constexpr std::string_view PAGE_SCRIPT = R"(
function report(kind, extra) {
  fetch("/console/report", {method: "POST", headers: {"content-type": "application/json"},
    body: JSON.stringify(Object.assign({kind: kind, href: location.href}, extra))});
}
var bridge = typeof window.__VANTOR__ !== "undefined" ||
  !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantor);
report("load", {bridge: bridge});
window.addEventListener("vantor:ui-drive-claim", function (e) { report("claim", {detail: e.detail}); });
try {
  if (window.webkit && window.webkit.messageHandlers) {
    for (var name in window.webkit.messageHandlers) {
      window.webkit.messageHandlers[name].postMessage("{}").then(function (a) { report("answer", {answer: String(a)}); });
    }
  }
} catch (e) {}
document.getElementById("open").onclick = function () { window.open("/console/popup"); };
// A test drives the page through scripted answers of GET /console/next (204 when none is queued):
// {"click": id}, {"go": url}, {"open": url}, {"forge": true} or {"ping": n}, each reported back.
function act(a) {
  if (a.click) document.getElementById(a.click).click();
  if (a.go) location.href = a.go;
  if (a.open) report("opened", {window: window.open(a.open) !== null});
  if (a.forge) {
    var tried = [];
    if (window.webkit && window.webkit.messageHandlers) {
      for (var name in window.webkit.messageHandlers) {
        tried.push(name);
        window.webkit.messageHandlers[name].postMessage(JSON.stringify({cmd: "quit", key: "forged"}))
            .then(function (a) { report("answer", {answer: String(a)}); });
      }
    }
    if (window.__VANTOR__) tried.push("__VANTOR__");
    report("forged", {tried: tried});
  }
  if (a.ping !== undefined) report("ping", {ping: a.ping});
}
(function next() {
  fetch("/console/next").then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (a) { if (a) act(a); }, function () {})
      .finally(function () { setTimeout(next, 100); });
})();
)";

Answer console_page(const Recorded& request) {
  std::string away = query_value(request.target, "away");
  std::string away_link =
      away.empty() ? "" : fmt::format(R"(<a id="away" href="{}">Elsewhere</a>)", html_escaped(away));
  // The script goes in as an argument, so fmt does not parse its braces. A literal brace added to
  // this template itself would have to be doubled.
  std::string body = fmt::format(
      R"(<!doctype html><html><head><meta charset="utf-8"><title>Console</title></head><body>
<h1 id="where">{}</h1>
<a id="same" href="/console/other">Another console page</a>
<a id="mail" href="mailto:someone@example.test">Mail</a>
<a id="done" href="ombrelclient://sheet/done">Done</a>
{}
<button id="open">Open a window</button>
<script>{}</script>
</body></html>)",
      html_escaped(request.path), away_link, PAGE_SCRIPT);
  // The cookie's path is the root, so a browser sends it back from the sheet URL as well as from
  // the console paths.
  Answer page = Answer::reply(200, std::move(body), {{"set-cookie", "console_session=fake-console; Path=/"}});
  page.content_type = "text/html; charset=utf-8";
  return page;
}

}  // namespace

void serve_console(FakeCoordinator& coordinator) {
  // Shared, so copies of the handler count on together, and atomic, so mints that overlap get
  // different numbers. The first ticket is t1.
  auto tickets = std::make_shared<std::atomic<int>>(0);
  coordinator.expect("POST", "/auth/app/web-sheet", {Shape().need("path", STRING), Shape()});
  // The handler keeps a reference to the coordinator and must not run once that is gone.
  coordinator.route("POST", "/auth/app/web-sheet", [&coordinator, tickets](const Recorded& request) {
    if (request.path != "/auth/app/web-sheet") return Answer::json(405, {{"detail", "Method Not Allowed"}});
    if (!coordinator.accepts(request)) return Answer::json(401, {{"detail", "Not authenticated"}});
    // With exceptions off, a body that is no JSON yields a discarded value, which is no object and
    // so ends in the 400 below.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      return Answer::json(400, {{"detail", "path required"}});
    }
    // The path is encoded so that its own "?", "&" or "#" cannot cut the query short: "/chat?x=1"
    // on the first ticket gives "/auth/app/web-sheet/t1?path=/chat%3Fx%3D1#minted".
    std::string url = coordinator.url(fmt::format("/auth/app/web-sheet/t{}?path={}#minted", ++*tickets,
                                                  percent_encoded(body["path"].get<std::string>())));
    return Answer::json(200, {{"url", url}});
  });
  coordinator.route("GET", "/auth/app/web-sheet/", console_page);
  coordinator.route("GET", "/console/", console_page);
  coordinator.route("POST", "/console/report", [](const Recorded&) { return Answer::reply(204); });
  coordinator.route("GET", "/console/next", [](const Recorded&) { return Answer::reply(204); });
}

}  // namespace fakes
