/*
 * Adds an agent list, a log of warm intents and a streaming proxy for agents to a FakeCell. The
 * constructor wraps the handlers already routed for the two prefixes, so routes meant as fallbacks
 * have to be in place before it runs. The setters fill a mutex-guarded Shared that the handlers
 * read on each request, so a test can change answers while the cell serves. A request under /a
 * goes either to the older app handler or through `forward`, which relays the upstream's answer
 * from a detached thread.
 */
#include "fakes/fake_cell_agents.h"

#include <httplib.h>

#include <future>
#include <optional>
#include <thread>

#include "base/url.h"
#include "http/headers.h"

namespace fakes {
namespace {

Answer unauthorized_answer() { return Answer::json(401, {{"detail", "Unauthorized"}}); }

// The path's segments, still encoded.
std::vector<std::string> raw_segments(std::string_view target) {
  // Without a "?" find gives npos, and substr then takes the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  // A trailing slash leaves a last empty segment: "/a/demo/apps/notes/t/x/" gives seven, the last
  // one empty. The page check below relies on that.
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_warm_intent(const Recorded& request) {
  auto segments = raw_segments(request.target);
  return segments.size() == 4 && segments[3] == "warm-intents";
}

// "a", agent, "apps", slug, then "token" or "t", token, "": the agent's name for an app token
// mint or page, else none.
std::optional<std::string> app_token_or_page_agent(const Recorded& request) {
  auto s = raw_segments(request.target);
  // The size test comes first because the lines below read s[4]; s[6] is read only once the size
  // is known to be 7.
  if (s.size() < 5 || s[0] != "a" || s[2] != "apps") return std::nullopt;
  const bool mint = s.size() == 5 && request.method == "POST" && s[4] == "token";
  const bool page = s.size() == 7 && request.method == "GET" && s[4] == "t" && s[6].empty();
  if (!mint && !page) return std::nullopt;
  return base::percent_decode(s[1]);
}

}  // namespace

FakeCellAgents::FakeCellAgents(FakeCell& cell) : cell_(cell) {
  // Every method, so that these replace the cell's generic routes of the same prefixes. The
  // handlers hold the shared state, not this object: a request still in flight when a test ends
  // may reach them after this object is gone, while the cell itself still serves.
  FakeService::Handler replaced = cell_.routed("", "/me/agents");
  cell_.expect("POST", "/me/agents/{agent}/warm-intents",
               {Shape().need("surface", STRING).need("reason", STRING).may("context_id", STRING), Shape()});
  // The cell is held by reference and has to outlive its handlers, while the shared state is kept
  // alive by the copied pointer.
  cell_.route("", "/me/agents", [&cell, shared = shared_, replaced](const Recorded& r) {
    if (r.method == "GET" && r.path == "/me/agents") return list(cell, *shared, r);
    if (r.method == "POST" && is_warm_intent(r)) return warm(cell, *shared, r);
    if (replaced) return replaced(r);
    return Answer::json(404, {{"detail", "Not Found"}});
  });
  // Fetched before the route below is installed; afterwards the lookup would no longer give the
  // older handler to fall back on.
  FakeService::Handler apps = cell_.routed("", "/a");
  cell_.route("", "/a", [&cell, shared = shared_, apps](const Recorded& r) {
    if (apps && at_cell(*shared, r)) return apps(r);
    return forward(cell, *shared, r);
  });
}

void FakeCellAgents::set_agents(Json agents) { set_list_answer(Json{{"agents", std::move(agents)}}); }

void FakeCellAgents::set_list_answer(Json body) {
  std::lock_guard lock(shared_->mu);
  shared_->list_answer = std::move(body);
}

Json FakeCellAgents::agent_record(const std::string& name) {
  return Json{{"name", name}, {"display_name", name}, {"online", true}, {"version", "1.0.0"}};
}

void FakeCellAgents::proxy(const std::string& name, std::string upstream, std::string upstream_prefix) {
  std::lock_guard lock(shared_->mu);
  // A second call for the same name replaces the upstream. Requests already being forwarded keep
  // the copy they took.
  shared_->upstreams[name] = Upstream{std::move(upstream), std::move(upstream_prefix)};
}

void FakeCellAgents::serve_apps_at_cell(const std::string& name) {
  std::lock_guard lock(shared_->mu);
  shared_->apps_at_cell.insert(name);
}

bool FakeCellAgents::at_cell(Shared& shared, const Recorded& request) {
  auto agent = app_token_or_page_agent(request);
  if (!agent) return false;
  std::lock_guard lock(shared.mu);
  return shared.apps_at_cell.contains(*agent);
}

std::vector<FakeCellAgents::WarmIntent> FakeCellAgents::warm_intents() const {
  std::lock_guard lock(shared_->mu);
  return shared_->intents;
}

Answer FakeCellAgents::list(FakeCell& cell, Shared& shared, const Recorded& request) {
  if (!cell.authorize(request)) return unauthorized_answer();
  std::lock_guard lock(shared.mu);
  return Answer::json(200, shared.list_answer);
}

Answer FakeCellAgents::warm(FakeCell& cell, Shared& shared, const Recorded& request) {
  if (!cell.authorize(request)) return unauthorized_answer();
  auto segments = raw_segments(request.target);
  std::lock_guard lock(shared.mu);
  // Both forms of the name are logged so a test can check the encoding: "my%20bot" as the segment
  // and "my bot" as the name.
  shared.intents.push_back(
      {segments[2], base::percent_decode(segments[2]), request.body, bearer_of(request)});
  return Answer::json(202, Json::object());
}

Answer FakeCellAgents::forward(FakeCell& cell, Shared& shared, const Recorded& request) {
  // Only a header that is present gets checked; a request without one goes through.
  if (request.header("authorization") && !cell.authorize(request)) return unauthorized_answer();
  auto segments = raw_segments(request.target);
  if (segments.size() < 2 || segments[0] != "a") return Answer::json(404, {{"detail", "Not Found"}});
  const std::string name = base::percent_decode(segments[1]);
  // Copied out under the lock, so the mutex is not held during the upstream call and a long stream
  // does not block the setters or other requests.
  Upstream upstream;
  {
    std::lock_guard lock(shared.mu);
    auto it = shared.upstreams.find(name);
    if (it == shared.upstreams.end()) return Answer::json(404, {{"detail", "Agent not found"}});
    upstream = it->second;
  }
  // Cut by the length of the encoded segment, not of the decoded name: "/a/my%20bot/x?q=1" loses 3
  // + 8 characters and leaves "/x?q=1".
  const std::string rest = request.target.substr(std::string("/a/").size() + segments[1].size());

  httplib::Request out;
  out.method = request.method;
  out.path = upstream.prefix + (rest.empty() ? "/" : rest);
  for (const auto& [field, value] : request.headers) {
    // Host, Content-Length and Connection belong to a single hop, and the client sets its own for
    // the upstream. Authorization is for the cell alone.
    if (http::iequals(field, "authorization") || http::iequals(field, "host") ||
        http::iequals(field, "content-length") || http::iequals(field, "connection")) {
      continue;
    }
    out.headers.emplace(field, value);
  }
  out.body = request.body;

  // The upstream's answer is handed on as it arrives, so a streamed turn streams through the cell.
  auto stream = std::make_shared<ChunkStream>();
  // Carries status and headers from the thread to the waiting handler. It is shared because the
  // thread is detached and may run on after this function has returned.
  auto head = std::make_shared<std::promise<std::pair<int, Fields>>>();
  auto head_future = head->get_future();
  std::thread([out = std::move(out), base = upstream.base, stream, head]() mutable {
    // Remembers whether the promise is already fulfilled, since setting it twice would throw. The
    // callbacks may hold it by reference because `send` runs them before it returns.
    bool got_head = false;
    out.response_handler = [&](const httplib::Response& r) {
      Fields fields;
      for (const auto& [field, value] : r.headers)
        if (http::iequals(field, "content-type")) fields.emplace_back(field, value);
      got_head = true;
      head->set_value({r.status, std::move(fields)});
      return true;
    };
    out.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
      // Returning false makes the client abort the transfer, so the thread does not go on reading
      // for a stream that is closed.
      if (stream->closed_at()) return false;
      stream->send(std::string(data, size));
      return true;
    };
    httplib::Client client(base);
    client.set_read_timeout(std::chrono::seconds(30));
    // The target goes on as the client sent it; re-encoding would turn a query's "+" into "%2B".
    client.set_url_encode(false);
    auto result = client.send(out);
    // Without a response head the waiting handler would block for good, so a failed connection
    // fulfils the promise with a bare 502.
    if (!got_head) head->set_value({502, {}});
    if (result) {
      stream->finish();
    } else {
      // A send that failed midway must not end like a complete answer.
      stream->cut();
    }
  }).detach();

  auto [status, headers] = head_future.get();
  // A 502 with no headers is the thread's sign that no head came. An upstream's own 502 with a
  // content type is passed on as it is.
  if (status == 502 && headers.empty()) return Answer::json(502, {{"detail", "Agent unreachable"}});
  return Answer::chunked(std::move(stream), status, std::move(headers));
}

}  // namespace fakes
