// The panels' Host grant commands: which Host path each caller reaches, the Host's answers and
// failures, control with its consent wait, window frames, and grant tokens kept out of the logs.
#include "attach/host_grants.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "attach/attachments.h"
#include "attach/view_frames.h"
#include "grants_fixture.h"
#include "signals/records.h"
#include "signals/spool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::HostAnswer;
using fakes::PendingStep;
using Json = nlohmann::json;
using grants_test::describe;
using grants_test::err;
using grants_test::ok;
using Paths = std::vector<std::string>;

constexpr char PANEL[] = "panel-attached-a-17";  // attached to window 17 in every test

// Binary mode keeps the bytes as stored, with no newline translation. A file that can't be opened
// yields an empty string instead of a failure, so the comparison with the expected bytes is what
// catches it.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test starts with key "a-17" marked as attached to window 17, which makes PANEL a legitimate
// control caller, and with the same window 17 in front on the fake Host. Tests that change the
// attach state add other keys and leave this one alone.
class HostGrantsTest : public grants_test::GrantCommandsTest {
 protected:
  void SetUp() override {
    GrantCommandsTest::SetUp();
    attach::mark_attached(attach_state(), "a-17", 17);
    host().set_front_window(Json{{"id", 17}, {"app", "Editor"}});
  }

  // A Host of its own for each case of a table; the old one goes first, freeing the socket path.
  void fresh_host() {
    // Assigning the new Host directly would construct it while the old one still lived on the same
    // path. The replacement also starts blank: front window, agent, grants and handlers set
    // earlier are gone, so each case sets up what it needs after this call.
    host_.reset();
    host_ = std::make_unique<fakes::FakeHost>(host_dir_.path() / platform::HOST_SOCKET_NAME);
  }
  // Control from the panel on window 17, with the test's clock.
  base::Result<Json> control(std::string_view token, bool on = true,
                             const std::optional<std::string>& agent = std::nullopt) {
    // Calls the function directly instead of going through the command, so a test gets the Result
    // itself and can read single fields of a success.
    return attach::window_grant_control(PANEL, attach_state(), token, on, agent, env_);
  }
  // The control answer comes from `answer`, the list from the model.
  void answer_control_with(HostAnswer answer) {
    // The answer is captured by value because the handler outlives this call. It stays in force
    // until another handler replaces it, and returning nullopt hands a request back to the fake's
    // own model.
    host().set_handler([answer](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
      if (r.method == "POST" && r.path.ends_with("/control")) return answer;
      return std::nullopt;
    });
  }
};

// ------------------------------------------------------------------ who reaches which path

TEST_F(HostGrantsTest, TheFrontWindowIsAskedForTheCallersAgent) {
  struct Case {
    std::string name;
    std::string label;
    std::function<void()> setup;
    std::string result;
    Paths paths;
  };
  // The expected text is the same for four callers, so only the recorded paths tell whether the
  // agent's own window or the general one was asked for.
  const std::string front = ok({{"window", {{"id", 17}, {"app", "Editor"}}}});
  // Only a label starting with "panel-local-" leads to the agent query. A name that is present but
  // malformed stops the call there, while an agent not acting as the person, or a query that
  // fails, falls back to the general front-window path.
  const std::vector<Case> cases = {
      {"main never asks for the agent",
       "main",
       [&] { host().set_agent("ada.x"); },
       front,
       {"GET /desktop/front-window"}},
      {"the local panel asks for its agent's",
       "panel-local-x",
       [&] { host().set_agent("ada.x"); },
       front,
       {"GET /host-agent", "GET /desktop/front-window/for/ada.x"}},
      {"a malformed agent name",
       "panel-local-x",
       [&] { host().set_agent("-ada"); },
       err("invalid_agent"),
       {"GET /host-agent"}},
      {"no agent acting as the person",
       "panel-local-x",
       [&] { host().set_agent("ada.x", false); },
       front,
       {"GET /host-agent", "GET /desktop/front-window"}},
      {"a failing agent query",
       "panel-local-x",
       [&] { host().push(HostAnswer::empty(500)); },
       front,
       {"GET /host-agent", "GET /desktop/front-window"}},
      {"only the prefix counts",
       "panel-x",
       [&] { host().set_agent("ada.x"); },
       front,
       {"GET /desktop/front-window"}},
  };
  for (const auto& c : cases) {
    fresh_host();
    // The window from SetUp went away with the old Host. It has to be set before the case's own
    // setup, which may queue an answer or name an agent.
    host().set_front_window(Json{{"id", 17}, {"app", "Editor"}});
    c.setup();
    EXPECT_EQ(outcome("host_front_window", Json::object(), c.label), c.result) << c.name;
    // The whole list is compared, so an extra or reordered request fails the case too. That works
    // because the Host is new for each one.
    EXPECT_EQ(host_paths(), c.paths) << c.name;
  }
}

