// The dev service's control routes, the fakes it attaches for the web UI, and its bounded record.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "demo_needs.h"
#include "dev_service.h"
#include "fakes/fake_agent_downloads.h"

namespace {

using dev_service::DevService;
using nlohmann::json;

// One HTTP answer. A status of 0 means that no answer came at all.
struct Got {
  int status = 0;
  std::string body;
  httplib::Headers headers;
};

// Sends one request on a client of its own and waits for the answer. A transport failure gives an
// empty `Got`, so a check for an exact status fails on 0 instead of crashing on a missing
// response.
Got call(const std::string& method, const std::string& base, const std::string& path,
         httplib::Headers headers = {}, const std::string& body = {}) {
  httplib::Client client(base);
  client.set_read_timeout(std::chrono::seconds(20));
  // The path goes out as written. Tests pass targets that are already encoded, such as
  // "report%20one.txt" or "a+b%2Bc", and a second encoding would change them.
  client.set_url_encode(false);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = std::move(headers);
  request.body = body;
  // A request without a body carries no content type.
  if (!body.empty()) request.set_header("Content-Type", "application/json");
  auto r = client.send(request);
  if (!r) return {};
  return {r->status, r->body, r->headers};
}

// The first value of a header, or an empty string when it is missing. httplib compares header
// names without regard to case, so "retry-after" also finds "Retry-After".
std::string header(const Got& got, const std::string& name) {
  auto it = got.headers.find(name);
  return it == got.headers.end() ? std::string() : it->second;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Starts a service with an empty `state_dir`; `control` decides whether the control routes answer.
// A failed start records its message and gives null, so callers assert the pointer before they use
// it.
std::unique_ptr<DevService> start(bool control) {
  auto service = DevService::start({.state_dir = {}, .control = control});
  EXPECT_TRUE(service) << (service ? "" : service.error().message);
  return service ? std::move(*service) : nullptr;
}

// Gets a session token for the cell in two steps: the coordinator turns the development session
// into an assertion, and the cell exchanges that for a token. The assertion's body is passed on
// unchanged, and the exchange needs no Authorization header. Requests to the coordinator itself
// use the development session instead.
std::string cell_session(DevService& s) {
  Got assertion = call("POST", s.coordinator().base_url(), "/v1/cells/session-assertion",
                       bearer(s.development_session()), "{}");
  Got exchanged = call("POST", s.cell().base_url(), "/v1/cell/sessions/exchange", {}, assertion.body);
  EXPECT_EQ(exchanged.status, 200) << exchanged.body;
  return json::parse(exchanged.body, nullptr, false).value("session_token", "");
}

// The events of an event-stream body, each one's data parsed.
std::vector<json> events_of(const std::string& body) {
  std::vector<json> out;
  std::size_t at = 0;
  // The marker is six characters long, hence `at + 6`. In "data: {}" followed by a newline, `at`
  // is 0 and `end` is 8, so two characters are parsed. The search goes on from the end of the
  // line, so a "data: " inside the JSON is not taken for another event. If the last line has no
  // newline, `end` is `npos`: the rest is parsed and the loop ends.
  while ((at = body.find("data: ", at)) != std::string::npos) {
    std::size_t end = body.find('\n', at);
    out.push_back(json::parse(body.substr(at + 6, end - at - 6), nullptr, false));
    at = end;
  }
  return out;
}

// The first bytes a stream sends, compared exactly. A line that starts with a colon is a comment
// in the event-stream format, so it is no event.
constexpr char KEEPALIVE[] = ":keepalive-every 15\n\n";

// Opens the event stream, waits for its keepalive, runs `act` and answers what the stream carried
// once `want` bytes had come (or after its time-out).
std::string stream_during(DevService& s, const std::string& session, const std::function<void()>& act,
                          std::size_t want) {
  // `mu` guards `seen`, which the reader thread appends to while this thread waits on it.
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  std::thread reader([&] {
    httplib::Client client(s.cell().base_url());
    client.set_read_timeout(std::chrono::seconds(20));
    // `Get` blocks for as long as the receiver returns true. Returning false once `want` bytes are
    // there closes the stream, which would otherwise stay open.
    client.Get("/stream", bearer(session), [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      seen.append(data, n);
      cv.notify_all();
      return seen.size() < want;
    });
  });
  {
    std::unique_lock lock(mu);
    // `act` must not run before the stream is open, or its push could find no stream to go to. The
    // arrival of the keepalive proves that it is open.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen == KEEPALIVE; })) << seen;
  }
  act();
  {
    std::unique_lock lock(mu);
    // The result is ignored on purpose: after a time-out the caller compares the short text and
    // shows it in its own failure.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= want; });
  }
  // The thread uses this function's locals, so it has to end before they do. The join also makes
  // it fine to read `seen` without the lock.
  reader.join();
  return seen;
}

// Wall-clock seconds since the epoch with a fraction, the unit in which the service gives
// `expires_at`, `created_at` and `ts`.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The ids in their given order. An entry without one gives an empty string, so it shows up in a
// comparison instead of being skipped.
std::vector<std::string> ids_of(const json& entries) {
  std::vector<std::string> out;
  for (const json& e : entries) out.push_back(e.value("id", ""));
  return out;
}

TEST(DevServiceControls, AnswerOnlyWithTheSwitchAndAreDescribedOnlyThen) {
  // The same list is run against both services, so a route that answers without the switch and one
  // that is missing with it are both caught.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", dev_service::SCRIPT_PATH},       {"DELETE", dev_service::SCRIPT_PATH},
      {"POST", dev_service::STREAM_PATH},       {"POST", dev_service::DEMO_REPLY_PATH},
      {"GET", dev_service::REQUESTS_PATH},      {"POST", dev_service::EXPIRE_SESSIONS_PATH},
      {"POST", dev_service::SEED_HISTORY_PATH}, {"POST", dev_service::NEEDS_PATH},
      {"POST", dev_service::VOICE_LIVE_PATH},   {"GET", dev_service::VOICE_LIVE_PATH},
      {"POST", dev_service::ROOM_MESSAGE_PATH}};
  auto off = start(false);
  ASSERT_TRUE(off);
  for (const auto& [method, path] : routes) {
    EXPECT_EQ(call(method, off->coordinator().base_url(), path, {}, "{}").status, 404)
        << method << " " << path;
  }
  EXPECT_TRUE(off->describe()["control"].is_null());
  EXPECT_TRUE(off->describe()["expire_sessions"].is_null());

  auto on = start(true);
  ASSERT_TRUE(on);
  for (const auto& [method, path] : routes) {
    // Just the routing is tested here. "{}" is not a valid body for several of these routes, and
    // their 400 still proves that the route exists.
    EXPECT_NE(call(method, on->coordinator().base_url(), path, {}, "{}").status, 404)
        << method << " " << path;
  }
  const json control = on->describe()["control"];
  EXPECT_EQ(control["script"], on->coordinator().url(dev_service::SCRIPT_PATH));
  EXPECT_EQ(control["stream"], on->coordinator().url(dev_service::STREAM_PATH));
  EXPECT_EQ(control["demo_reply"], on->coordinator().url(dev_service::DEMO_REPLY_PATH));
  EXPECT_EQ(control["requests"], on->coordinator().url(dev_service::REQUESTS_PATH));
  // This one lies on the cell, unlike its neighbours, because clients fetch the agent's files
  // through the cell.
  EXPECT_EQ(control["demo_files"], on->cell().url("/a/demo/files/"));
  EXPECT_EQ(control["seed_history"], on->coordinator().url(dev_service::SEED_HISTORY_PATH));
  EXPECT_EQ(control["needs"], on->coordinator().url(dev_service::NEEDS_PATH));
  EXPECT_EQ(control["voice_live"], on->coordinator().url(dev_service::VOICE_LIVE_PATH));
  EXPECT_EQ(control["room_message"], on->coordinator().url(dev_service::ROOM_MESSAGE_PATH));
}

// The 300 seeded rows have the cursors c0 (oldest) to c299 (newest). The test walks them by time
// with version 1 and by cursor with version 2, then removes the seed.
TEST(DevServiceControls, SeededHistoryIsPagedByTimeAndByCursorInEveryDirection) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string coord = s->coordinator().base_url();
  // A missing count, a negative one, a string and one that is too large are refused before
  // anything is seeded.
  for (const char* bad : {R"({})", R"({"count":-1})", R"({"count":"300"})", R"({"count":100001})"}) {
    EXPECT_EQ(call("POST", coord, dev_service::SEED_HISTORY_PATH, {}, bad).status, 400) << bad;
  }
  Got seeded = call("POST", coord, dev_service::SEED_HISTORY_PATH, {}, R"({"count":300})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  EXPECT_EQ(json::parse(seeded.body), json({{"count", 300}}));

  auto page = [&](const std::string& query) {
    Got got = call("GET", s->cell().base_url(), "/a/demo/timeline?" + query, bearer(session));
    EXPECT_EQ(got.status, 200) << query << ": " << got.body;
    return json::parse(got.body, nullptr, false);
  };
  // Collects the cursors of a page, not the message ids.
  auto ids = [](const json& p) {
    std::vector<std::string> out;
    for (const json& m : p["messages"]) out.push_back(m["cursor"]);
    return out;
  };
  const json latest = page("limit=40&version=2");
  ASSERT_EQ(latest["messages"].size(), 40u);
  // With no cursor the page is the newest 40 of 300 rows, so it starts at 300 - 40 = 260 and runs
  // oldest first.
  EXPECT_EQ(latest["messages"][0]["cursor"], "c260");
  EXPECT_EQ(latest["messages"][39]["cursor"], "c299");
  // The way to older rows is the cursor of the page's first row. The page ends at the newest row,
  // so there is no cursor for the other direction.
  EXPECT_EQ(latest["older_cursor"], "c260");
  EXPECT_EQ(latest["has_newer"], false);
  EXPECT_TRUE(latest["newer_cursor"].is_null());
  // The seeded rows take the place of the demo conversation; its reply must not appear among them.
  for (const json& m : latest["messages"]) EXPECT_NE(m["text"], dev_service::DEMO_REPLY);

  // Version 1 pages by time. `next_before` of the page that starts at c260 gives a page ending at
  // c259, so the bound itself is left out and no row comes twice.
  const json v1 = page("limit=40&version=1&before=" + latest["next_before"].dump());
  EXPECT_EQ(v1["version"], 1);
  EXPECT_EQ(ids(v1).front(), "c220");
  EXPECT_EQ(ids(v1).back(), "c259");
  EXPECT_EQ(v1["has_more"], true);

  // Paging older leaves out the cursor's own row. Below c20 there are 20 rows, c0 to c19, fewer
  // than the limit of 40, so this page is the last one in that direction.
  const json older = page("limit=40&version=2&cursor=c20&direction=older");
  EXPECT_EQ(ids(older),
            (std::vector<std::string>{"c0",  "c1",  "c2",  "c3",  "c4",  "c5",  "c6",  "c7",  "c8",  "c9",
                                      "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17", "c18", "c19"}));
  EXPECT_EQ(older["has_more"], false);
  EXPECT_TRUE(older["older_cursor"].is_null());
  EXPECT_EQ(older["has_newer"], true);
  EXPECT_EQ(older["newer_cursor"], "c19");

  // Paging newer leaves the cursor's row out as well: 40 rows after c100 are c101 to c140.
  const json newer = page("limit=40&version=2&cursor=c100&direction=newer");
  EXPECT_EQ(ids(newer).front(), "c101");
  EXPECT_EQ(ids(newer).back(), "c140");
  // A page around a cursor is centred on it: starting at c80 puts 20 rows before c100, and the
  // other 20 places go to c100 and the rows after it.
  const json around = page("limit=40&version=2&cursor=c100&direction=around");
  EXPECT_EQ(ids(around).front(), "c80");
  EXPECT_EQ(around["messages"].size(), 40u);
  // An unknown cursor is an error, not an empty page, so a client cannot mistake it for the end of
  // the history.
  EXPECT_EQ(call("GET", s->cell().base_url(), "/a/demo/timeline?version=2&cursor=nope&direction=older",
                 bearer(session))
                .status,
            400);

  // Unseeded: the demo history again.
  ASSERT_EQ(call("POST", coord, dev_service::SEED_HISTORY_PATH, {}, R"({"count":0})").status, 200);
  // A count of 0 takes the seed away, and the single approval message of the demo history is back.
  EXPECT_EQ(ids_of(page("limit=40&version=2")["messages"]), std::vector<std::string>{"demo-approval-ask"});
}

TEST(DevServiceControls, SeededHistoryIsSearchedByWholeWordsNewestFirstWithCursorsPagingAccepts) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string coord = s->coordinator().base_url();
  ASSERT_EQ(call("POST", coord, dev_service::SEED_HISTORY_PATH, {}, R"({"count":300})").status, 200);
  // Runs one search through the cell and gives its parsed answer; a status other than 200 is
  // recorded together with the query.
  auto search = [&](const json& body) {
    Got got = call("POST", s->cell().base_url(), "/a/demo/timeline/search", bearer(session), body.dump());
    EXPECT_EQ(got.status, 200) << body << ": " << got.body;
    return json::parse(got.body, nullptr, false);
  };
  auto ids = [](const json& p) {
    std::vector<std::string> out;
    for (const json& r : p["results"]) out.push_back(r["id"]);
    return out;
  };

