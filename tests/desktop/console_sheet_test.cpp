// The console sheet: its path, origin and claim rules, the mint on the fake coordinator, the sheet
// window with its filters, and the claim handed to the page.
#include "desktop/console_sheet.h"

#include <gtest/gtest.h>

#include "account/session.h"
#include "desktop/commands.h"
#include "desktop_world.h"
#include "harness/signed_in.h"
#include "shell/fake/fake_main_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop_test::world;
using harness::Answer;
using harness::fake_app;
using harness::Json;

base::Url url(std::string_view text) {
  auto parsed = base::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : base::Url();
}

TEST(ConsolePath, Rules) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/", true},
      {"/billing/plan", true},
      {"/" + std::string(511, 'a'), true},
      {"", false},
      {"billing", false},
      {"//evil.example/x", false},
      {"/a\\b", false},
      {"/a#b", false},
      {"/a\tb", false},
      {"/a\x7f", false},
      {"/a\xc2\x85", false},  // a C1 control
      {"/a\xc2\xa0", true},   // the first character past them
      {"/" + std::string(512, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::console_path_ok(c.path).has_value(), c.ok) << c.path;
  }
}

TEST(ConsoleOrigin, MintedUrlAgainstTheBase) {
  struct Case {
    const char* minted;
    const char* base;
    bool same;
  };
  const Case cases[] = {
      {"https://console.example/auth/app/web-sheet/t", "https://console.example", true},
      {"https://console.example:443/x", "https://console.example/", true},
      {"https://other.example/x", "https://console.example", false},
      {"https://console.example:8443/x", "https://console.example", false},
      {"https://user@console.example/x", "https://console.example", false},
      {"https://:secret@console.example/x", "https://console.example", false},
      {"http://console.example/x", "https://console.example", false},
      // An https sheet passes on an http base (same port written out).
      {"https://127.0.0.1:80/x", "http://127.0.0.1", true},
      {"http://127.0.0.1:4000/x", "http://127.0.0.1:4000", true},
      {"ws://console.example/x", "https://console.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::same_console_origin(url(c.minted), url(c.base)), c.same)
        << c.minted << " on " << c.base;
  }
}

TEST(UrlOrigin, DefaultPortsCount) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://h/", "http://h:80/x", true},
      {"https://h/", "https://h:443/", true},
      {"ws://h/", "ws://h:80/", true},
      {"wss://h/", "wss://h:443/", true},
      {"ftp://h/", "ftp://h:21/", true},
      {"http://h/", "https://h/", false},
      {"https://h/", "https://h:8443/", false},
      {"http://h:443/", "https://h/", false},
      {"http://h/", "http://g/", false},
      {"ombrelclient://sheet/done", "ombrelclient://sheet/other", true},
      {"mailto:a@b", "mailto:c@d", true},  // neither has a host or port
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::same_url_origin(url(c.a), url(c.b)), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Claim, FormAndScript) {
  struct Case {
    std::string claim;
    bool ok;
  };
  const Case cases[] = {
      {std::string(16, 'a'), true},  {std::string(64, 'Z'), true},  {"Ab-_09Ab-_09Ab-_", true},
      {std::string(15, 'a'), false}, {std::string(65, 'a'), false}, {"aaaaaaaaaaaaaaa.", false},
      {"aaaaaaaaaaaaaaa=", false},   {"aaaaaaaaaaaaaaa/", false},   {"aaaaaaaa aaaaaaa", false},
      {"aaaaaaaaaaaaaaa\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::claim_ok(c.claim), c.ok) << c.claim;
  EXPECT_EQ(
      desktop::ui_drive_claim_script("claim_0123456789"),
      R"(window.dispatchEvent(new CustomEvent("vantor:ui-drive-claim", { detail: {"claim":"claim_0123456789"} }));)");
}

constexpr char CLAIM[] = "claim-0123456789_ab";

class ConsoleSheet : public harness::SignedInTest {
 protected:
  ConsoleSheet() : SignedInTest("desktop", desktop::register_commands) {}

  void SetUp() override {
    SignedInTest::SetUp();
    (void)world();  // installs the opener and the focus query, once
    opener().fail_with(std::nullopt);
    before_ = opener().calls().size();
    std::lock_guard lock(world().mu);
    world().focused = true;
    world().focus_fails = false;
    world().focused_labels.reset();
    world().focus_fails_for.clear();
    world().real_focus = nullptr;
  }

  void TearDown() override {
    for (const char* label : {"console-sheet", "main"}) {
      if (auto w = fake_app().window(label)) w->close();
    }
  }

  shell::FakeOpener& opener() { return *world().opener; }
  std::vector<std::string> opened() const {
    auto calls = world().opener->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before_), calls.end()};
  }

  std::shared_ptr<shell::FakeWindow> sheet() const { return fake_app().fake_window("console-sheet"); }
  bool sheet_open() const { return fake_app().window("console-sheet") != nullptr; }
  // Until the sheet window exists, after a call that opens it.
  std::shared_ptr<shell::FakeWindow> wait_for_sheet(std::size_t navigations = 0) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto w = sheet();
      if (w && !w->is_closed()) {
        auto calls = w->calls();
        auto n = std::count_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c.starts_with("navigate "); });
        if (static_cast<std::size_t>(n) >= navigations && !calls.empty() && calls.back() == "focus") return w;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no sheet window";
    return nullptr;
  }

  std::vector<Json> mint_bodies() const {
    std::vector<Json> out;
    for (const auto& r : coordinator_.requests("POST", "/auth/app/web-sheet"))
      out.push_back(Json::parse(r.body));
    return out;
  }
  void script_mint(Answer answer) { coordinator_.script("POST", "/auth/app/web-sheet", std::move(answer)); }
  std::string sheet_base() const { return coordinator_.url("/auth/app/web-sheet/"); }

  shell::FakeMainLoop loop_{shell::FakeMainLoop::Mode::threaded};
  std::size_t before_ = 0;
};

