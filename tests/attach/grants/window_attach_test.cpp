// Finishing a drop: "window_share_confirm" from the share's panel and "window_attach" from the main
// window, against the fake Host's windows and grants, with drop and share ages on the test's clock.
#include "attach/window_attach.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "attach/attachments.h"
#include "attach/share_prepare.h"
#include "grants_fixture.h"

namespace {

using namespace std::chrono_literals;
using fakes::HostAnswer;
using Json = nlohmann::json;
using grants_test::err;
using Paths = std::vector<std::string>;

// Runs both commands against a small fixed desktop and then compares the answer, the Host's
// requests and the stored drop, binding and share. drop() fills the one pending slot that attach()
// claims; prepare_share() registers a panel and stores the record that confirm() claims. A claim
// from the right panel uses up the drop or share even if the call then fails, so the tests set up
// a new one for each further try. After a good claim the command reads the Host's window list, and
// asks for a grant if the window still fits.
Json row(std::uint64_t id, std::string app, double x, double y, double w, double h, int z,
         bool vantor = false) {
  return {{"id", id}, {"app", app},       {"title", app + " title"},
          {"z", z},   {"vantor", vantor}, {"x", x},
          {"y", y},   {"width", w},       {"height", h}};
}
// Files at (100,100) 400x300 under the drop point (150,150); this client's window over Term.
const Json DESKTOP =
    Json::array({row(11, "Files", 100, 100, 400, 300, 2), row(12, "Vantor", 600, 100, 200, 200, 1, true),
                 row(13, "Term", 600, 100, 300, 300, 3), row(42, "Notes", 1000, 100, 100, 100, 4)});
// The part after "panel-attached-" is the binding's key: the agent id agent.one with its dot
// turned into an underscore, a dash, and the window id 11.
constexpr char SHARE_PANEL[] = "panel-attached-agent_one-11";

class WindowAttachTest : public grants_test::GrantCommandsTest {
 protected:
  void SetUp() override {
    GrantCommandsTest::SetUp();
    sign_in();
    host().set_windows(DESKTOP);
  }

  // A drop of this computer's agent on Files, made now.
  void drop(std::uint64_t generation = 8, bool share = false, double x = 150, double y = 150,
            std::uint64_t window = 11) {
    // The time is read from the test's clock here, so advancing the clock after drop() makes the
    // drop older.
    attach::PendingDrop d{.window = {.id = window, .app = "Files"},
                          .agent_name = "ada",
                          .dropped_at = clock_.now(),
                          .generation = generation,
                          .point = {x, y},
                          .hardware = true,
                          .share = share};
    attach::set_pending_drop(attach_state(), d);
  }
  bool drop_waiting() {
    // Looks into the slot without taking the drop, so it can be called between two claims.
    return attach_state().pending_drop.with([](const auto& p) { return p.has_value(); });
  }
  // The method has the namespace's name, but attach:: in this class still finds the namespace,
  // since lookup before :: ignores functions.
  std::string attach(std::uint64_t generation = 8, Json extra = Json::object(),
                     const std::string& label = "main") {
    // agentId gives the panel's key. The agent_id in the grant request comes from the drop
    // instead, where it is "ada".
    Json args = {{"generation", generation}, {"agentId", "agent.one"}};
    args.update(extra);
    return outcome("window_attach", std::move(args), label);
  }
  std::size_t bound() {
    return attach_state().attached.with([](const auto& a) { return a.size(); });
  }