  // "13" is a word of message 13 only, not a part of 130 or 113.
  const json one = search({{"q", "13"}});
  // Ids count from 0 and the texts from 1, so "Seeded message 13" is the row seed-12.
  EXPECT_EQ(ids(one), std::vector<std::string>{"seed-12"});
  EXPECT_EQ(one["results"][0]["snippet"], "Seeded message 13");
  EXPECT_EQ(one["results"][0]["role"], "user");
  EXPECT_EQ(one["more"], false);
  EXPECT_TRUE(one["next_cursor"].is_null());
  // The cursor of a hit must work in the timeline route too, since a client opens the conversation
  // at the place it found.
  const std::string cursor = one["results"][0]["cursor"];
  Got around = call("GET", s->cell().base_url(),
                    "/a/demo/timeline?version=2&direction=around&cursor=" + cursor, bearer(session));
  ASSERT_EQ(around.status, 200) << around.body;
  const json page = json::parse(around.body);
  bool held = false;
  for (const json& m : page["messages"]) held = held || m["id"] == "seed-12";
  EXPECT_TRUE(held) << "the hit's row in the page around its cursor";

  // Every word must match, in any case; pages go on from the cursor.
  EXPECT_TRUE(search({{"q", "seeded nothing"}})["results"].empty());
  // The words match in either case. Newest first with a limit of 5 gives 299 down to 295, and
  // `more` says that further hits wait.
  const json first = search({{"q", "SEEDED Message"}, {"limit", 5}});
  EXPECT_EQ(ids(first),
            (std::vector<std::string>{"seed-299", "seed-298", "seed-297", "seed-296", "seed-295"}));
  ASSERT_EQ(first["more"], true);
  // The cursor marks a place in the history, not a query: it comes from a search for two words,
  // yet a search for one word with another limit carries on at seed-294.
  const json next = search({{"q", "seeded"}, {"limit", 2}, {"cursor", first["next_cursor"]}});
  EXPECT_EQ(ids(next), (std::vector<std::string>{"seed-294", "seed-293"}));
  // The cursor s3 stands for the rows below 3. There are three of them, fewer than the limit of
  // 50, so `more` is false.
  const json last = search({{"q", "seeded"}, {"limit", 50}, {"cursor", "s3"}});
  EXPECT_EQ(ids(last), (std::vector<std::string>{"seed-2", "seed-1", "seed-0"}));
  EXPECT_EQ(last["more"], false);
}