TEST_F(HostGrantsTest, TheGrantListIsTheHoldersOwn) {
  struct Case {
    std::string name;
    std::string label;
    std::optional<std::string> host_agent;
    std::string result;  // empty: the Host's answer
    Paths paths;
  };
  // The longest agent name accepted. The two cases built on it pin both sides of the limit: 128
  // bytes go into the path, 129 give "invalid_agent" after the agent query and before any list
  // request.
  const std::string agent128(128, 'a');
  const std::vector<Case> cases = {
      {"a panel without a Host agent",
       "panel-x",
       std::nullopt,
       ok({{"grants", Json::array()}}),
       {"GET /host-agent"}},
      {"a panel with one",
       "panel-x",
       "ada.x",
       "",
       {"GET /host-agent", "GET /desktop/window-grants/for/ada.x"}},
      {"the local panel",
       "panel-local-y",
       "ada.x",
       "",
       {"GET /host-agent", "GET /desktop/window-grants/for/ada.x"}},
      {"an attached panel no share opened",
       PANEL,
       "ada.x",
       "",
       {"GET /host-agent", "GET /desktop/window-grants/for/ada.x"}},
      {"any other window", "desktop-x", "ada.x", "", {"GET /desktop/window-grants"}},
      {"a shared window's panel",
       "panel-attached-ada_x-18",
       "ada.x",
       "",
       {"GET /desktop/window-grants/for/ada:x"}},
      {"a Host agent of 128 bytes",
       "panel-x",
       agent128,
       "",
       {"GET /host-agent", "GET /desktop/window-grants/for/" + agent128}},
      {"a Host agent of 129 bytes", "panel-x", agent128 + "a", err("invalid_agent"), {"GET /host-agent"}},
      {"a shared agent with a slash", "panel-attached-b-19", "ada.x", err("invalid_agent"), {}},
  };
  // The key is the label without "panel-attached-", and the agent registered with it differs from
  // the label's text: "ada_x" against "ada:x". A request for "ada:x" therefore shows that the
  // holder comes from the registration, with no agent query. The second agent holds a slash, which
  // would add a path segment, so it's refused with no request at all.
  attach::register_shared_panel(attach_state(), "ada_x-18", 18, "ada:x");
  attach::register_shared_panel(attach_state(), "b-19", 19, "a/b");
  for (const auto& c : cases) {
    fresh_host();
    if (c.host_agent) host().set_agent(*c.host_agent);
    // Two holders with one grant each, so an answer filtered by the wrong agent, or not filtered,
    // differs from the expected one.
    host().add_grant(17, "ada.x");
    host().add_grant(18, "ada:x");
    const std::string got = outcome("host_window_grants", Json::object(), c.label);
    // A case with an empty result must list at least one path, since the last one decides which
    // grants are expected.
    if (c.result.empty()) {
      // The Host's own answer, unchanged: the fake filters by the path's holder.
      const std::string& path = c.paths.back();
      // Takes what follows the last slash: "GET /desktop/window-grants/for/ada.x" gives "ada.x".
      // For the unfiltered path this gives "window-grants", which does no harm because the loop
      // tests for that path first.
      const std::string holder = path.substr(std::min(path.size(), path.rfind('/') + 1));
      Json all = host().grants();
      Json want = Json::array();
      for (const auto& g : all) {
        if (path == "GET /desktop/window-grants" || g["agent"] == holder) want.push_back(g);
      }
      EXPECT_EQ(got, ok({{"grants", want}})) << c.name;
    } else {
      EXPECT_EQ(got, c.result) << c.name;
    }
    EXPECT_EQ(host_paths(), c.paths) << c.name;
  }
}

// ------------------------------------------------------------------ the Host's answers