TEST_F(ConsoleSheet, MintsWithTheBearerAndThePathsOwnFragment) {
  sign_in();
  struct Case {
    const char* path;
    const char* sent;
    const char* ends;
  };
  const Case cases[] = {
      {"/billing", "/billing", "?path=/billing"},
      {"/billing#plan-2_b.c", "/billing", "?path=/billing#plan-2_b.c"},
      {"/billing#", "/billing", "?path=/billing#"},
      {"/#", "/", "?path=/#"},
  };
  for (const auto& c : cases) {
    auto minted = desktop::mint_sheet_url(c.path);
    ASSERT_TRUE(minted) << c.path << ": " << minted.error().message;
    EXPECT_TRUE(minted->starts_with(sheet_base())) << *minted;
    EXPECT_TRUE(minted->ends_with(c.ends)) << c.path << " -> " << *minted;  // "#minted" replaced
    EXPECT_EQ(mint_bodies().back(), Json({{"path", c.sent}})) << c.path;
  }
  auto request = coordinator_.requests("POST", "/auth/app/web-sheet").back();
  EXPECT_EQ(request.header("authorization"), "Bearer " + token_);
  EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(ConsoleSheet, BadPathsAndFragmentsSendNothing) {
  sign_in();
  const std::string paths[] = {"",
                               "billing",
                               "//x",
                               "/a\\b",
                               "/a\nb",
                               "/" + std::string(512, 'a'),
                               "/a#with blank",
                               "/a#" + std::string(129, 'f'),
                               "/a#x#y",
                               "/a#%41"};
  for (const auto& path : paths) {
    auto minted = desktop::mint_sheet_url(path);
    ASSERT_FALSE(minted) << path;
    EXPECT_EQ(minted.error().message, "invalid_path") << path;
  }
  EXPECT_TRUE(mint_bodies().empty());
  EXPECT_TRUE(desktop::mint_sheet_url("/" + std::string(511, 'a') + "#" + std::string(128, 'f')));
}

TEST_F(ConsoleSheet, SignedOutTheSessionErrorComesFirst) {
  for (const char* path : {"no-slash", "/fine"}) {
    EXPECT_EQ(error_of("open_console_sheet", {{"path", path}}), "not signed in") << path;
  }
  EXPECT_EQ(error_of("console_sheet_claim", {{"claim", "bad"}}), "not signed in");
  EXPECT_TRUE(mint_bodies().empty());
}

TEST_F(ConsoleSheet, MintAnswersThatFail) {
  sign_in();
  const std::string base = coordinator_.base_url();
  auto minted = [&](std::string u) { return Answer::json(200, {{"url", std::move(u)}}); };
  struct Case {
    const char* what;
    Answer answer;
    std::string error;
  };
  const std::string off = "sheet: answer is not on the console";
  std::string other_port = base.substr(0, base.rfind(':')) + ":1";
  const Case cases[] = {
      {"201", Answer::json(201, {{"url", base + "/auth/app/web-sheet/t"}}), "sheet: HTTP 201"},
      {"204", Answer::reply(204), "sheet: HTTP 204"},
      {"401", Answer::json(401, {{"detail", "no"}}), "session_expired"},
      {"403", Answer::json(403, {{"detail", "no"}}), "not_allowed"},
      {"500", Answer::json(500, {{"detail", "boom"}}), "sheet: HTTP 500"},
      {"no JSON", Answer::reply(200, "<html>"), "sheet: bad answer"},
      {"trailing bytes", Answer::reply(200, R"({"url":"x"} {})"), "sheet: bad answer"},
      {"no url", Answer::json(200, {{"href", base + "/auth/app/web-sheet/t"}}), "sheet: bad answer"},
      {"url not text", Answer::json(200, {{"url", 7}}), "sheet: bad answer"},
      {"url no URL", minted("not a url"), "sheet: bad answer"},
      {"other host", minted("http://localhost" + base.substr(base.rfind(':')) + "/auth/app/web-sheet/t"),
       off},
      {"other port", minted(other_port + "/auth/app/web-sheet/t"), off},
      {"user name", minted("http://u@" + base.substr(7) + "/auth/app/web-sheet/t"), off},
      {"no trailing slash", minted(base + "/auth/app/web-sheet"), off},
      {"other path", minted(base + "/auth/app/web-sheets/t"), off},
  };
  for (const auto& c : cases) {
    script_mint(c.answer);
    auto got = desktop::mint_sheet_url("/x");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
  }
  // A reused connection found dead is tried again once by the client; this one stays dead.
  coordinator_.script("POST", "/auth/app/web-sheet", Answer::reset(), 3);
  auto reset = desktop::mint_sheet_url("/x");
  coordinator_.clear_scripts();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().message.starts_with("sheet: ")) << reset.error().message;
  EXPECT_FALSE(reset.error().message.starts_with("sheet: HTTP")) << reset.error().message;
  script_mint(Answer::reply(200, R"({"url":")" + base + "/auth/app/web-sheet/t\",\"more\":1}  \n"));
  EXPECT_TRUE(desktop::mint_sheet_url("/x")) << "white space after the answer and other members";
}