TEST(DevServiceControls, AScriptedAnswerGoesOutCountTimesUntilCleared) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string script = s->coordinator().base_url();
  // `service`, `method` and `path` go into the script; `base` and `target` are where the client
  // sends its request. They differ for the agent: the client asks the cell for /a/demo/..., and
  // the agent gets it as /a/fake/..., which is the path the script has to name.
  struct Case {
    std::string service, method, path;
    std::string base, target;  // where the client sends it
  };
  // The coordinator row leaves the method empty and its script must still catch the GET.
  const std::vector<Case> cases = {
      {"cell", "GET", "/me/inbox", s->cell().base_url(), "/me/inbox"},
      {"coordinator", "", "/me", s->coordinator().base_url(), "/me"},
      {"agent", "GET", "/a/fake/files/notes", s->cell().base_url(), "/a/demo/files/notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // The coordinator takes the development session, the cell and the agent behind it the cell's
    // token.
    const httplib::Headers auth = bearer(c.service == "coordinator" ? s->development_session() : session);
    // No count is given, so the script serves a single request, and the one after it gets the
    // ordinary answer.
    const json once = {{"service", c.service},
                       {"method", c.method},
                       {"path", c.path},
                       {"status", 503},
                       {"body", {{"detail", "scripted"}}},
                       {"headers", {{"retry-after", "7"}}}};
    ASSERT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, once.dump()).status, 200);
    Got first = call("GET", c.base, c.target, auth);
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(json::parse(first.body, nullptr, false), json({{"detail", "scripted"}}));
    // The cell hands on only the type of what an agent answers.
    if (c.service != "agent") {
      EXPECT_EQ(header(first, "retry-after"), "7");
    }
    EXPECT_NE(call("GET", c.base, c.target, auth).status, 503) << "served once";

    // The same script with a count of 2 and a string as its body. The string goes out as it is,
    // without JSON quotes around it.
    json twice = once;
    twice["count"] = 2;
    twice["body"] = "plain words";
    ASSERT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, twice.dump()).status, 200);
    Got text = call("GET", c.base, c.target, auth);
    EXPECT_EQ(text.status, 503);
    EXPECT_EQ(text.body, "plain words");
    EXPECT_EQ(call("GET", c.base, c.target, auth).status, 503);
    EXPECT_NE(call("GET", c.base, c.target, auth).status, 503) << "served twice";

    // None of the five answers is used before the DELETE, so the next request shows that clearing
    // drops what is still waiting.
    twice["count"] = 5;
    ASSERT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, twice.dump()).status, 200);
    EXPECT_EQ(call("DELETE", script, dev_service::SCRIPT_PATH).status, 204);
    EXPECT_NE(call("GET", c.base, c.target, auth).status, 503) << "cleared";
  }

  // An exact script takes its own path only, not the paths below it.
  const json exact = {{"service", "cell"}, {"method", "GET"}, {"path", "/me/voice-conversation"},
                      {"status", 503},     {"count", 2},      {"exact", true}};
  ASSERT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, exact.dump()).status, 200);
  // The longer path is asked first, while both scripted answers are still there, so a match by
  // prefix would show up as a 503.
  EXPECT_NE(call("GET", s->cell().base_url(), "/me/voice-conversation/language", bearer(session)).status,
            503);
  EXPECT_EQ(call("GET", s->cell().base_url(), "/me/voice-conversation", bearer(session)).status, 503);
  // One of the two answers is left over and has to go before the next script is set.
  EXPECT_EQ(call("DELETE", script, dev_service::SCRIPT_PATH).status, 204);

  // Bytes that are no text, each value once, come out as they were sent.
  std::string bytes;
  // Runs from 255 down to 0, so the body starts with a byte that is not valid UTF-8 and ends with
  // a zero byte. A body handled as text or as a C string would come out changed or cut.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(255 - b));
  // Without a status the scripted answer is a 200, and without a method it still catches the GET.
  const json raw = {{"service", "cell"}, {"path", "/me/inbox"}, {"body_base64", base::base64_encode(bytes)}};
  ASSERT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, raw.dump()).status, 200);
  Got got = call("GET", s->cell().base_url(), "/me/inbox", bearer(session));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);

  // Each row breaks a rule of the script format, from a body that is no object to an `exact` that
  // is no boolean. "eA==" is the base64 form of "x": giving both kinds of body is refused even
  // when they agree.
  for (const json& bad :
       {json::array(), json{{"service", "moon"}, {"path", "/x"}}, json{{"service", "cell"}, {"path", "x"}},
        json{{"service", "agent"}, {"path", "/x"}},
        json{{"service", "cell"}, {"path", "/x"}, {"status", 700}},
        json{{"service", "cell"}, {"path", "/x"}, {"count", 0}},
        json{{"service", "cell"}, {"path", "/x"}, {"headers", {{"a", 1}}}},
        json{{"service", "cell"}, {"path", "/x"}, {"body_base64", "not base64!"}},
        json{{"service", "cell"}, {"path", "/x"}, {"body_base64", 7}},
        json{{"service", "cell"}, {"path", "/x"}, {"body", "x"}, {"body_base64", "eA=="}},
        json{{"service", "cell"}, {"path", "/x"}, {"exact", "yes"}}}) {
    EXPECT_EQ(call("POST", script, dev_service::SCRIPT_PATH, {}, bad.dump()).status, 400) << bad.dump();
  }
}