TEST_F(HostGrantsTest, HostAnswersAndFailuresReachTheCaller) {
  const std::string token = host().add_grant(17, "ada.x");
  struct Case {
    std::string name;
    HostAnswer answer;
    std::string result;
  };
  // An error text in the Host's body is passed on as it stands, and an error status without a body
  // becomes "host_unavailable". A success is returned whole, including fields the client doesn't
  // know, and 204 turns into null.
  const std::vector<Case> cases = {
      {"204 without body", HostAnswer::empty(204), ok(nullptr)},
      {"403 with an error", HostAnswer::json(403, {{"error", "no"}}), err("no")},
      {"500 without body", HostAnswer::empty(500), err("host_unavailable")},
      {"2xx answer", HostAnswer::json(200, {{"revoked", true}, {"extra", 1}}),
       ok({{"extra", 1}, {"revoked", true}})},
  };
  for (const auto& c : cases) {
    host().push(c.answer);
    EXPECT_EQ(outcome("window_grant_revoke", {{"token", token}}), c.result) << c.name;
    // One Host serves the whole table, so only the latest path belongs to the current case.
    EXPECT_EQ(host_paths().back(), "DELETE /desktop/window-grants/" + token) << c.name;
  }

  // No Host at all, and one that never answers (the limit shortened).
  {
    // An empty runtime directory holds no Host socket. The inner scope ends the override, so the
    // hanging cases below find the fake Host again.
    test_files::TempDir empty;
    test_files::ScopedEnv elsewhere("XDG_RUNTIME_DIR", empty.path().string());
    EXPECT_EQ(outcome("window_grant_revoke", {{"token", token}}), err("no Host here"));
    EXPECT_EQ(outcome("host_front_window", Json::object()), err("no Host here"));
  }
  env_.host_timeout = 200ms;
  host().push(HostAnswer::hang());
  // The shortened limit is in env_, which is handed to the functions directly here.
  EXPECT_EQ(describe(attach::window_grant_revoke(token, env_)), err("the Host didn't answer"));
  host().push(HostAnswer::hang());
  EXPECT_EQ(describe(attach::host_front_window("main", env_)), err("the Host didn't answer"));
  host().release_hangs();
}

TEST_F(HostGrantsTest, TokensOfTheWrongFormAreNeverSent) {
  const std::string token = host().add_grant(17, "ada.x");
  std::string upper = token;
  // Only the case of the last character differs from the accepted form; the length stays right.
  upper.back() = 'F';
  // The cut and the lengthened token miss the required length from either side. "../../host-agent"
  // shows why the form matters: put after /desktop/window-grants/ it would climb to /host-agent, a
  // different route.
  const std::vector<std::string> bad = {upper, token.substr(0, 67), token + "0", "../../host-agent", ""};
  for (const auto& t : bad) {
    EXPECT_EQ(outcome("window_grant_revoke", {{"token", t}}), err("not a window grant")) << t;
    EXPECT_EQ(outcome("window_grant_frame", {{"token", t}}), err("not a window grant")) << t;
    EXPECT_EQ(outcome("window_grant_control", {{"token", t}, {"on", true}}, PANEL), err("not a window grant"))
        << t;
  }
  // Checked once for all three commands. Control would otherwise begin by fetching the grant list,
  // so its token check has to come before that as well.
  EXPECT_TRUE(host_requests().empty());
}

// ------------------------------------------------------------------ control

TEST_F(HostGrantsTest, ControlComesOnlyFromAPanelOnTheGrantedWindow) {
  const std::string token = host().add_grant(17, "ada.x");
  // The label "panel-attached-b-17" ends in 17 while the recorded window is 18, so the number in a
  // label isn't enough to be let in.
  attach::mark_attached(attach_state(), "b-17", 18);
  // The refused labels cover windows of other kinds, a badge sharing the attached panel's key, a
  // key never marked as attached, and endings with zero or no window number.
  for (const std::string label : {"main", "panel-local-a", "panel-x", "badge-a-17", "panel-attached-b-17",
                                  "panel-attached-c-17", "panel-attached-a-0", "panel-attached-a-"}) {
    EXPECT_EQ(outcome("window_grant_control", {{"token", token}, {"on", true}}, label),
              err(attach::GRANT_CALLER_REFUSED))
        << label;
  }
  // Callers are refused before the grant list is fetched, so none of these attempts reaches the
  // Host.
  EXPECT_TRUE(host_requests().empty());

  // The grant must be listed on this very window, its id an unsigned integer.
  const std::string elsewhere = host().add_grant(18, "ada.x");
  EXPECT_EQ(describe(control(elsewhere)), err("window_closed"));
  // The answer travels as JSON text, so the type survives: 17 is read back as an unsigned integer,
  // 17.0 as a float. Comparing by value alone would let 17.0 through.
  for (const Json& id : {Json(17.0), Json("17"), Json(-17)}) {
    host().push(
        HostAnswer::json(200, {{"grants", Json::array({Json{{"token", token}, {"window_id", id}}})}}));
    EXPECT_EQ(describe(control(token)), err("window_closed")) << id.dump();
  }
  // A list of the wrong shape counts as one without the grant: no "grants" field, one that isn't
  // an array, an empty array, and a null body.
  for (const Json& list : {Json::object(), Json{{"grants", "x"}}, Json{{"grants", Json::array()}}, Json()}) {
    host().push(HostAnswer::json(200, list));
    EXPECT_EQ(describe(control(token)), err("window_closed")) << list.dump();
  }
  host().push(HostAnswer::json(503, {{"error", "host_busy"}}));
  EXPECT_EQ(describe(control(token)), err("host_busy"));
  // In every attempt above the list was the only thing requested. The control request must not go
  // out unless the grant was found on the panel's window.
  for (const auto& r : host_requests()) EXPECT_EQ(r.method + " " + r.path, "GET /desktop/window-grants");
}

