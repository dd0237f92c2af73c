// "panel_suggestions" through the dispatcher: who may ask, the grant check and the window's frame
// on the fake Host, the request to the fake cell and the cleaning of its answer.
#include "attach/panel_suggestions.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "attach/attachments.h"
#include "base/encoding.h"
#include "coordinator/urls.h"
#include "fakes/fake_cell_suggestions.h"
#include "grants_fixture.h"

namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using fakes::HostAnswer;
using Json = nlohmann::json;
using grants_test::err;

// Asks for suggestions as different callers and compares the returned text with what the fake Host
// and the fake cell recorded. The fixture signs in, binds the key ada-42 to window 42 and makes
// ada the Host's agent, so a plain ask() succeeds. With a token, the command asks the Host for its
// agent, then for the grant listing, then for a frame if the grant is on the panel's window; the
// post to the cell comes last. Answers pushed to the Host are used up in that same order, so the
// order of push() calls matters.
constexpr char SUGGESTING_PANEL[] = "panel-attached-ada-42";
constexpr char PATH[] = "/me/agents/ada/panel-suggestions";

// The three leading bytes are the start of a JPEG and the rest is filler. The size must be at
// least 3, because size - 3 is unsigned and would wrap.
std::string jpeg_of(std::size_t size) { return "\xFF\xD8\xFF" + std::string(size - 3, 'j'); }

class PanelSuggestionsTest : public grants_test::GrantCommandsTest {
 protected:
  void SetUp() override {
    GrantCommandsTest::SetUp();
    sign_in();
    attach::mark_attached(attach_state(), "ada-42", 42);
    host().set_agent("ada");
  }
  Json args(Json extra = Json::object()) {
    Json a = {{"agent", "ada"}, {"appName", "Editor"}, {"title", "notes.txt"}};
    // update() overwrites members of the same name, so a test can replace the agent or title as
    // well as add a token.
    a.update(extra);
    return a;
  }
  std::string ask(Json a, const std::string& label = SUGGESTING_PANEL) {
    return outcome("panel_suggestions", std::move(a), label);
  }
  // The body of the last suggestions request.
  Json sent() {
    auto r = cell_requests(PATH);
    // With no request recorded the result is a null value, on which contains() is false.
    return r.empty() ? Json() : Json::parse(r.back().body);
  }
};

TEST_F(PanelSuggestionsTest, OnlyABoundAttachedPanelMayAsk) {
  const std::string token = host().add_grant(42, "ada");
  // The key has several dashes, and what follows the last one, "+42", has to read as window 42.
  attach::mark_attached(attach_state(), "ada-x-+42", 42);
  // The valid token does not help these labels: the caller is judged first, before the Host or the
  // cell hears of the call.
  for (const std::string label :
       {"main", "panel-local-ada", "panel-attached-ada-0", "panel-attached-bob-42", "badge-ada-42"}) {
    EXPECT_EQ(ask(args({{"token", token}}), label), err(attach::SUGGESTIONS_REFUSED)) << label;
  }
  EXPECT_TRUE(host_requests().empty());
  EXPECT_TRUE(cell_requests(PATH).empty());

  const std::string ok = R"(json [")" + std::string(fakes::FAKE_PANEL_SUGGESTION) + R"("])";
  EXPECT_EQ(ask(args(), "panel-attached-ada-x-+42"), ok) << "the id after the last dash, + allowed";
  EXPECT_EQ(ask(args()), ok);
  EXPECT_TRUE(host_requests().empty()) << "no token: no Host request";
  EXPECT_FALSE(sent().contains("frame"));
  EXPECT_EQ(cell_requests(PATH).back().header("Authorization").value_or("").substr(0, 7), "Bearer ");
}

TEST_F(PanelSuggestionsTest, ALiveGrantOnThisWindowBringsAFrame) {
  const std::string token = host().add_grant(42, "ada");
  const std::string elsewhere = host().add_grant(43, "ada");
  struct Case {
    std::string name;
    Json image;
    bool sent;
  };
  // 204,800 and 204,801 bytes both encode to 273,068 characters, the first with one padding sign,
  // so these two cases differ in the decoded size and not in the length of the string.
  const std::string largest = base::base64_encode(jpeg_of(204800));
  // Ten bytes encode to 16 characters ending in two padding signs; keeping 15 drops one of them.
  const std::string unpadded = base::base64_encode(jpeg_of(10)).substr(0, 15);
  const std::vector<Case> cases = {
      {"a JPEG of 204,800 bytes", largest, true},
      {"one byte more", base::base64_encode(jpeg_of(204801)), false},
      {"a PNG", base::base64_encode("\x89PNG\r\n\x1a\n"), false},
      {"unpadded base64", unpadded, false},
      {"not a string", 7, false},
  };
  for (const auto& c : cases) {
    host().set_frame_image(c.image);
    // An unusable image costs the frame but not the suggestions, so the answer is a value in every
    // case.
    ASSERT_EQ(ask(args({{"token", token}})).substr(0, 4), "json") << c.name;
    const Json body = sent();
    EXPECT_EQ(body.contains("frame"), c.sent) << c.name;
    if (c.sent) {
      EXPECT_EQ(body["frame"], c.image) << "the string received";
    }
    EXPECT_EQ(Json::parse(host_requests().back().body), Json({{"max_px", 768}})) << c.name;
  }
  // Three answers in request order: the agent, the listing with the real grants, and the failing
  // frame.
  host().push(HostAnswer::json(200, {{"agent_name", "ada"}, {"as_person", true}, {"installed", true}}));
  host().push(HostAnswer::json(200, {{"grants", host().grants()}}));
  host().push(HostAnswer::empty(500));
  EXPECT_EQ(ask(args({{"token", token}})).substr(0, 4), "json") << "a failed frame is no failure";
  EXPECT_FALSE(sent().contains("frame"));

  const std::size_t before = host_requests().size();
  // This grant is live but belongs to window 43, while the label names window 42. The call goes on
  // without a frame instead of failing.
  EXPECT_EQ(ask(args({{"token", elsewhere}})).substr(0, 4), "json");
  EXPECT_EQ(host_requests().size(), before + 2) << "the agent and the listing, no frame";
  EXPECT_EQ(host_requests().back().path, "/desktop/window-grants/for/ada");
}