TEST_F(ConsoleSheet, ARejectedSessionIsOnlyReported) {
  sign_in();
  script_mint(Answer::json(401, {{"detail", "expired"}}));
  EXPECT_EQ(error_of("open_console_sheet", {{"path", "/x"}}), "session_expired");
  EXPECT_EQ(coordinator_.count("POST", "/auth/app/web-sheet"), 1u) << "no relay repeat";
  EXPECT_TRUE(account::current_session()) << "the stored session stays";
  EXPECT_TRUE(fake_app().events().empty()) << "no service hook ran";
}

TEST_F(ConsoleSheet, TheBrowserPlaceOpensTheSheetUrlThere) {
  sign_in();
  EXPECT_EQ(json_of("open_console_sheet", {{"path", "/billing#top"}, {"place", "browser"}}), Json());
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_TRUE(opened()[0].starts_with("url:" + sheet_base())) << opened()[0];
  EXPECT_TRUE(opened()[0].ends_with("#top")) << opened()[0];
  EXPECT_FALSE(sheet());

  opener().fail_with("open the page: no handler");
  std::string error = error_of("open_console_sheet", {{"path", "/x"}, {"place", "browser"}});
  EXPECT_EQ(error, "open browser: open the page: no handler");
  EXPECT_FALSE(sheet());
}