TEST_F(HostGrantsTest, ControlIsSwitchedWithTheAgentAsGiven) {
  const std::string token = host().add_grant(17, "ada.x");
  const std::string control_path = fmt::format("/desktop/window-grants/{}/control", token);
  // The agent is the UI's, never compared with the panel's key.
  Json on = Json::parse(
      outcome("window_grant_control", {{"token", token}, {"on", true}, {"agent", "Bob B"}}, PANEL).substr(5));
  EXPECT_EQ(on["grant"]["control"], true);
  // The order matters: the list confirms the grant's window first, and only then is control
  // switched.
  EXPECT_EQ(host_paths(), (Paths{"GET /desktop/window-grants", "POST " + control_path}));
  EXPECT_EQ(Json::parse(host_requests().back().body), Json({{"on", true}, {"agent", "Bob B"}}));

  // A missing agent and an explicit null must look the same to the Host: the field is sent as null
  // in both cases, not left out.
  for (const Json& args :
       {Json{{"token", token}, {"on", false}}, Json{{"token", token}, {"on", false}, {"agent", nullptr}}}) {
    // A successful outcome reads "json " followed by the body, which is why five characters were
    // dropped before parsing above.
    EXPECT_EQ(outcome("window_grant_control", args, PANEL).substr(0, 4), "json");
    EXPECT_EQ(Json::parse(host_requests().back().body), Json({{"on", false}, {"agent", nullptr}}));
  }
  EXPECT_EQ(host().grants()[0]["control"], false);

  // Decided at once: the answer as it came, whatever "pending" holds but a string.
  for (const Json& answer : {Json{{"done", 1}}, Json{{"pending", nullptr}}, Json{{"pending", 5}}}) {
    answer_control_with(HostAnswer::json(200, answer));
    const std::size_t before = host_requests().size();
    EXPECT_EQ(describe(control(token)), ok(answer));
    // The two requests are the list and the control request; a third would be a poll.
    EXPECT_EQ(host_requests().size(), before + 2) << "no poll";
  }
  answer_control_with(HostAnswer::json(403, {{"error", "consent_busy"}}));
  EXPECT_EQ(describe(control(token)), err("consent_busy"));
  EXPECT_TRUE(pauses().empty());
}