TEST(DevServiceControls, APushedFrameReachesEveryOpenStreamAsOneEventByteForByte) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  // Members out of key order and a text beyond ASCII: the event carries them as sent.
  const std::string frame = R"({"type":"agent.message","stream_seq":3,"body":"Grüße","a":[1,{"z":null}]})";
  // What the stream must hold in full: the keepalive, then one event made of "data: ", the frame
  // and a blank line.
  const std::string want = KEEPALIVE + ("data: " + frame + "\n\n");
  Got pushed;
  const std::string seen = stream_during(
      *s, session,
      [&] {
        // The request is put together as text. A `json` object sorts its keys, so building it that
        // way would change the member order this test is about.
        pushed = call("POST", s->coordinator().base_url(), dev_service::STREAM_PATH, {},
                      std::string(R"({"frame":)") + frame + "}");
      },
      want.size());
  EXPECT_EQ(pushed.status, 200);
  // `streams` counts the open streams the frame was sent to, here the one `stream_during` holds.
  EXPECT_EQ(json::parse(pushed.body, nullptr, false), json({{"streams", 1}}));
  EXPECT_EQ(seen, want);
  // The frame has to be wrapped in a "frame" member; a bare one is refused.
  EXPECT_EQ(call("POST", s->coordinator().base_url(), dev_service::STREAM_PATH, {}, R"({"type":"x"})").status,
            400);
}

TEST(DevServiceControls, ANewNeedsItemJoinsTheQueueAndEveryStreamHearsOfIt) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string coordinator = s->coordinator().base_url();
  // The streams are told that the queue changed, not what changed. A client fetches the queue
  // again to see the item.
  const std::string want = KEEPALIVE + std::string("data: {\"type\":\"needs_you.changed\"}\n\n");
  Got pushed;
  const std::string seen = stream_during(
      *s, session,
      [&] {
        pushed = call(
            "POST", coordinator, dev_service::NEEDS_PATH, {},
            R"({"item":{"id":"run:r_new:a_new","kind":"run_approval","agent":"demo","can_decide":true}})");
      },
      want.size());
  EXPECT_EQ(seen, want);
  // The demo queue starts with four items, so the new one makes five.
  EXPECT_EQ(json::parse(pushed.body, nullptr, false), json({{"items", 5}, {"streams", 1}})) << pushed.body;
  const json queue = json::parse(call("GET", s->cell().base_url(), "/me/needs-you", bearer(session)).body);
  EXPECT_EQ(ids_of(queue["items"]).back(), "run:r_new:a_new");

  // In order: nothing to do, an item without an id, an item and lists together, lists that are no
  // object, and an item that is no object.
  for (const char* body : {"{}", R"({"item":{"kind":"run_approval"}})", R"({"item":{"id":"x"},"lists":{}})",
                           R"({"lists":[]})", R"({"item":"x"})"}) {
    EXPECT_EQ(call("POST", coordinator, dev_service::NEEDS_PATH, {}, body).status, 400) << body;
  }
  // "lists" replaces the queue as a whole. An empty object therefore clears it, and the lists it
  // does not name come back as empty arrays.
  EXPECT_EQ(
      json::parse(call("POST", coordinator, dev_service::NEEDS_PATH, {}, R"({"lists":{}})").body)["items"],
      0);
  EXPECT_EQ(json::parse(call("GET", s->cell().base_url(), "/me/needs-you", bearer(session)).body),
            json::parse(R"({"items":[],"waiting_missions":[],"unsettled":[],"snoozed":[]})"));
}

TEST(DevServiceControls, ARoomMessageJoinsTheRoomAndEveryStreamHearsOfIt) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string coordinator = s->coordinator().base_url();
  // The room is created through the cell as a client would do it, because the control route adds
  // messages to rooms that exist.
  const json room = json::parse(
      call("POST", s->cell().base_url(), "/rooms", bearer(session), R"({"title":"Launch","agents":["demo"]})")
          .body)["room"];
  const std::string id = room["id"];
  // Members go by the names the account and its agent have.
  const std::string org = dev_service::DEMO_WORKSPACE_NAME;
  EXPECT_EQ(
      room["members"],
      json::array(
          {{{"id", "user_" + std::to_string(dev_service::DEMO_USER_ID)},
            {"kind", "human"},
            {"display", dev_service::DEMO_NAME},
            {"org", org}},
           {{"id", "demo"}, {"kind", "agent"}, {"display", dev_service::DEMO_AGENT_NAME}, {"org", org}}}));

  const json apps = json::parse(R"([{"kind":"app_card","slug":"notes","title":"Notes","agent":"demo"}])");
  // The message names no sender, id or time; the checks below show what the service fills in.
  const std::string body =
      json{{"room_id", id}, {"message", {{"text", "Built it."}, {"meta", {{"apps", apps}}}}}}.dump();
  Got pushed;
  // Waits for six bytes past the keepalive, the length of "data: ". That is enough to tell that an
  // event came without fixing its contents.
  std::string seen = stream_during(
      *s, session, [&] { pushed = call("POST", coordinator, dev_service::ROOM_MESSAGE_PATH, {}, body); },
      std::string(KEEPALIVE).size() + 6);
  EXPECT_EQ(json::parse(pushed.body, nullptr, false), json({{"streams", 1}})) << pushed.body;
  const json page = json::parse(
      call("GET", s->cell().base_url(), "/rooms/" + id + "/messages?limit=20", bearer(session)).body);
  ASSERT_EQ(page["messages"].size(), 1u) << page;
  const json& message = page["messages"][0];
  // A message without a sender is taken as the demo agent's, with its id and display name.
  EXPECT_EQ(message["from_id"], dev_service::DEMO_AGENT);
  EXPECT_EQ(message["from_agent"], dev_service::DEMO_AGENT_NAME);
  EXPECT_EQ(message["role"], "agent");
  EXPECT_EQ(message["meta"]["apps"], apps);
  EXPECT_TRUE(message["id"].is_number() && message["ts"].is_number()) << message;
  EXPECT_EQ(seen.rfind(KEEPALIVE + std::string("data: "), 0), 0u) << seen;

  // A well-formed request for an unknown room gives 404; the malformed ones below give 400.
  EXPECT_EQ(call("POST", coordinator, dev_service::ROOM_MESSAGE_PATH, {},
                 R"({"room_id":"room_404","message":{"text":"x"}})")
                .status,
            404);
  for (const char* bad : {"{}", R"({"room_id":1,"message":{}})", R"({"room_id":"x","message":"text"})"}) {
    EXPECT_EQ(call("POST", coordinator, dev_service::ROOM_MESSAGE_PATH, {}, bad).status, 400) << bad;
  }
}