TEST_F(ConsoleSheet, TheOpenersTextLosesTheSheetUrl) {
  sign_in();
  // Its text may carry one-time credentials.
  const std::string sheet = sheet_base() + "fixed?ticket=secret";
  script_mint(Answer::json(200, {{"url", sheet}}));
  opener().fail_with("open " + sheet + ": refused; again " + sheet);
  EXPECT_EQ(error_of("open_console_sheet", {{"path", "/x"}, {"place", "browser"}}),
            "open browser: open the sheet URL: refused; again the sheet URL");
}

TEST_F(ConsoleSheet, TheSheetWindowAndItsFilters) {
  sign_in();
  auto main = fake_app().add_window("main", true);
  auto call = start_call("open_console_sheet", {{"path", "/billing#plan"}, {"place", "Browser"}});
  auto w = wait_for_sheet();
  ASSERT_TRUE(w);
  EXPECT_TRUE(opened().empty()) << "a place other than exactly \"browser\" is the sheet";

  auto created = fake_app().created_windows().back().options;
  EXPECT_EQ(created.label, "console-sheet");
  EXPECT_EQ(created.title, "Vantor");
  EXPECT_EQ(std::pair(created.width, created.height), std::pair(960, 760));
  EXPECT_EQ(created.min_width, 420);
  EXPECT_EQ(created.min_height, 480);
  EXPECT_TRUE(created.center);
  EXPECT_TRUE(created.private_storage);
  EXPECT_FALSE(created.file_drops);
  EXPECT_EQ(created.parent, "main");
  EXPECT_TRUE(created.url.starts_with(sheet_base())) << created.url;
  EXPECT_TRUE(created.url.ends_with("#plan")) << created.url;
  EXPECT_EQ(*w->current_url(), created.url);

  const std::string same = coordinator_.url("/console/other");
  const std::string elsewhere = "http://localhost:9/page";
  struct Nav {
    std::string url;
    bool allowed;
    std::vector<std::string> opened;
  };
  const Nav navigations[] = {
      {same, true, {}},
      {elsewhere, false, {"url:" + elsewhere}},
      {"mailto:someone@example.test", false, {}},
      {"ombrelclient://sheet/done?x", false, {}},
      {"ombrelclient://sheet/done/more", false, {}},
      {"ombrelclient://sheet/other", false, {}},
      {"file:///etc/passwd", false, {}},
  };
  for (const auto& n : navigations) {
    before_ = opener().calls().size();
    EXPECT_EQ(w->page_navigates(n.url), n.allowed) << n.url;
    EXPECT_EQ(opened(), n.opened) << n.url;
  }
  EXPECT_EQ(*w->current_url(), same);
  for (const std::string& target : {same, elsewhere, std::string("mailto:a@b.test")}) {
    before_ = opener().calls().size();
    EXPECT_FALSE(w->page_opens_window(target)) << target;
    EXPECT_EQ(opened().size(), target.starts_with("http") ? 1u : 0u) << target;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sheet_open()) << "only the exact done URL closes the sheet";
  EXPECT_EQ(call->count(), 0u);

  EXPECT_FALSE(w->page_navigates("ombrelclient://sheet/done"));
  auto answer = call->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, shell::IpcAnswer::Kind::json);
  EXPECT_EQ(answer->body, "null");
  EXPECT_FALSE(sheet_open());
  EXPECT_FALSE(main->is_closed());
}