TEST_F(HostGrantsTest, ControlWaitsForThePersonsDecision) {
  const std::string token = host().add_grant(17, "ada.x");
  std::vector<std::chrono::nanoseconds> polls;
  std::mutex mu;
  // Notes the test clock's time at each poll and returns nullopt, so the answers still come from
  // the consent steps.
  host().set_handler([&](const fakes::HostRecorded& r) -> std::optional<HostAnswer> {
    std::lock_guard lock(mu);
    if (r.path.find("/pending/") != std::string::npos) polls.push_back(clock_.elapsed());
    return std::nullopt;
  });

  host().set_consent("wq_1", {{Json("asking")}, {Json("asking")}, {Json("allowed")}});
  auto allowed = control(token);
  ASSERT_TRUE(allowed.has_value()) << describe(allowed);
  EXPECT_EQ((*allowed)["status"], "allowed");
  EXPECT_EQ((*allowed)["grant"]["token"], token);
  EXPECT_EQ((*allowed)["grant"]["control"], true);
  // A pause of 600 ms precedes each poll, the first included. Three steps therefore give polls at
  // 600, 1200 and 1800 ms, and the wait ends with the first status that isn't "asking".
  EXPECT_EQ(polls, (std::vector<std::chrono::nanoseconds>{600ms, 1200ms, 1800ms}));
  EXPECT_EQ(host_paths().back(), "GET /desktop/window-grants/pending/wq_1");

  struct Case {
    std::vector<PendingStep> steps;
    std::string result;
  };
  // A status that is a string other than "asking" or "allowed" becomes the error text unchanged,
  // even when empty. A step without a value and one with a number both read as "denied".
  const std::vector<Case> cases = {
      {{{Json("asking")}, {Json("expired")}}, err("expired")},
      {{{std::nullopt}}, err("denied")},
      {{{Json(3)}}, err("denied")},
      {{{Json("")}}, err("")},
  };
  for (const auto& c : cases) {
    host().set_consent("wq_1", c.steps);
    EXPECT_EQ(describe(control(token)), c.result);
  }

  // Asking for ever: the wait ends at the first loop start 125 s after the control answer.
  host().set_consent("wq_1");
  {
    std::lock_guard lock(mu);
    polls.clear();
  }
  // The cases above have already moved the clock and polls records absolute times, so the wait is
  // measured from here.
  const auto started = clock_.elapsed();
  EXPECT_EQ(describe(control(token)), err("timeout"));
  // Loop starts fall on multiples of 600 ms. Start 208 is at 124.8 s, still under 125 s, so one
  // more pause and poll follow at 125.4 s. That is poll 209, and the next loop start ends the
  // wait.
  ASSERT_EQ(polls.size(), 209u);
  EXPECT_EQ(polls.back() - started, 125400ms);
  // The handler refers to polls and mu, which are locals of this test, so it must be gone before
  // they are.
  host().set_handler(nullptr);
}

TEST_F(HostGrantsTest, PendingIdsAreCheckedBeforeAnyPoll) {
  const std::string token = host().add_grant(17, "ada.x");
  // The id ends up in the poll's path, so its form is fixed: "wq_" and then nothing that isn't
  // allowed, at most 40 characters in all. 3 + 37 = 40 passes and 3 + 38 = 41 doesn't; a bare
  // "wq_" is enough.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"wq_", true},
      {"wq_" + std::string(37, 'x'), true},
      {"wq_" + std::string(38, 'x'), false},
      {"wq-1", false},
      {"WQ_1", false},
      {"wq_a.b", false},
      {"", false},
  };
  for (const auto& [id, valid] : cases) {
    host().set_consent(id, {{Json("allowed")}});
    const std::size_t before = host_requests().size();
    auto result = control(token);
    if (valid) {
      EXPECT_TRUE(result.has_value()) << id << ": " << describe(result);
      EXPECT_EQ(host_paths().back(), "GET /desktop/window-grants/pending/" + id);
    } else {
      EXPECT_EQ(describe(result), err("invalid_grant")) << id;
      // The id arrives in the control answer, so those two requests have already been made when it
      // is rejected.
      EXPECT_EQ(host_requests().size(), before + 2) << id << ": the list and the control request only";
    }
  }
}

// ------------------------------------------------------------------ frames