TEST(DevServiceControls, TheNextDemoReplyCarriesTheExtraPartsAndServesItsFiles) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  // The base address of the agent's files, ending in a slash, so a file's uri is this text plus
  // its encoded name.
  const std::string files = s->describe()["control"]["demo_files"];
  // A file part, a data part with placeholders, and two files to serve. One file brings its text,
  // the other just a size. The file part's uri is written out in advance and must equal the one
  // the service gives the file.
  const json asked = {
      {"parts",
       {{{"kind", "file"},
         {"file",
          {{"name", "report one.txt"}, {"uri", files + "report%20one.txt"}, {"mimeType", "text/plain"}}}},
        {{"kind", "data"},
         {"data",
          {{"type", "capability_help"},
           {"origin_message_id", "{origin_message_id}"},
           {"note", "for {origin_message_id} in {context_id}"}}}}}},
      {"files",
       {{{"name", "report one.txt"}, {"mime", "text/plain"}, {"text", "the report"}},
        {{"name", "scan.pdf"}, {"mime", "application/pdf"}, {"size", 4096}}}}};
  Got set = call("POST", s->coordinator().base_url(), dev_service::DEMO_REPLY_PATH, {}, asked.dump());
  ASSERT_EQ(set.status, 200) << set.body;
  const json served = json::parse(set.body)["files"];
  ASSERT_EQ(served.size(), 2u);
  // The space in the name becomes "%20" in the uri.
  EXPECT_EQ(served[0]["uri"], files + "report%20one.txt");
  EXPECT_EQ(
      served[1],
      json({{"name", "scan.pdf"}, {"mime", "application/pdf"}, {"size", 4096}, {"uri", files + "scan.pdf"}}));

  // The message id and the context id given here are what the placeholders of the data part must
  // turn into.
  const json turn = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "message/stream"},
                     {"params",
                      {{"message",
                        {{"kind", "message"},
                         {"role", "user"},
                         {"messageId", "msg-41"},
                         {"contextId", "ctx-9"},
                         {"parts", {{{"kind", "text"}, {"text", "hi"}}}}}}}}};
  Got reply = call("POST", s->cell().base_url(), "/a/demo/", bearer(session), turn.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::vector<json> events = events_of(reply.body);
  // At least four: some text, the files, the other parts and the closing status.
  ASSERT_GE(events.size(), 4u);
  std::string text;
  json file_parts, other_parts;
  // Sorts the artifacts by name: "files" and "parts" are kept apart, and the rest is joined as the
  // reply's text in the order it came.
  for (const json& e : events) {
    const json& r = e["result"];
    if (r.value("kind", "") != "artifact-update") continue;
    const json& artifact = r["artifact"];
    if (artifact["name"] == "files") {
      // The files may not come before the text is complete, so the text gathered so far must
      // already have its last words.
      EXPECT_TRUE(text.ends_with("a few words at a time.")) << "after the text";
      file_parts = artifact["parts"];
    } else if (artifact["name"] == "parts") {
      other_parts = artifact["parts"];
    } else {
      text += artifact["parts"][0].value("text", "");
    }
  }
  EXPECT_EQ(text, dev_service::DEMO_REPLY);
  // The extra parts do not change the reply text, and the file part arrives as it was given.
  EXPECT_EQ(file_parts, json::array({asked["parts"][0]}));
  ASSERT_EQ(other_parts.size(), 1u);
  // A placeholder is replaced both when it is the whole string and, as in the note, when it stands
  // inside a longer one.
  EXPECT_EQ(other_parts[0]["data"]["origin_message_id"], "msg-41");
  EXPECT_EQ(other_parts[0]["data"]["note"], "for msg-41 in ctx-9");
  EXPECT_EQ(events.back()["result"]["status"]["state"], "completed");

  // Served through the cell, where the client reaches the agent, with type and size.
  Got report = call("GET", s->cell().base_url(), "/a/demo/files/report%20one.txt", bearer(session));
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.body, "the report");
  EXPECT_EQ(header(report, "Content-Type"), "text/plain");
  Got scan = call("GET", s->cell().base_url(), "/a/demo/files/scan.pdf", bearer(session));
  EXPECT_EQ(scan.status, 200);
  // The file that was given as a size is served with that many bytes.
  EXPECT_EQ(scan.body.size(), 4096u);
  EXPECT_EQ(header(scan, "Content-Type"), "application/pdf");

  // In order: a part that is no object, a file without a name, a file with neither text nor size,
  // and a negative size.
  for (const json& bad :
       {json{{"parts", {1}}}, json{{"files", {{{"mime", "text/plain"}, {"text", "x"}}}}},
        json{{"files", {{{"name", "a"}}}}}, json{{"files", {{{"name", "a"}, {"size", -1}}}}}}) {
    EXPECT_EQ(call("POST", s->coordinator().base_url(), dev_service::DEMO_REPLY_PATH, {}, bad.dump()).status,
              400)
        << bad.dump();
  }
}

// One streamed demo turn answering `message_id`, with the message's metadata.
struct DemoTurnSeen {
  std::string text, state;
  json engine;  // null when the turn named none
  json front;   // the a2a_front of its front frame; null without one
};

// Sends one message with an empty text to the demo agent through the cell and boils the event
// stream down to what the tests compare. The context id is the same in all these turns;
// `message_id` tells them apart.
DemoTurnSeen demo_turn(dev_service::DevService& s, const std::string& session, const std::string& message_id,
                       const json& metadata = json::object()) {
  json message = {{"kind", "message"},
                  {"role", "user"},
                  {"messageId", message_id},
                  {"contextId", "ctx-9"},
                  {"parts", {{{"kind", "text"}, {"text", ""}}}}};
  // Left out when empty, so a plain turn has no metadata member at all.
  if (!metadata.empty()) message["metadata"] = metadata;
  const json turn = {
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "message/stream"}, {"params", {{"message", message}}}};
  Got reply = call("POST", s.cell().base_url(), "/a/demo/", bearer(session), turn.dump());
  DemoTurnSeen seen;
  for (const json& e : events_of(reply.body)) {
    const json& r = e["result"];
    // The reply comes in pieces; their first parts are joined in the order of arrival.
    if (r.value("kind", "") == "artifact-update") seen.text += r["artifact"]["parts"][0].value("text", "");
    if (r.value("kind", "") != "status-update") continue;
    // Each status overwrites the one before it, so the last one, such as "completed" or
    // "rejected", stays.
    seen.state = r["status"]["state"];
    // Engine and front frames are status updates too, told apart by `a2a_kind` in their metadata.
    if (r.contains("metadata") && r["metadata"].value("a2a_kind", "") == "engine")
      seen.engine = r["metadata"]["a2a_engine"];
    if (r.contains("metadata") && r["metadata"].value("a2a_kind", "") == "front")
      seen.front = r["metadata"]["a2a_front"];
  }
  return seen;
}