TEST_F(ConsoleSheet, ASecondCallReusesTheSheetAndBothAnswerWhenItGoes) {
  sign_in();
  std::size_t created = fake_app().created_windows().size();
  auto first = start_call("open_console_sheet", {{"path", "/one"}});
  auto w = wait_for_sheet();
  ASSERT_TRUE(w);
  EXPECT_FALSE(fake_app().created_windows().back().options.parent) << "no main window, no owner";
  auto second = start_call("open_console_sheet", {{"path", "/two#x"}});
  ASSERT_TRUE(wait_for_sheet(1));
  EXPECT_EQ(fake_app().created_windows().size(), created + 1);
  EXPECT_TRUE(w->current_url()->ends_with("?path=/two#x")) << *w->current_url();
  EXPECT_EQ(first->count() + second->count(), 0u);

  w->close();  // the user closed it
  for (auto* call : {first.get(), second.get()}) {
    auto answer = call->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "null");
  }
}

TEST_F(ConsoleSheet, AFailingBuildAnswersItsText) {
  sign_in();
  fake_app().set_window_builder([](const shell::WindowOptions&) { return base::fail("no display"); });
  EXPECT_EQ(error_of("open_console_sheet", {{"path", "/x"}}), "no display");
  fake_app().set_window_builder(nullptr);
  EXPECT_FALSE(sheet_open());
}

TEST_F(ConsoleSheet, ClaimChecksInOrder) {
  sign_in();
  EXPECT_EQ(error_of("console_sheet_claim", {{"claim", "short"}}), "sheet: bad claim")
      << "before a missing sheet";
  EXPECT_EQ(error_of("console_sheet_claim", {{"claim", CLAIM}}), "sheet: not open");
}

TEST_F(ConsoleSheet, ClaimReachesTheSheetOnlyWhenInFrontAndOnTheConsole) {
  sign_in();
  auto main = fake_app().add_window("main", true);
  auto call = start_call("open_console_sheet", {{"path", "/x"}});
  auto w = wait_for_sheet();
  ASSERT_TRUE(w);
  const std::string script = desktop::ui_drive_claim_script(CLAIM);
  auto calls_after = [&](std::size_t from) {
    auto calls = w->calls();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
  };

  {
    std::lock_guard lock(world().mu);
    world().focused_labels = std::set<std::string, std::less<>>{};  // another client in front
  }
  std::size_t from = w->calls().size();
  EXPECT_EQ(error_of("console_sheet_claim", {{"claim", CLAIM}}), "sheet: app not in front");
  EXPECT_TRUE(calls_after(from).empty()) << "nothing is raised";

  struct Focus {
    std::set<std::string, std::less<>> focused;
    std::set<std::string, std::less<>> fails;
  };
  const Focus fronts[] = {{{"main"}, {}}, {{"console-sheet"}, {}}, {{"console-sheet"}, {"main"}}};
  for (const auto& f : fronts) {
    {
      std::lock_guard lock(world().mu);
      world().focused_labels = f.focused;
      world().focus_fails_for = f.fails;
    }
    from = w->calls().size();
    EXPECT_EQ(json_of("console_sheet_claim", {{"claim", CLAIM}}), Json()) << *f.focused.begin();
    EXPECT_EQ(calls_after(from), (std::vector<std::string>{"show", "focus", "evaluate " + script}));
  }
  {
    std::lock_guard lock(world().mu);
    world().focused_labels = std::set<std::string, std::less<>>{"main"};
    world().focus_fails_for.clear();
  }
  // Another console page still gets it; another port, host or scheme does not.
  ASSERT_TRUE(w->page_navigates(coordinator_.url("/console/other")));
  EXPECT_EQ(json_of("console_sheet_claim", {{"claim", CLAIM}}), Json());
  const std::string base = coordinator_.base_url();
  for (std::string away : {base.substr(0, base.rfind(':')) + ":1/x",
                           "http://localhost" + base.substr(base.rfind(':')), "https" + base.substr(4)}) {
    w->set_current_url(away);
    from = w->calls().size();
    EXPECT_EQ(error_of("console_sheet_claim", {{"claim", CLAIM}}), "sheet: not on the console") << away;
    EXPECT_TRUE(calls_after(from).empty()) << away;
  }
  w->fail_url_reads(true);
  EXPECT_EQ(error_of("console_sheet_claim", {{"claim", CLAIM}}), "the webview did not answer");
  w->close();
  ASSERT_TRUE(call->wait());
}

}  // namespace