TEST_F(HostGrantsTest, AFrameBecomesAGrantedViewFrame) {
  const std::string token = host().add_grant(17, "ada.x");
  const Json staged = Json::parse(invoke("window_grant_frame", {{"token", token}}).body);
  ASSERT_TRUE(staged.is_string()) << staged.dump();
  // The command answers with a path, not the picture. The file must hold the decoded bytes and the
  // path must be granted as an attachment.
  const fs::path path = staged.get<std::string>();
  EXPECT_EQ(path.parent_path(), cache() / "app.vantor.ombrelclient" / "view-frames");
  EXPECT_EQ(read_bytes(path), fakes::FAKE_HOST_FRAME_JPEG);
  EXPECT_TRUE(attachment_grants().is_granted(path.string()));
  EXPECT_EQ(host_paths(), (Paths{fmt::format("POST /desktop/window-grants/{}/frame", token)}));
  EXPECT_EQ(host_requests().back().body, R"({"max_px":1568})");

  struct Case {
    std::string name;
    Json image;
    std::string result;
  };
  // Two errors are kept apart. WINDOW_UNSEEN covers an image that is missing, isn't a string or
  // isn't strict base64: line breaks aren't skipped, and the unpadded text has 19 characters, not
  // a multiple of four. PICTURE_UNREADABLE covers text that decodes properly to something that
  // isn't a usable JPEG.
  const std::vector<Case> cases = {
      {"absent", Json(), err(attach::WINDOW_UNSEEN)},
      {"a number", Json(7), err(attach::WINDOW_UNSEEN)},
      {"a character outside base64", Json("/9j/4AAQ*kZJRgAB/9k="), err(attach::WINDOW_UNSEEN)},
      {"a line break", Json("/9j/4AAQ\nSkZJRgAB/9k="), err(attach::WINDOW_UNSEEN)},
      {"no padding", Json("/9j/4AAQSkZJRgAB/9k"), err(attach::WINDOW_UNSEEN)},
      {"two bytes", Json("/9g="), err(attach::PICTURE_UNREADABLE)},
      {"no JPEG", Json("iVBORw0KGgo="), err(attach::PICTURE_UNREADABLE)},
  };
  for (const auto& c : cases) {
    // A null image stands for the missing field: the answer then carries an unrelated key instead
    // of "image": null.
    host().push(HostAnswer::json(200, c.image.is_null() ? Json{{"picture", "x"}} : Json{{"image", c.image}}));
    EXPECT_EQ(outcome("window_grant_frame", {{"token", token}}), c.result) << c.name;
  }
  host().push(HostAnswer::json(404, {{"error", "unknown_grant"}}));
  EXPECT_EQ(outcome("window_grant_frame", {{"token", token}}), err("unknown_grant"));
  // The one entry is from the successful frame at the start; none of the failures granted a path.
  EXPECT_EQ(attachment_grants().size(), 1u);
}

// ------------------------------------------------------------------ tokens stay secret

TEST_F(HostGrantsTest, TokensStayOutOfStandardErrorAndSignals) {
  const std::string token = host().add_grant(17, "ada.x");
  const std::string other = host().add_grant(18, "ada.x");
  std::string malformed = token;
  // Same length as a real token but with a last character outside the accepted form. Rejected
  // input could still be most of a secret, so it must not be echoed either.
  malformed.back() = 'G';
  testing::internal::CaptureStderr();
  std::vector<std::string> errors;
  // Queues the answer if there is one, runs the command and insists that it fails, since the
  // failure paths are where a token could slip into a message. The bodies are kept for the search
  // at the end.
  auto fails = [&](const std::string& command, Json args, const std::string& label,
                   std::optional<HostAnswer> answer = std::nullopt) {
    if (answer) host().push(std::move(*answer));
    auto a = invoke(command, std::move(args), label);
    EXPECT_EQ(a.kind, shell::IpcAnswer::Kind::error) << command << ": " << a.body;
    errors.push_back(a.body);
  };
  fails("window_grant_revoke", {{"token", token}}, "main", HostAnswer::json(403, {{"error", "no"}}));
  fails("window_grant_revoke", {{"token", malformed}}, "main");
  fails("window_grant_frame", {{"token", token}}, "main", HostAnswer::raw("garbage"));
  fails("window_grant_frame", {{"token", other}}, "main", HostAnswer::close());
  fails("window_grant_control", {{"token", other}, {"on", true}}, PANEL, HostAnswer::empty(500));
  fails("window_grant_control", {{"token", token}, {"on", true}}, "main");
  fails("window_grant_frame", {{"token", malformed}}, "main");
  // The queued answer below serves the list request. The control request then gets the pending id
  // from this consent, and the poll's "refused" ends the call with an error.
  host().set_consent("wq_1", {{Json("refused")}});
  fails("window_grant_control", {{"token", token}, {"on", true}}, PANEL,
        HostAnswer::json(200, {{"grants", Json::array({Json{{"token", token}, {"window_id", 17}}})}}));
  // Ends the capture. From here on the name err means this text and hides the helper of the same
  // name.
  const std::string err = testing::internal::GetCapturedStderr();

  signals::Spool spool;
  {
    // The groups are copied inside this scope so that the lock is released before the spool is
    // written out as text.
    auto held = signals::lock_spool();
    for (const auto& [key, group] : held->groups) spool.groups.push_back(group);
  }
  const std::string signals_text = signals::write_spool(spool);
  // The forms without their first four characters catch a token that was logged with its beginning
  // cut off.
  for (const std::string& t : {token, other, malformed, token.substr(4), other.substr(4)}) {
    EXPECT_EQ(err.find(t), std::string::npos) << "standard error";
    EXPECT_EQ(signals_text.find(t), std::string::npos) << "signals";
    for (const auto& e : errors) EXPECT_EQ(e.find(t), std::string::npos) << e;
  }
}

}  // namespace
