/*
 * Opens a page of the web console for the signed-in session and passes a claim to it.
 * open_console_sheet lets mint_sheet_url exchange the path for a URL, which goes to the browser or
 * to a child window created on the main thread. In the window case the calling thread then waits
 * on a promise that the window's destroyed event fulfils. While the sheet is open,
 * sheet_navigation_filter decides where its page may go. claim_console_sheet is a separate call
 * that finds the window by its label and runs a script in it.
 */
#include "desktop/console_sheet.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>

#include "account/session.h"
#include "base/json.h"
#include "coordinator/client.h"
#include "coordinator/request.h"
#include "desktop/tray.h"
#include "desktop/windows.h"
#include "rt/rt.h"

namespace desktop {
namespace {

constexpr std::string_view INVALID_PATH = "invalid_path";
constexpr std::string_view BAD_ANSWER = "sheet: bad answer";

std::optional<std::uint16_t> effective_port(const base::Url& url) {
  if (url.port()) return url.port();
  const std::string& s = url.scheme();
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool same_host(const base::Url& a, const base::Url& b) {
  if (a.has_host() != b.has_host()) return false;
  return !a.has_host() || a.hostname() == b.hostname();
}

bool fragment_ok(std::string_view fragment) {
  if (fragment.size() > CONSOLE_FRAGMENT_MAX) return false;
  for (char c : fragment) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool web_url(const base::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// Opener failures change nothing here, and their text would carry the link.
void open_outside(const base::Url& url) {
  if (auto opener = installed_opener()) (void)opener->open_url(url.href());
}

std::string without(std::string text, std::string_view what) {
  // An empty `what` would be found at every position and the loop would never end.
  if (what.empty()) return text;
  // The search resumes at the inserted words, not after them, so `what` must not occur in "the
  // sheet URL"; a full URL does not.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), "the sheet URL");
  }
  return text;
}

shell::WindowOptions sheet_window_options(shell::App& app, const base::Url& sheet_url) {
  shell::WindowOptions o;
  o.label = std::string(CONSOLE_SHEET_WINDOW);
  o.url = sheet_url.href();
  o.title = "Vantor";
  o.width = 960;
  o.height = 760;
  o.min_width = 420;
  o.min_height = 480;
  o.center = true;
  o.private_storage = true;
  o.file_drops = false;
  // The filter outlives this call, so it holds its own copy of the URL. It holds only a pointer to
  // the app, which must therefore outlive the window.
  o.navigation_filter = [app = &app, sheet_url](const std::string& url) {
    return sheet_navigation_filter(*app, sheet_url, url);
  };
  o.new_window_filter = [](const std::string& url) { return external_window_filter(url); };
  if (app.window(MAIN_WINDOW)) o.parent = std::string(MAIN_WINDOW);
  return o;
}

// The sending half of one call's close wait; taken out once, by the first destroyed event.
struct CloseSlot {
  std::mutex mu;
  std::optional<std::promise<void>> done;
};

// The listener shares the slot through a pointer because std::function needs a copyable callable
// and a promise can only be moved.
std::function<void()> close_listener(const std::shared_ptr<CloseSlot>& slot) {
  return [slot] {
    std::optional<std::promise<void>> done;
    {
      std::lock_guard lock(slot->mu);
      // Emptied under the lock and fulfilled outside it. A second event finds nothing, where a
      // second set_value would throw.
      done.swap(slot->done);
    }
    if (done) done->set_value();
  };
}

// Runs on the main thread, through open_console_sheet. An open sheet is navigated instead of a
// second one being created; if that fails, the error returns before the listener is attached.
base::Result<void> show_sheet(shell::App& app, const base::Url& sheet_url, std::function<void()> listener) {
  if (auto sheet = app.window(CONSOLE_SHEET_WINDOW)) {
    TRY(sheet->navigate(sheet_url.href()));
    (void)sheet->on_destroyed(std::move(listener));
    sheet->focus();
    return {};
  }
  auto sheet = TRY(app.create_window(sheet_window_options(app, sheet_url)));
  (void)sheet->on_destroyed(std::move(listener));
  sheet->focus();
  return {};
}

}  // namespace

std::optional<std::string_view> console_path_ok(std::string_view path) {
  // "//host/x" is refused because a URL parser reads it as another host, not as a path.
  if (path.empty() || path.size() > CONSOLE_PATH_MAX || !path.starts_with('/') || path.starts_with("//")) {
    return std::nullopt;
  }
  // URL parsers treat "\" as "/" in web addresses, so "/\host" would act like "//host".
  if (path.find_first_of("\\#") != std::string_view::npos) return std::nullopt;
  // Tests characters, not bytes: "À" is C3 80 in UTF-8, and its second byte alone would look like
  // a C1 control.
  for (char32_t c : base::decode_utf8(path)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  return path;
}

bool same_url_origin(const base::Url& a, const base::Url& b) {
  return a.scheme() == b.scheme() && same_host(a, b) && effective_port(a) == effective_port(b);
}

bool same_console_origin(const base::Url& candidate, const base::Url& base) {
  bool scheme_ok = candidate.scheme() == "https" || (candidate.scheme() == "http" && base.scheme() == "http");
  return scheme_ok && same_host(candidate, base) && effective_port(candidate) == effective_port(base) &&
         candidate.username().empty() && candidate.password().empty();
}

base::Result<std::string> mint_sheet_url(std::string_view path) {
  account::Session session = TRY(account::current_session());

  // "/a#b" splits into "/a" and "b". Without "#" the whole text is the path, and "/a#" gives an
  // empty fragment, which is kept apart from none. A second "#" lands in the fragment and is
  // refused there.
  std::size_t hash = path.find('#');
  std::string_view console_path = path.substr(0, hash);
  std::optional<std::string_view> fragment;
  if (hash != std::string_view::npos) fragment = path.substr(hash + 1);
  if ((fragment && !fragment_ok(*fragment)) || !console_path_ok(console_path)) {
    return base::fail(std::string(INVALID_PATH));
  }

  // WEB_SHEET_PATH brings its own leading slash, so the base must not end in one. This is a view
  // into `session`, which has to stay alive until the request is sent.
  std::string_view base_text = session.base;
  while (base_text.ends_with('/')) base_text.remove_suffix(1);
  // Only the path is sent; the fragment stays here and is put on the minted URL at the end.
  auto sent = coordinator::service_request(coordinator::shared_http_client(), http::Method::Post,
                                           fmt::format("{}{}", base_text, WEB_SHEET_PATH))
                  .bearer_auth(session.token)
                  .json(base::Json{{"path", console_path}})
                  .send();
  if (!sent) return base::failf("sheet: {}", sent.error().message);
  http::Response response = std::move(*sent);
  switch (response.status()) {
    case 200:
      break;
    case 401:
      return base::fail("session_expired");
    case 403:
      return base::fail("not_allowed");
    default:
      return base::failf("sheet: HTTP {}", response.status());
  }

  auto body = response.read_all();
  if (!body) return base::fail(std::string(BAD_ANSWER));
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  base::Json answer = base::Json::parse(*body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return base::fail(std::string(BAD_ANSWER));
  auto url_member = answer.find("url");
  if (url_member == answer.end() || !url_member->is_string()) return base::fail(std::string(BAD_ANSWER));
  auto minted = base::Url::parse(url_member->get_ref<const std::string&>());
  if (!minted) return base::fail(std::string(BAD_ANSWER));
  auto console_base = base::Url::parse(session.base);
  if (!console_base) return base::fail("sheet: bad base");
  // Checked before the URL is opened anywhere. The slash added to the prefix keeps out siblings
  // such as "/auth/app/web-sheets".
  if (!same_console_origin(*minted, *console_base) ||
      !minted->pathname().starts_with(fmt::format("{}/", WEB_SHEET_PATH))) {
    return base::fail("sheet: answer is not on the console");
  }

  // An empty fragment stays: the sheet URL then ends in "#".
  (void)minted->set_hash(fragment ? fmt::format("#{}", *fragment) : std::string());
  return minted->href();
}

bool sheet_navigation_filter(shell::App& app, const base::Url& sheet_url, const std::string& url) {
  if (url == SHEET_DONE_URL) {
    // Handed to the task pool so that the window is not closed from inside its own navigation
    // callback.
    rt::TaskPool::global().spawn([app = &app](std::stop_token) { close_console_sheet(*app); });
    return false;
  }
  auto target = base::Url::parse(url);
  if (!target) return false;
  if (same_url_origin(*target, sheet_url)) return true;
  // Only http and https reach the system opener; any other scheme is dropped.
  if (web_url(*target)) open_outside(*target);
  return false;
}

bool external_window_filter(const std::string& url) {
  auto target = base::Url::parse(url);
  if (target && web_url(*target)) open_outside(*target);
  return false;
}

void close_console_sheet(shell::App& app) {
  if (auto sheet = app.window(CONSOLE_SHEET_WINDOW)) sheet->close();
}

base::Result<void> open_console_sheet(shell::App& app, const std::string& path,
                                      const std::optional<std::string>& place) {
  std::string sheet = TRY(mint_sheet_url(path));
  // An absent place, or any text but "browser", leads to the window.
  if (place == "browser") {
    auto opener = installed_opener();
    auto opened = opener ? opener->open_url(sheet) : base::fail("this shell has no opener");
    if (!opened) return base::failf("open browser: {}", without(opened.error().message, sheet));
    return {};
  }
  auto sheet_url = base::Url::parse(sheet);
  if (!sheet_url) return base::fail("sheet: bad url");

  auto slot = std::make_shared<CloseSlot>();
  std::future<void> closed = slot->done.emplace().get_future();
  // Capturing by reference works because the call's result is awaited here, while the locals still
  // exist.
  TRY(rt::call_on_main(
      [&]() -> base::Result<void> { return show_sheet(app, *sheet_url, close_listener(slot)); }));
  // Leaves the listener as the slot's last owner. If this reference stayed, a listener dropped
  // without firing would not destroy the promise, and the wait would never end.
  slot.reset();
  // A listener dropped without firing (its window went first) breaks the promise: closed too.
  closed.wait();
  return {};
}

bool claim_ok(std::string_view claim) {
  if (claim.size() < CLAIM_MIN_LEN || claim.size() > CLAIM_MAX_LEN) return false;
  for (char c : claim) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Doubled braces are literal ones to the formatter. The claim goes in unescaped, so it must have
// passed claim_ok first.
std::string ui_drive_claim_script(std::string_view claim) {
  return fmt::format("window.dispatchEvent(new CustomEvent(\"{}\", {{ detail: {{\"claim\":\"{}\"}} }}));",
                     UI_DRIVE_CLAIM_EVENT, claim);
}

base::Result<void> claim_console_sheet(shell::App& app, const std::string& claim) {
  account::Session session = TRY(account::current_session());
  auto base = base::Url::parse(session.base);
  if (!base) return base::fail("sheet: bad url");
  if (!claim_ok(claim)) return base::fail("sheet: bad claim");
  return inject_ui_drive_claim(app, *base, claim);
}

base::Result<void> inject_ui_drive_claim(shell::App& app, const base::Url& base, std::string_view claim) {
  auto sheet = app.window(CONSOLE_SHEET_WINDOW);
  if (!sheet) return base::fail("sheet: not open");
  // A focus state that cannot be read counts as not focused.
  auto focused = [](std::string_view label) { return window_has_focus(label).value_or(false); };
  bool in_front = (app.window(MAIN_WINDOW) && focused(MAIN_WINDOW)) || focused(CONSOLE_SHEET_WINDOW);
  if (!in_front) return base::fail("sheet: app not in front");
  // Asks where the page is now, since the sheet may have navigated after it was opened.
  std::string shown = TRY(sheet->current_url());
  auto page = base::Url::parse(shown);
  if (!page || !same_url_origin(*page, base)) return base::fail("sheet: not on the console");
  (void)sheet->show();
  sheet->focus();  // also leaves the minimised state
  return sheet->evaluate_script(ui_drive_claim_script(claim));
}

}  // namespace desktop