TEST(DevServiceControls, TheDemoAgentRoutesWordsHeardByLiveVoiceToTheVoiceSideFirst) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  // The live mode brings a front frame with the route ahead of the usual reply; the reply text
  // itself does not change.
  DemoTurnSeen live = demo_turn(*s, session, "msg-61", {{"voice_context", {{"mode", "live"}}}});
  EXPECT_EQ(live.front,
            json({{"route", dev_service::DEMO_LIVE_ROUTE}, {"ack_only", false}, {"farewell", false}}));
  EXPECT_EQ(live.text, dev_service::DEMO_REPLY);
  EXPECT_TRUE(
      demo_turn(*s, session, "msg-62", {{"voice_context", {{"mode", "conversation"}}}}).front.is_null());
  // A `voice_context` that is a string instead of an object counts as not live, even though it
  // reads "live".
  EXPECT_TRUE(demo_turn(*s, session, "msg-63", {{"voice_context", "live"}}).front.is_null());
}

// Follows one answer from the cheap lane: msg-51 is offered a stronger model, msg-53 takes up the
// offer, and later attempts are refused.
TEST(DevServiceControls, TheLowerCostLaneOffersAStrongerModelAndNotesItsSecondAnswer) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string coordinator = s->coordinator().base_url();
  // Asks the cell what it knows about the reply to a message. `origin` is the id of the user's
  // message, not of the answer.
  auto info = [&](const std::string& origin) {
    Got got = call("GET", s->cell().base_url(), "/me/chat/reply-info?agent=demo&origin_message_id=" + origin,
                   bearer(session));
    EXPECT_EQ(got.status, 200) << got.body;
    return json::parse(got.body);
  };

  // Line breaks, blank lines and a code block must survive being streamed in pieces and joined
  // again.
  const std::string markdown = "# Plan\n\n- one\n- two\n\n```sh\nls\n```";
  ASSERT_EQ(call("POST", coordinator, dev_service::DEMO_REPLY_PATH, {},
                 json{{"text", markdown}, {"lane", "cheap"}}.dump())
                .status,
            200);
  DemoTurnSeen cheap = demo_turn(*s, session, "msg-51");
  EXPECT_EQ(cheap.text, markdown);
  EXPECT_EQ(cheap.state, "completed");
  // The engine frame names the lane the answer came from, which a turn without a lane does not
  // send, as msg-52 shows.
  EXPECT_EQ(cheap.engine.value("source", ""), "cheap_lane");
  json first = info("msg-51");
  EXPECT_EQ(first["lane"], "cheap");
  EXPECT_EQ(first["answered_again"], false);
  // The offer carries the id of the user's message, which the client sends back to ask for the
  // second answer.
  EXPECT_EQ(first["stronger"]["message_id"], "msg-51");
  EXPECT_EQ(first["stronger"]["model_label"], dev_service::DEMO_MAIN_MODEL);

  // The text and the lane were for that reply only.
  DemoTurnSeen plain = demo_turn(*s, session, "msg-52");
  EXPECT_EQ(plain.text, dev_service::DEMO_REPLY);
  EXPECT_TRUE(plain.engine.is_null());
  EXPECT_FALSE(info("msg-52").contains("stronger"));

  // The second answer is a turn with an id of its own, msg-53, whose metadata points back to
  // msg-51. The note that it was answered again is kept with msg-51.
  DemoTurnSeen second = demo_turn(*s, session, "msg-53", {{"stronger_answer_of_message_id", "msg-51"}});
  EXPECT_EQ(second.text, dev_service::DEMO_SECOND_REPLY);
  EXPECT_EQ(second.engine.value("source", ""), "main");
  json after = info("msg-51");
  EXPECT_EQ(after["answered_again"], true);
  EXPECT_FALSE(after.contains("stronger"));

  // Once answered again, or never offered: refused.
  for (const char* of : {"msg-51", "msg-52"}) {
    // msg-51 has used up its offer and msg-52 had none. Both turns end as "rejected" with no text,
    // so no second reply is made by repeating the request.
    DemoTurnSeen refused = demo_turn(*s, session, "msg-54", {{"stronger_answer_of_message_id", of}});
    EXPECT_EQ(refused.state, "rejected") << of;
    EXPECT_EQ(refused.text, "") << of;
  }
  // Without the session the route answers 401, although the message exists.
  EXPECT_EQ(
      call("GET", s->cell().base_url(), "/me/chat/reply-info?agent=demo&origin_message_id=msg-51", {}).status,
      401);
  // A text that is no string is refused, and so is "main" as a lane.
  for (const json& bad : {json{{"text", 1}}, json{{"lane", "main"}}}) {
    EXPECT_EQ(call("POST", coordinator, dev_service::DEMO_REPLY_PATH, {}, bad.dump()).status, 400)
        << bad.dump();
  }
}