  // The share of Files with ada.one, prepared now.
  void prepare_share() {
    // The share's agent is stored twice, here and in the record below. Confirming needs the two to
    // agree.
    attach::register_shared_panel(attach_state(), "agent_one-11", 11, "ada.one");
    auto rows = desktop::WindowRowCursor::over(DESKTOP);
    // DESKTOP's first row is Files with id 11, the window that the key agent_one-11 names. The
    // dereference relies on that row being readable.
    attach::ShareRecord record{*desktop::next_window_row(rows), "ada.one", clock_.now()};
    attach_state().share_records.with([&](auto& r) { r["agent_one-11"] = record; });
  }
  std::size_t shares() {
    return attach_state().share_records.with([](const auto& r) { return r.size(); });
  }
  std::string confirm(const std::string& label = SHARE_PANEL, Json args = Json::object()) {
    return outcome("window_share_confirm", std::move(args), label);
  }
};

// ------------------------------------------------------------------ callers

TEST_F(WindowAttachTest, RefusedCallersChangeNothingAndAskNothing) {
  drop();
  prepare_share();
  // The share's own panel may not finish a drop, and "Main" shows that the label is compared with
  // its case.
  for (const std::string label : {"badge-agent_one-11", SHARE_PANEL, "panel-local-ada", "Main"}) {
    EXPECT_EQ(attach(8, Json::object(), label), err(attach::ATTACH_REFUSED)) << label;
  }
  // The main window may not confirm a share. These callers get "window_closed", not the refusal
  // text of the other command.
  for (const std::string label : {"main", "badge-agent_one-11", "panel-local-ada", "panel-attached"}) {
    EXPECT_EQ(confirm(label), err("window_closed")) << label;
  }
  EXPECT_TRUE(host_requests().empty());
  EXPECT_TRUE(drop_waiting());
  EXPECT_EQ(shares(), 1u);
  // The refused calls must not have used up the drop; at 1900 ms it is still young enough to
  // claim.
  clock_.advance(1900ms);
  EXPECT_EQ(attach().substr(0, 4), "json") << "the drop is still there for main";
}

// ------------------------------------------------------------------ window_attach

TEST_F(WindowAttachTest, OnlyTheFreshDropOfThisGenerationIsClaimed) {
  drop(8);
  // The drop is taken out before its generation is compared, so a call with the wrong number also
  // costs the waiting drop.
  EXPECT_EQ(attach(7), err("drop_expired"));
  EXPECT_EQ(attach(8), err("drop_expired")) << "the first call emptied the slot";

  drop(8);
  clock_.advance(1900ms);
  EXPECT_EQ(attach(8).substr(0, 4), "json");
  drop(8);
  // An age of 1900 ms was accepted above and 2000 ms is refused.
  clock_.advance(2000ms);
  EXPECT_EQ(attach(8), err("drop_expired"));
  // A drop meant for a share is not claimed by this command, yet it is removed from the slot too.
  drop(8, /*share=*/true);
  EXPECT_EQ(attach(8), err("drop_expired"));
  EXPECT_FALSE(drop_waiting());
}

TEST_F(WindowAttachTest, TheWindowMustStillBeUnderTheDropPoint) {
  struct Case {
    std::string name;
    Json windows;
    std::string order;
    bool stale;
  };
  // The drop point is (150,150), and a lower z is nearer the front. Top and the client's own
  // window, both with z 1 and 500x500 at the origin, therefore hide Files with z 2. In the last
  // two cases Files does lie under the point, but a stale list or an unknown order does not count
  // as proof.
  const std::vector<Case> cases = {
      {"closed", Json::array({row(13, "Term", 600, 100, 300, 300, 3)}), "known", false},
      {"covered", Json::array({row(11, "Files", 100, 100, 400, 300, 2), row(14, "Top", 0, 0, 500, 500, 1)}),
       "known", false},
      {"own window on top",
       Json::array({row(11, "Files", 100, 100, 400, 300, 2), row(12, "Vantor", 0, 0, 500, 500, 1, true)}),
       "known", false},
      {"stale list", DESKTOP, "known", true},
      {"unknown order", DESKTOP, "unknown", false},
  };
  for (const auto& c : cases) {
    host().set_windows(c.windows, c.order, c.stale);
    drop();
    EXPECT_EQ(attach(), err("window_moved")) << c.name;
  }
  // The Host's own error code becomes the command's error, in place of "window_moved".
  host().push(HostAnswer::json(503, {{"error", "host_busy"}}));
  drop();
  EXPECT_EQ(attach(), err("host_busy"));
  EXPECT_EQ(bound(), 0u);

  // Moving an agent onto the window it came from: the drop is used, nothing is bound.
  host().set_windows(DESKTOP);
  drop();
  // The window under the point is 11, the same as fromWindow.
  EXPECT_EQ(attach(8, {{"fromWindow", 11}}), err("same_window"));
  EXPECT_FALSE(drop_waiting());
  EXPECT_EQ(bound(), 0u);
  // None of these failures got as far as a grant request; the window list is all that was read.
  for (const auto& r : host_requests()) EXPECT_EQ(r.path, "/desktop/windows");
}

TEST_F(WindowAttachTest, TheKeyIsBoundBeforeTheGrantIsAskedFor) {
  // A follower already registered under the key. The test keeps its own pointer so that it can
  // read the flag after the call.
  auto follower = std::make_shared<std::atomic<bool>>(false);
  attach_state().followers.with([&](auto& f) { f["agent_one-11"] = follower; });
  // The key starts out as bob's shared panel. Binding it must end that share, which is checked
  // below.
  attach::register_shared_panel(attach_state(), "agent_one-11", 11, "bob");
  // This app name makes the window sensitive, so no grant is requested although the window is
  // found and bound.
  host().set_windows(Json::array({row(11, "My Password Vault", 100, 100, 400, 300, 2)}));
  drop();
  // Compared as text, which also fixes the order of the members and the form 100.0 for whole
  // numbers. application_id is empty because row() does not send one. fromWindow 13 is another
  // window, so the move is allowed.
  EXPECT_EQ(attach(8, {{"fromWindow", 13}}),
            R"(json {"window":{"id":11,"app":"My Password Vault","title":"My Password Vault title","z":2,)"
            R"("vantor":false,"application_id":"","x":100.0,"y":100.0,"width":400.0,"height":300.0},)"
            R"("grant":null,"reason":"sensitive"})");
  EXPECT_TRUE(follower->load());
  EXPECT_TRUE(attach::is_attached_panel(attach_state(), "panel-attached-agent_one-11"));
  EXPECT_FALSE(attach::shared_panel_agent(attach_state(), "panel-attached-agent_one-11"));
  EXPECT_EQ(host_requests().size(), 1u) << "no grant request";

  host().set_windows(DESKTOP);
  drop();
  // Changes the waiting drop in place, before attach() claims it.
  attach_state().pending_drop.with([](auto& p) { p->hardware = false; });
  // substr(5) cuts off "json " and leaves the value to parse.
  EXPECT_EQ(Json::parse(attach().substr(5))["reason"], "not_hardware");
  // One window list for each of the two calls, and still no grant request.
  EXPECT_EQ(host_requests().size(), 2u);
}

TEST_F(WindowAttachTest, TheGrantAnswerBecomesTheRecord) {
  // The key of an agent id with a blank.
  host().set_windows(DESKTOP);
  // Notes covers 1000 to 1100 across and 100 to 200 down, so (1050,150) lies inside window 42.
  drop(8, false, 1050, 150, 42);
  Json answer = Json::parse(
      outcome("window_attach", {{"generation", 8}, {"agentId", "my agent"}, {"agentName", "Ada"}}).substr(5));
  EXPECT_EQ(answer["window"]["id"], 42);
  EXPECT_TRUE(answer["grant"].is_string());
  // The answer carries the token alone, not the whole grant as a confirmed share does.
  EXPECT_EQ(answer["grant"], host().grants().back()["token"]);
  EXPECT_TRUE(answer["reason"].is_null());
  EXPECT_TRUE(attach::is_attached_panel(attach_state(), "panel-attached-my_agent-42"));
  // "agent" is the name passed by the caller, while "agent_id" comes from the drop. A drop asks
  // for control; a share's request has no such member.
  EXPECT_EQ(Json::parse(host_requests().back().body), Json({{"window_id", 42},
                                                            {"person", "user:7"},
                                                            {"agent", "Ada"},
                                                            {"agent_id", "ada"},
                                                            {"control", true}}));

  struct Case {
    std::string name;
    HostAnswer answer;
    Json grant;
    Json reason;
  };
  // Only a refusal has a reason. A 200 without a usable token gives null for both members, and the
  // call is still no error.
  const std::vector<Case> cases = {
      {"refused", HostAnswer::json(403, {{"error", "denied"}}), nullptr, "denied"},
      {"no grant object", HostAnswer::json(200, {{"ok", true}}), nullptr, nullptr},
      {"a token of another kind", HostAnswer::json(200, {{"grant", {{"token", 5}}}}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Only the POST for the grant is replaced; returning nothing leaves the window list to the
    // fake Host, so the call can get that far.
    host().set_handler([a = c.answer](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
      if (r.method == "POST") return a;
      return std::nullopt;
    });
    drop();
    Json got = Json::parse(attach().substr(5));
    EXPECT_EQ(got["grant"], c.grant) << c.name;
    EXPECT_EQ(got["reason"], c.reason) << c.name;
  }
  host().set_handler(nullptr);
}

// ------------------------------------------------------------------ window_share_confirm

TEST_F(WindowAttachTest, AShareIsConfirmedOnceWhileFresh) {
  prepare_share();
  // Exactly 60 seconds is still accepted, and one millisecond more is refused below.
  clock_.advance(60s);
  Json granted = Json::parse(confirm(SHARE_PANEL, {{"agentName", "Ada"}}).substr(5));
  EXPECT_EQ(granted["grant"]["window_id"], 11);
  EXPECT_EQ(Json::parse(host_requests().back().body),
            Json({{"window_id", 11}, {"person", "user:7"}, {"agent", "Ada"}, {"agent_id", "ada.one"}}));
  EXPECT_EQ(confirm(), err("drop_expired")) << "confirmed once";

  prepare_share();
  clock_.advance(60001ms);
  EXPECT_EQ(confirm(), err("drop_expired"));
  // The record that was too old has been removed as well, not just refused.
  EXPECT_EQ(shares(), 0u);
}

TEST_F(WindowAttachTest, TheShareMustStillMatchThePanelAndTheWindow) {
  struct Case {
    std::string name;
    // Runs between preparing the share and confirming it, to alter one thing the confirmation
    // depends on.
    std::function<void()> change;
    std::string result;  // empty: confirmed
  };
  // The title may change between the two steps, but the app, the share's agent and the bound
  // window may not. Trouble with the window list gives the Host's or the window's error; a
  // mismatch with the panel gives "drop_expired".
  const std::vector<Case> cases = {
      {"a new title",
       [&] {
         Json rows = DESKTOP;
         rows[0]["title"] = "Other";
         host().set_windows(rows);
       },
       ""},
      {"another app",
       [&] {
         Json rows = DESKTOP;
         rows[0]["app"] = "Other";
         host().set_windows(rows);
       },
       err("window_closed")},
      {"a stale list", [&] { host().set_windows(DESKTOP, "known", true); }, err("window_closed")},
      {"the window gone", [&] { host().set_windows(Json::array()); }, err("window_closed")},
      {"the Host failing", [&] { host().push(HostAnswer::empty(500)); }, err("host_unavailable")},
      {"another share agent",
       [&] { attach::register_shared_panel(attach_state(), "agent_one-11", 11, "ada.two"); },
       err("drop_expired")},
      {"bound to another window", [&] { attach::mark_attached(attach_state(), "agent_one-11", 12); },
       err("drop_expired")},
  };
  for (const auto& c : cases) {
    // Undoes the list of the case before; prepare_share() likewise registers ada.one again.
    host().set_windows(DESKTOP);
    prepare_share();
    c.change();
    const std::string got = confirm();
    if (c.result.empty()) {
      EXPECT_EQ(got.substr(0, 4), "json") << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.result) << c.name;
    }
    EXPECT_EQ(confirm(), err("drop_expired")) << c.name << ": the share is gone";
  }
}

}  // namespace
