// The agent-scoped URL builders and the settings reducers: pure functions, checked by tables.
#include "agents/agent_urls.h"

#include <gtest/gtest.h>

#include "agents/agent_settings.h"

namespace agents {
namespace {

using std::nullopt;
using O = std::optional<std::string>;

// Runs the URL builders and the settings reducers over tables of inputs and compares the results
// with exact expected values, with no server involved. The builder tables go through outcome(), so
// a built URL and a refusal fit the same want column. Bases that do not parse are checked after
// the loops, where only the start of the message is pinned. Some rows carry two faults at once:
// they fix which check comes first, so reordering the checks in a builder fails them.
constexpr char BASE[] = "https://cell.example/a/alice/";

// Turns success and failure into one comparable string. The "error: " prefix keeps a refusal from
// matching a row that expects a URL, since those all begin with "https:".
std::string outcome(const base::Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

TEST(AgentFilesQuery, Table) {
  // 201 scalar values, the last ones outside ASCII; the first 200 are kept.
  std::string long_q = std::string(198, 'a') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The limit counts scalar values and not bytes: 198 letters, the two-byte é and the three-byte
  // euro sign make 200, and the four-byte emoji is dropped whole. The kept text is 203 bytes long,
  // so a cut at 200 bytes would have lost the euro sign too.
  std::string cut_q = "q=" + std::string(198, 'a') + "%C3%A9%E2%82%AC";
  struct Case {
    const char* what;
    std::string base;
    O q, kind, sort;
    std::optional<std::uint32_t> limit;
    O cursor;
    std::string want;
  };
  // The rows for a base with no, one or two trailing slashes all expect this same start, so the
  // builder has to leave exactly one "/" before "files".
  const std::string files = "https://cell.example/a/alice/files?";
  // An absent limit becomes 100, and a given one is clamped to 1 through 500: 0 gives 1, 499
  // stays, 10000 gives 500. The search text is trimmed and cut, while a cursor is sent as it came
  // and refused above 128 bytes. The defaults "all" and "newest" are accepted but left out of the
  // query; an empty kind is an error and not a default. Validation runs kind, then sort, then
  // cursor.
  const std::vector<Case> cases = {
      {"nothing given", BASE, nullopt, nullopt, nullopt, nullopt, nullopt, files + "limit=100"},
      {"base ending in //", "https://cell.example/a/alice//", nullopt, nullopt, nullopt, nullopt, nullopt,
       files + "limit=100"},
      {"base without /", "https://cell.example/a/alice", nullopt, nullopt, nullopt, nullopt, nullopt,
       files + "limit=100"},
      {"every key in order", BASE, O(" cat photo "), O("image"), O("oldest"), 25, O("abc"),
       files + "q=cat+photo&kind=image&sort=oldest&limit=25&cursor=abc"},
      {"q of blanks", BASE, O(" \t\xE3\x80\x80 "), nullopt, nullopt, nullopt, nullopt, files + "limit=100"},
      {"q cut to 200 scalar values", BASE, long_q, nullopt, nullopt, nullopt, nullopt,
       files + cut_q + "&limit=100"},
      {"q with reserved bytes", BASE, O("a&b=c/d"), nullopt, nullopt, nullopt, nullopt,
       files + "q=a%26b%3Dc%2Fd&limit=100"},
      {"all and newest send nothing", BASE, nullopt, O("all"), O("newest"), nullopt, nullopt,
       files + "limit=100"},
      {"limit 0", BASE, nullopt, nullopt, nullopt, 0, nullopt, files + "limit=1"},
      {"limit 499", BASE, nullopt, nullopt, nullopt, 499, nullopt, files + "limit=499"},
      {"limit 10000", BASE, nullopt, nullopt, nullopt, 10000, nullopt, files + "limit=500"},
      {"cursor of 128 bytes", BASE, nullopt, nullopt, nullopt, nullopt, std::string(128, 'c'),
       files + "limit=100&cursor=" + std::string(128, 'c')},
      {"cursor kept untrimmed", BASE, nullopt, nullopt, nullopt, nullopt, O(" x "),
       files + "limit=100&cursor=+x+"},
      {"empty cursor", BASE, nullopt, nullopt, nullopt, nullopt, O(""), files + "limit=100"},
      {"cursor of 129 bytes", BASE, nullopt, nullopt, nullopt, nullopt, std::string(129, 'c'),
       "error: invalid cursor"},
      {"Image", BASE, nullopt, O("Image"), nullopt, nullopt, nullopt, "error: invalid kind"},
      {"bad kind before bad sort and cursor", BASE, nullopt, O("Image"), O("Newest"), nullopt,
       std::string(200, 'c'), "error: invalid kind"},
      {"empty kind", BASE, nullopt, O(""), nullopt, nullopt, nullopt, "error: invalid kind"},
      {"bad sort before bad cursor", BASE, nullopt, O("media"), O(""), nullopt, std::string(200, 'c'),
       "error: invalid sort"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the row's text is streamed to tell which
    // case failed.
    EXPECT_EQ(outcome(agent_files_query(c.base, c.q, c.kind, c.sort, c.limit, c.cursor)), c.want) << c.what;
  }
  // A base that does not parse is reported under the builder's own prefix. The rest of the message
  // comes from below it and is left open; the ASSERT ends the test before error() is read from a
  // success.
  auto bad = agent_files_query("not a url", nullopt, nullopt, nullopt, nullopt, nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("files url: ")) << bad.error().message;
}

TEST(ScheduledTaskUrl, Table) {
  const std::string tasks = "https://cell.example/fleet/agents/alice/introspect/scheduled-tasks";
  struct Case {
    const char* what;
    std::string base;
    std::string agent;
    // Presence decides the path, not the value: no task means the collection, while 0 and -5 are
    // ids like others and end up as "/0" and "/-5".
    std::optional<std::int64_t> task;
    bool cancel;
    std::string want;
  };
  // The agent name is escaped as one segment, so "a/b?c#d%" becomes a%2Fb%3Fc%23d%25 and cannot
  // open a new segment, query or fragment. The names "." and ".." are refused, because URL parsers
  // resolve such segments away and the path would lead elsewhere. The path is appended to the
  // base's own, which keeps a relay prefix. A mailto: URL parses but has no segments to extend,
  // hence its separate error.
  const std::vector<Case> cases = {
      {"collection", "https://cell.example", "alice", nullopt, false, tasks},
      {"trailing / dropped", "https://cell.example/", "alice", nullopt, false, tasks},
      {"task 0", "https://cell.example", "alice", 0, false, tasks + "/0"},
      {"negative task", "https://cell.example", "alice", -5, false, tasks + "/-5"},
      {"cancel", "https://cell.example", "alice", 7, true, tasks + "/7/cancel"},
      {"name with / ? # %", "https://cell.example", "a/b?c#d%", nullopt, false,
       "https://cell.example/fleet/agents/a%2Fb%3Fc%23d%25/introspect/scheduled-tasks"},
      {"relay prefix kept", "https://coord.example/v1/cells/proxy", "alice", nullopt, false,
       "https://coord.example/v1/cells/proxy/fleet/agents/alice/introspect/scheduled-tasks"},
      {"relay prefix with /", "https://coord.example/v1/cells/proxy/", "alice", 1, false,
       "https://coord.example/v1/cells/proxy/fleet/agents/alice/introspect/scheduled-tasks/1"},
      {"name .", "https://cell.example", ".", nullopt, false, "error: invalid Agent name"},
      {"name ..", "https://cell.example", "..", nullopt, false, "error: invalid Agent name"},
      {"opaque base", "mailto:x@example.com", "alice", nullopt, false,
       "error: coordinator URL cannot hold path segments"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(scheduled_task_url(c.base, c.agent, c.task, c.cancel)), c.want) << c.what;
  // "nope" has no scheme and fails at parsing, a different failure from the mailto: row above,
  // which parses and is refused afterwards.
  auto bad = scheduled_task_url("nope", "alice", nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("coordinator URL: ")) << bad.error().message;
}

TEST(ModelProposalUrl, Table) {
  const std::string id = "mpr_0123456789abcdef01234567";
  // The prefix "mpr_" and 24 hex digits make 28 bytes. The rows with 27 and 29 bytes are built
  // from this id and test the length rule only while that holds.
  ASSERT_EQ(id.size(), 28u);
  struct Case {
    const char* what;
    std::string base;
    std::string id;
    O action;
    std::string want;
  };
  // An id has to match in prefix, length and lower-case hex, and it is checked before the base:
  // the row with both wrong reports the proposal and not the URL. The action, when given, is one
  // more segment after the id.
  const std::vector<Case> cases = {
      {"read", "https://cell.example", id, nullopt, "https://cell.example/me/model-proposals/" + id},
      {"decision", "https://cell.example", id, O("accept"),
       "https://cell.example/me/model-proposals/" + id + "/accept"},
      {"relay prefix kept", "https://coord.example/v1/cells/proxy", id, O("dismiss"),
       "https://coord.example/v1/cells/proxy/me/model-proposals/" + id + "/dismiss"},
      {"upper-case hex", "https://cell.example", "mpr_0123456789ABCDEF01234567", nullopt,
       "error: invalid proposal"},
      {"27 bytes", "https://cell.example", id.substr(0, 27), nullopt, "error: invalid proposal"},
      {"29 bytes", "https://cell.example", id + "0", nullopt, "error: invalid proposal"},
      {"bad id before bad base", "not a url", id.substr(0, 27), nullopt, "error: invalid proposal"},
      {"other prefix", "https://cell.example", "mpx_0123456789abcdef01234567", nullopt,
       "error: invalid proposal"},
      {"opaque base", "mailto:x@example.com", id, nullopt,
       "error: coordinator URL cannot hold path segments"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(model_proposal_url(c.base, c.id, c.action)), c.want) << c.what;
  // The prefix here starts with "invalid", unlike the one scheduled_task_url gives for the same
  // kind of failure, so the two texts are not interchangeable.
  auto bad = model_proposal_url("not a url", id, nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("invalid coordinator URL: ")) << bad.error().message;
}

TEST(AgentSettingsUrl, TrailingSlashAndBadBases) {
  auto with = agent_settings_url("https://cell.example/x/", {"me", "placement-options"});
  auto without = agent_settings_url("https://cell.example/x", {"me", "placement-options"});
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->href(), "https://cell.example/x/me/placement-options");
  EXPECT_EQ(with->href(), without->href());
  // Each list element stays one segment: the "/" inside "a/b" is escaped to %2F, while the
  // separators between elements are added by the builder.
  EXPECT_EQ(agent_settings_url("https://cell.example", {"fleet", "agents", "a/b", "abilities"})->href(),
            "https://cell.example/fleet/agents/a%2Fb/abilities");
  // A base that does not parse, an empty one and an opaque one all end in the same word here,
  // where the builders above tell them apart.
  for (const char* bad : {"not a url", "", "mailto:x@example.com"}) {
    auto r = agent_settings_url(bad, {"me"});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "unavailable") << bad;
  }
}

TEST(AgentSettingsErrorCode, Table) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string_view want;
  };
  // The status alone decides, except for 409, where the body is searched for "display_name_taken".
  // The row with \xFF\xFE is neither UTF-8 nor JSON and still matches, so the search must not
  // depend on parsing. A plain "name_taken" is not enough and stays "conflict".
  const std::vector<Case> cases = {
      {400, "", "invalid"},
      {422, "{}", "invalid"},
      {401, "", "session_expired"},
      {403, R"({"detail":"no"})", "not_allowed"},
      {404, "", "not_allowed"},
      {409, R"({"detail":{"code":"display_name_taken"}})", "name_taken"},
      {409, "\xFF\xFE the display_name_taken one", "name_taken"},
      {409, R"({"detail":"name_taken"})", "conflict"},
      {409, "", "conflict"},
      {429, "", "unavailable"},
      {500, "", "unavailable"},
      {502, "", "unavailable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(agent_settings_error_code(c.status, c.body), c.want) << c.status << c.body;
}

TEST(IsWorkspaceAdmin, Table) {
  using base::Json;
  struct Case {
    const char* what;
    Json profile;
    bool want;
  };
  // A role that is present has to be exactly "owner" or "admin", in lower case; a number or an
  // object does not count. A missing or null role gives true, as does a profile that is not an
  // object. Only the boolean true makes a superadmin: with 1 the role "member" decides, and the
  // result is false.
  const std::vector<Case> cases = {
      {"superadmin with any role", Json{{"is_superadmin", true}, {"role", "viewer"}}, true},
      {"owner", Json{{"role", "owner"}}, true},
      {"admin", Json{{"role", "admin"}}, true},
      {"Owner", Json{{"role", "Owner"}}, false},
      {"member", Json{{"role", "member"}}, false},
      {"numeric role", Json{{"role", 1}}, false},
      {"object role", Json{{"role", Json::object()}}, false},
      {"empty object", Json::object(), true},
      {"null role", Json{{"role", nullptr}}, true},
      {"superadmin false without role", Json{{"is_superadmin", false}}, true},
      {"superadmin 1 is no boolean", Json{{"is_superadmin", 1}, {"role", "member"}}, false},
      {"null profile", Json(), true},
      {"array profile", Json::array({1}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_workspace_admin(c.profile), c.want) << c.what;
}

TEST(HostsList, Reducers) {
  using base::Json;
  // Slot b is listed before a to show that the names come out ordered, and slot c holds a number,
  // which is skipped. Ordering by slot and by name both give ada, bob, so this data does not tell
  // the two apart.
  Json host = {{"slots_taken", {{"b", "bob"}, {"a", "ada"}, {"c", 3}}},
               {"host_native_agent", "native"},
               {"ownership", "user"},
               {"extra", "ignored"}};
  EXPECT_EQ(read_host_slots(host), (HostSummary{{"ada", "bob", "native"}, "user", std::nullopt}));
  // An absent owner_attribution is written as null and not left out, so a reader of the JSON finds
  // the same three keys either way.
  EXPECT_EQ(nlohmann::ordered_json(read_host_slots(host)).dump(),
            R"({"agents":["ada","bob","native"],"owner_attribution":null,"ownership":"user"})");
  EXPECT_EQ(read_host_slots(Json("host")), HostSummary{});
  // A slots_taken of the wrong type adds no names and is no error, yet an empty host_native_agent
  // is still taken as a name, which leaves a list with one empty string.
  EXPECT_EQ(
      read_host_slots(Json{{"slots_taken", "x"}, {"host_native_agent", ""}, {"owner_attribution", "team"}}),
      (HostSummary{{""}, std::nullopt, "team"}));

  // The entry 5 is not a host but keeps its place as an empty summary, so positions in the result
  // match those in the input.
  auto list = read_hosts_list(Json{{"hosts", Json::array({host, 5})}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].agents.size(), 3u);
  EXPECT_EQ(list[1], HostSummary{});
  // A "hosts" that is no array, a missing one and a top level that is no object all give an empty
  // list instead of a failure.
  EXPECT_TRUE(read_hosts_list(Json{{"hosts", Json::object()}}).empty());
  EXPECT_TRUE(read_hosts_list(Json::object()).empty());
  EXPECT_TRUE(read_hosts_list(Json::array()).empty());
}

}  // namespace
}  // namespace agents