TEST_F(PanelSuggestionsTest, TheGrantHolderAndTheAgentAreChecked) {
  const std::string token = host().add_grant(42, "ada");
  std::string upper = token;
  // One upper-case letter is enough to refuse the token by its form, before a Host request is
  // made.
  upper.back() = 'F';
  EXPECT_EQ(ask(args({{"token", upper}})), err("not a window grant"));
  EXPECT_TRUE(host_requests().empty());

  // The share's agent holds the grant; the Host's agent is not asked.
  attach::register_shared_panel(attach_state(), "bob-44", 44, "a/b");
  // The holder a/b comes from the share's registration and is refused as a name, so not even the
  // listing is fetched.
  EXPECT_EQ(ask(args({{"token", token}}), "panel-attached-bob-44"), err("invalid_agent"));
  EXPECT_TRUE(host_requests().empty());

  // No holder at all, then a listing that fails.
  host().push(HostAnswer::empty(500));
  EXPECT_EQ(ask(args({{"token", token}})), err("window_closed"));
  // With the holder known, a failing listing gives a different error from a failing agent request.
  host().push(HostAnswer::json(200, {{"agent_name", "ada"}, {"as_person", true}, {"installed", true}}));
  host().push(HostAnswer::empty(500));
  EXPECT_EQ(ask(args({{"token", token}})), err("host_unavailable"));

  // The agent is checked after the listing.
  for (const std::string& agent : {std::string("a/b"), std::string(129, 'a')}) {
    const std::size_t before = host_requests().size();
    EXPECT_EQ(ask(args({{"agent", agent}, {"token", token}})), err("invalid_agent"));
    EXPECT_EQ(host_requests().size(), before + 2) << "the agent and the listing";
  }
  EXPECT_TRUE(cell_requests("/me/agents").empty());

  // Blanks around the agent are trimmed before the path is built, so the request arrives at PATH.
  EXPECT_EQ(ask(args({{"agent", "  ada  "}})).substr(0, 4), "json");
  EXPECT_EQ(cell_requests(PATH).size(), 1u);
}

TEST_F(PanelSuggestionsTest, TheBodyAndTheAnswerAreCut) {
  coordinator::set_ui_locale_value("de-CH");
  const std::string app(250, 'a');
  // 300 characters but 301 bytes, as the last one takes two. The title arrives whole, so its limit
  // counts characters and not bytes.
  const std::string title = std::string(299, 't') + "\xC3\xA9";
  cell_.script("POST", PATH,
               Answer::json(200, {{"suggestions", Json::array({"  first  ", "", 7, std::string(100, 's'),
                                                               "third", "fourth"})}}));
  // Of the six entries, the first is trimmed, the empty one and the number are dropped, the long
  // one is cut from 100 to 80, and "fourth" falls away because three are already kept.
  EXPECT_EQ(ask(args({{"appName", " " + app}, {"title", title}})),
            "json " + Json::array({"first", std::string(80, 's'), "third"}).dump());
  // The locale lives outside the fixture, so it is put back for later tests. The request has
  // already been recorded by then.
  coordinator::set_ui_locale_value(std::nullopt);
  // The app name keeps its leading blank, which counts: one blank and 199 letters make 200
  // characters.
  EXPECT_EQ(sent(), Json({{"app", " " + app.substr(0, 199)}, {"title", title}, {"language", "de-CH"}}));

  // An answer without the suggestions member is an empty list and not an error.
  cell_.script("POST", PATH, Answer::json(200, {{"other", 1}}));
  EXPECT_EQ(ask(args()), "json []");
  cell_.script("POST", PATH, Answer::json(401, {{"detail", "no"}}));
  EXPECT_EQ(ask(args()), err("session.expired: session expired \u2014 sign in again"));
  // Reset twice, so that a second try on a new connection fails as well.
  cell_.script("POST", PATH, Answer::reset(), 2);
  EXPECT_TRUE(ask(args()).starts_with(R"(error "panel suggestions: )"));
  cell_.clear_scripts();
}

}  // namespace