// Sends credentials and private values along three roads, then searches the logs of all three
// services for them. The entries must still be there with their header names, so the log stays
// useful for tests.
TEST(DevServiceControls, TheRequestLogShowsNoCredentialValuesAndNoSecretBodies) {
  auto s = start(true);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string secret = "vault-secret-4711";
  httplib::Headers headers = bearer(session);
  headers.emplace("Cookie", "sid=cookie-value-0815");
  call("GET", s->cell().base_url(), "/me/inbox?limit=5", headers);
  // The cell passes this on to the agent, so the value could show up in the logs of both.
  call("POST", s->cell().base_url(), "/a/demo/vault/store", bearer(session), json{{"value", secret}}.dump());
  const std::string exchange = json{
      {"code", "code-secret-1"},
      {"code_verifier", "verifier"},
      {"device_label", "windows"},
      {"redirect_uri", "http://127.0.0.1:1/cb"},
      {"surface", "client"}}.dump();
  call("POST", s->coordinator().base_url(), "/auth/app/token", {}, exchange);

  std::string everything;
  // The logs are joined into one text, so a value is found wherever it was recorded.
  for (const char* service : {"coordinator", "cell", "agent"}) {
    Got log = call("GET", s->coordinator().base_url(),
                   std::string(dev_service::REQUESTS_PATH) + "?service=" + service);
    ASSERT_EQ(log.status, 200) << service;
    everything += log.body;
  }
  for (const std::string& value : {session, s->development_session(), std::string("cookie-value-0815"),
                                   secret, std::string("code-secret-1")}) {
    EXPECT_EQ(everything.find(value), std::string::npos) << value;
  }

  // The filter compares the path without its query, while the entry's target keeps it. The path is
  // percent-encoded here and plain in the vault request below; both find their entry.
  Got inbox = call("GET", s->coordinator().base_url(),
                   std::string(dev_service::REQUESTS_PATH) + "?service=cell&method=GET&path=%2Fme%2Finbox");
  const json got = json::parse(inbox.body);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["target"], "/me/inbox?limit=5");
  // The GET had no body and shows an empty string. The vault entry's null below therefore means
  // that there was a body and it is not shown.
  EXPECT_EQ(got[0]["body"], "");
  // `headers` holds names without values, which is why it can be read as a list of strings.
  std::vector<std::string> names = got[0]["headers"];
  EXPECT_NE(std::find(names.begin(), names.end(), "Authorization"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Cookie"), names.end());
  Got vault =
      call("GET", s->coordinator().base_url(),
           std::string(dev_service::REQUESTS_PATH) + "?service=agent&method=POST&path=/a/fake/vault/store");
  ASSERT_EQ(json::parse(vault.body).size(), 1u) << "the store reached the agent";
  EXPECT_TRUE(json::parse(vault.body)[0]["body"].is_null());
  EXPECT_EQ(
      call("GET", s->coordinator().base_url(), std::string(dev_service::REQUESTS_PATH) + "?service=x").status,
      400);
  // The sign-in record's road keeps the exchange bodies.
  const std::vector<std::string> exchanges = {exchange};
  // The request log leaves the code out, but this separate record keeps the body exactly as sent,
  // once.
  EXPECT_EQ(s->sign_in_exchanges(), exchanges);
}

TEST(DevServiceFakes, TheWebUIsEndpointsAnswerInsteadOf404) {
  auto s = start(false);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string cell = s->cell().base_url();
  // One request to the cell and the answer it must get; `sent` is used by the POST rows alone.
  struct Case {
    std::string method, path;
    int status;
    json body;  // null: not checked
    std::string sent = "{}";
  };
  // The roles row expects an echo of the method and target, which shows that the request reached
  // the route behind it unchanged.
  const std::vector<Case> cases = {
      {"GET", "/me/inbox", 200, {{"messages", json::array()}}},
      {"GET", "/me/chat/live", 200, nullptr},
      {"GET", "/me/placement-options", 200, {{"pool_scheduler", false}}},
      // "/me/agents" belongs to the agent list, its other paths to the routes it took over.
      {"GET", "/me/agents/demo/ai-connection", 200, {{"agent", "demo"}, {"mode", "managed"}}},
      {"GET", "/me/agents/demo/roles", 200, {{"method", "GET"}, {"target", "/me/agents/demo/roles"}}},
      {"POST", "/me/agents/demo/warm-intents", 202, json::object(),
       R"({"reason":"roster","surface":"agent"})"},
      {"POST", "/me/agents/demo/contexts", 200, {{"context_id", "ctx-demo-1"}}},
  };
  for (const Case& c : cases) {
    Got got = call(c.method, cell, c.path, bearer(session), c.method == "POST" ? c.sent : "");
    EXPECT_EQ(got.status, c.status) << c.path << ": " << got.body;
    if (!c.body.is_null()) {
      EXPECT_EQ(json::parse(got.body, nullptr, false), c.body) << c.path;
    }
  }
  Got list = call("GET", cell, "/me/agents", bearer(session));
  EXPECT_EQ(json::parse(list.body)["agents"][0]["name"], dev_service::DEMO_AGENT);
  // The POST to warm-intents in the table was recorded, once.
  EXPECT_EQ(s->agents().warm_intents().size(), 1u);
  EXPECT_EQ(call("GET", s->coordinator().base_url(), "/fleet/hosts", bearer(s->development_session())).status,
            200);
}

// Each start puts the demo queue in place, times counted from then, and the demo agent's chat asks
// for its commit approval.
TEST(DevServiceFakes, TheDemoQueueWaitsAtStartWithItsApprovalAskedForInTheChat) {
  // Taken before the start, as a lower bound for times that are counted from it.
  const double before = now_seconds();
  auto s = start(false);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string cell = s->cell().base_url();
  const json queue = json::parse(call("GET", cell, "/me/needs-you", bearer(session)).body);
  // The order matters: later checks use the first item as the commit approval.
  EXPECT_EQ(ids_of(queue["items"]),
            (std::vector<std::string>{dev_service::DEMO_COMMIT_ITEM, dev_service::DEMO_RENEWAL_ITEM,
                                      dev_service::DEMO_TEAMWORK_ITEM, dev_service::DEMO_OTHERS_ITEM}));
  std::size_t demo_decides = 0;
  for (const json& item : queue["items"]) {
    // The items stay open for more than six hours after the start (6 * 3600 = 21600 seconds), so
    // they do not run out during a session of work, and they were created in the past.
    EXPECT_GT(item["expires_at"].get<double>(), before + 6 * 3600) << item["id"];
    EXPECT_LT(item["created_at"].get<double>(), now_seconds()) << item["id"];
    if (item["agent"] == dev_service::DEMO_AGENT && item["can_decide"] == true) ++demo_decides;
  }
  EXPECT_EQ(demo_decides, 2u);
  EXPECT_EQ(ids_of(queue["waiting_missions"]),
            (std::vector<std::string>{dev_service::DEMO_MISSION_CARD, dev_service::DEMO_CONNECT_CARD}));
  EXPECT_TRUE(queue["waiting_missions"][0]["review"].contains("text"));
  ASSERT_EQ(ids_of(queue["unsettled"]), std::vector<std::string>{dev_service::DEMO_STUCK_CARD});
  EXPECT_EQ(queue["unsettled"][0]["runs"].size(), dev_service::DEMO_STUCK_RUNS);

  const json page = json::parse(call("GET", cell, "/a/demo/timeline?limit=40", bearer(session)).body);
  ASSERT_EQ(page["messages"].size(), 1u) << page;
  const json& message = page["messages"][0];
  EXPECT_EQ(message["role"], "agent");
  const json& ask = message["metadata"]["approval_request"];
  // A queue item's id is "run:", the run id, ":" and the approval id. Building it from the chat
  // message proves that the chat and the queue speak of the same approval.
  EXPECT_EQ("run:" + ask.value("run_id", "") + ":" + ask.value("approval_id", ""),
            dev_service::DEMO_COMMIT_ITEM);
  EXPECT_EQ(ask["state"], "requested");
  // Both places must give the same deadline.
  EXPECT_EQ(ask["expires_at"], queue["items"][0]["expires_at"]);
  // Nothing is older than the approval message: its cursor gives an empty page, not an error.
  const json older =
      json::parse(call("GET", cell, "/a/demo/timeline?cursor=h0&direction=older", bearer(session)).body);
  EXPECT_EQ(older["messages"], json::array());

  const std::string decide = std::string("/me/needs-you/") + dev_service::DEMO_COMMIT_ITEM + "/decision";
  // Taken before the decision, so the agent's follow-up can be checked to come after it.
  const double decided = now_seconds();
  const std::string approve = R"({"binding_digest":null,"decision":"approve","expected_version":null})";
  EXPECT_EQ(call("POST", cell, decide, bearer(session), approve).status, 200);
  // The item left the queue with the first decision, so a repeated one finds nothing and cannot
  // make the commit twice.
  EXPECT_EQ(call("POST", cell, decide, bearer(session), approve).status, 404);
  const json after = json::parse(call("GET", cell, "/me/needs-you", bearer(session)).body);
  EXPECT_EQ(ids_of(after["items"]).front(), dev_service::DEMO_RENEWAL_ITEM);
  // Approved, the commit is made and the demo agent says so after the decision.
  const json replied = json::parse(call("GET", cell, "/a/demo/timeline?limit=40", bearer(session)).body);
  ASSERT_EQ(replied["messages"].size(), 2u) << replied;
  EXPECT_EQ(replied["messages"][1]["role"], "agent");
  EXPECT_EQ(replied["messages"][1]["text"], dev_service::DEMO_COMMIT_DONE);
  // One second of slack allows for rounding between the two times.
  EXPECT_GE(replied["messages"][1]["ts"].get<double>(), decided - 1);
}

TEST(DevServiceFakes, AgentRequestsReachTheAgentQueryAndAllAsSent) {
  auto s = start(false);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  // A plus sign, an encoded plus and colons: decoding the query and encoding it again on the way
  // could change any of them.
  const std::string query = "/a/demo/episode?q=a+b%2Bc&when=2026-03-01T09:30:00+02:00";
  struct Case {
    const char* what;
    httplib::Headers headers;
    bool reaches;
  };
  // A request without a token is let through to the agent, whereas one with an unknown token is
  // stopped at the cell with 401.
  const std::vector<Case> cases = {
      {"with the session", bearer(session), true},
      {"without Authorization", {}, true},
      {"with a token the cell does not know", bearer("vcs_not_issued"), false},
  };
  for (const Case& c : cases) {
    // Counted for each case, since the agent's record goes on growing over the loop.
    const std::size_t before = s->agent().server().requests().size();
    Got got = call("GET", s->cell().base_url(), query, c.headers);
    auto seen = s->agent().server().requests();
    if (!c.reaches) {
      EXPECT_EQ(got.status, 401) << c.what;
      EXPECT_EQ(seen.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    // The cell swaps /a/demo for the agent's own /a/fake and leaves the rest of the target alone.
    EXPECT_EQ(seen.back().target, "/a/fake/episode?q=a+b%2Bc&when=2026-03-01T09:30:00+02:00") << c.what;
    // The session token is for the cell and is not handed on to the agent.
    EXPECT_FALSE(seen.back().header("authorization")) << c.what;
  }
}

TEST(DevServiceFakes, TheDemoAgentsFilesAreFilteredSortedPagedAndRemoved) {
  auto s = start(false);
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string cell = s->cell().base_url();
  // The names of a page, and the page.
  auto page = [&](const std::string& query) {
    Got got = call("GET", cell, "/a/demo/files?" + query, bearer(session));
    EXPECT_EQ(got.status, 200) << query << ": " << got.body;
    json body = json::parse(got.body, nullptr, false);
    std::vector<std::string> names;
    for (const json& f : body.value("files", json::array())) names.push_back(f.value("name", ""));
    return std::pair{names, body};
  };
  using Names = std::vector<std::string>;
  // The demo files in the default order, newest first. The checks on paging and removal below
  // count from it.
  const Names newest(std::begin(dev_service::DEMO_FILE_NAMES), std::end(dev_service::DEMO_FILE_NAMES));
  struct Case {
    std::string query;
    Names names;
    std::size_t total;
  };
  // `total` counts the files that match, not those on the page: sorted by size with a limit of 1,
  // one name comes back with a total of 4. The search ignores case, and a kind without files gives
  // an empty page.
  const std::vector<Case> cases = {
      {"limit=100", newest, newest.size()},
      {"q=REPORT&limit=100", {"report.txt"}, 1},
      {"kind=image&limit=100", {"out/charts/revenue.svg"}, 1},
      {"kind=document&sort=oldest&limit=100", {"meeting-notes.pdf", "in/brief.md", "report.txt"}, 3},
      {"kind=media&limit=100", {}, 0},
      {"sort=name&limit=100",
       {"in/brief.md", "meeting-notes.pdf", "out/charts/revenue.svg", "report.txt"},
       4},
      {"sort=size&limit=1", {"out/charts/revenue.svg"}, 4},
  };
  for (const Case& c : cases) {
    auto [names, body] = page(c.query);
    EXPECT_EQ(names, c.names) << c.query;
    EXPECT_EQ(body["total"], c.total) << c.query;
  }

  // Two at a time, the cursor carries on where the page stopped.
  auto [first, one] = page("limit=2");
  EXPECT_EQ(first, Names(newest.begin(), newest.begin() + 2));
  ASSERT_TRUE(one["next_cursor"].is_string());
  // Four files at two to a page: the second page ends the list, so its next cursor is null.
  auto [second, two] = page("limit=2&cursor=" + one["next_cursor"].get<std::string>());
  EXPECT_EQ(second, Names(newest.begin() + 2, newest.end()));
  EXPECT_TRUE(two["next_cursor"].is_null());
  // Unlike the timeline, the file list answers an unknown cursor with an empty page and status
  // 200.
  auto [none, unknown] = page("cursor=zz");
  EXPECT_EQ(none, Names());
  EXPECT_TRUE(unknown["next_cursor"].is_null());

  // The report's uri serves its text through the cell.
  const std::string uri = one["files"][0].value("uri", "");
  // The uri is absolute and starts with the cell's address, which is cut off because `call` takes
  // base and path apart.
  ASSERT_TRUE(uri.starts_with(cell)) << uri;
  EXPECT_EQ(call("GET", cell, uri.substr(cell.size()), bearer(session)).body, fakes::REPORT_TEXT);

  // The report is named twice. The first mention removes it, and by the second it is gone, so the
  // same id is in both lists of the answer.
  Got removed = call("POST", cell, "/a/demo/files/remove", bearer(session),
                     json{{"ids", {"file-report", "file-unknown", "file-report"}}}.dump());
  EXPECT_EQ(json::parse(removed.body, nullptr, false),
            (json{{"removed", {"file-report"}}, {"not_found", {"file-unknown", "file-report"}}}));
  auto [left, after] = page("limit=100");
  // The report was the newest file, so what is left is the list from its second name on.
  EXPECT_EQ(left, Names(newest.begin() + 1, newest.end()));
  EXPECT_EQ(after["total"], newest.size() - 1);
}

TEST(DevServiceFakes, EachServerKeepsOnlyItsRecentRequests) {
  auto s = start(false);
  ASSERT_TRUE(s);
  httplib::Client client(s->cell().base_url());
  // One connection serves the whole loop instead of a new one for each request.
  client.set_keep_alive(true);
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < dev_service::REQUEST_WINDOW + extra; ++i) {
    // What the probe is answered does not matter, as long as there is an answer.
    ASSERT_TRUE(client.Get("/probe/" + std::to_string(i))) << i;
  }
  auto kept = s->cell().requests();
  ASSERT_EQ(kept.size(), dev_service::REQUEST_WINDOW);
  // With five requests more than the window holds, /probe/0 to /probe/4 have dropped out and
  // /probe/5 is the oldest one kept.
  EXPECT_EQ(kept.front().path, "/probe/" + std::to_string(extra));
  EXPECT_EQ(kept.back().path, "/probe/" + std::to_string(dev_service::REQUEST_WINDOW + extra - 1));
  EXPECT_EQ(s->cell().server().request_count(), dev_service::REQUEST_WINDOW + extra) << "counted, not kept";
}

}  // namespace
