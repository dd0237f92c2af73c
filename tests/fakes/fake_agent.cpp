/*
 * Answers HTTP requests as a scripted agent and builds the JSON bodies, event frames and streams
 * those answers are made of. The constructor hooks answer() into the server, and a request then
 * goes down a fixed ladder: injected answers, scripted routes, built-in routes, then the helpers
 * for history, files, downloads, apps and live media, with 404 at the bottom. Tests fill queues
 * through the setters and the answering side drains them, under one mutex. JSON-RPC posts leave
 * that lock first, because rpc_answer() takes it again and runs the test's responder without it.
 */
#include "fakes/fake_agent.h"

#include <fmt/format.h>

#include "fakes/fake_agent_apps.h"
#include "fakes/fake_agent_downloads.h"
#include "fakes/fake_agent_store.h"
#include "fakes/fake_live_media.h"

namespace fakes {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

Answer json_answer(int status, const Json& body, Fields headers = {}) {
  return Answer::json(status, body, std::move(headers));
}

}  // namespace

// --- frames and answers --------------------------------------------------------------------------------

std::string sse_event(const Json& data, std::string_view event) {
  // An empty event name leaves the event line out. dump() without an indent escapes line breaks
  // inside strings, so one data line holds the whole payload, and the blank line after it ends the
  // event.
  std::string out;
  if (!event.empty()) out += fmt::format("event: {}\n", event);
  out += fmt::format("data: {}\n\n", data.dump());
  return out;
}

Json rpc_result(const Json& id, const Json& result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

Json rpc_error(const Json& id, std::int64_t code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

Json task_json(std::string_view id, std::string_view context_id, std::string_view state, Json artifacts) {
  return {{"kind", "task"},
          {"id", std::string(id)},
          {"contextId", std::string(context_id)},
          {"status", {{"state", std::string(state)}}},
          {"artifacts", std::move(artifacts)}};
}

Json status_update_json(std::string_view task_id, std::string_view context_id, std::string_view state,
                        bool final, std::optional<std::string> text, std::optional<Json> metadata) {
  Json status = {{"state", std::string(state)}};
  if (text) {
    // The message id is made from the text, "ok" giving "status-ok", so two updates with the same
    // text carry the same id. Without a text the status has no message key at all.
    status["message"] = {{"kind", "message"},
                         {"role", "agent"},
                         {"messageId", fmt::format("status-{}", *text)},
                         {"parts", Json::array({{{"kind", "text"}, {"text", *text}}})}};
  }
  Json out = {{"kind", "status-update"},
              {"taskId", std::string(task_id)},
              {"contextId", std::string(context_id)},
              {"status", std::move(status)},
              {"final", final}};
  if (metadata) out["metadata"] = std::move(*metadata);
  return out;
}

Json artifact_update_json(std::string_view task_id, std::string_view context_id, std::string_view artifact_id,
                          std::string_view name, std::string_view text, bool append, bool last_chunk) {
  return {{"kind", "artifact-update"},
          {"taskId", std::string(task_id)},
          {"contextId", std::string(context_id)},
          {"artifact",
           {{"artifactId", std::string(artifact_id)},
            {"name", std::string(name)},
            {"parts", Json::array({{{"kind", "text"}, {"text", std::string(text)}}})}}},
          {"append", append},
          {"lastChunk", last_chunk}};
}

// Gives one piece more than there are offsets: "abcdef" at {2, 4} becomes "ab", "cd", "ef". Each
// offset is clamped between the previous cut and the end, so one that is too small or too large
// yields an empty piece instead of an exception from substr: "abc" at {5} becomes "abc" and "".
std::vector<std::string> split_at(std::string_view bytes, const std::vector<std::size_t>& offsets) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at : offsets) {
    at = std::min(std::max(at, from), bytes.size());
    out.emplace_back(bytes.substr(from, at - from));
    from = at;
  }
  out.emplace_back(bytes.substr(from));
  return out;
}

std::vector<std::string> split_every(std::string_view bytes, std::size_t size) {
  std::vector<std::string> out;
  // A size of 0 would never advance the loop. "abcde" by 2 gives "ab", "cd", "e", and empty input
  // gives no pieces.
  if (size == 0) size = 1;
  for (std::size_t i = 0; i < bytes.size(); i += size) out.emplace_back(bytes.substr(i, size));
  return out;
}

// The chunks are queued before the answer is built, so the stream needs no further help from the
// test. Hold has no branch here: neither finish() nor cut() is called, which is what leaves the
// body open.
Answer sse_answer(std::vector<std::string> chunks, StreamEnd end, Fields headers, int status) {
  auto stream = std::make_shared<ChunkStream>();
  for (auto& c : chunks) stream->send(std::move(c));
  if (end == StreamEnd::Finish) stream->finish();
  if (end == StreamEnd::Cut) stream->cut();
  return Answer::chunked(std::move(stream), status, std::move(headers));
}

Answer unauthorized() {
  return json_answer(401, {{"error", "unauthorized"}}, {{"WWW-Authenticate", "Bearer realm=\"fake-agent\""}});
}

Answer agent_waking(Json body, Fields extra_headers, int status) {
  Fields headers = {{"x-a2a-agent-waking", "true"}};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  return json_answer(status, body, std::move(headers));
}

Answer relay_not_forwarded() {
  return json_answer(503, {{"detail", "cell unreachable"}}, {{"x-vantor-relay-forwarded", "0"}});
}

Answer app_needs_update() {
  return json_answer(409, {{"detail", "This app needs an update."}, {"code", "app_needs_update"}},
                     {{"x-a2a-error-code", "app_needs_update"}});
}

// --- the agent -----------------------------------------------------------------------------------------

FakeAgent::FakeAgent(std::string endpoint_path) : endpoint_path_(std::move(endpoint_path)) {
  // endpoint() needs the server and the path, both declared before card_ and so already
  // constructed here.
  card_ = {
      {"name", "fake-agent"},
      {"description", "Scripted fake agent"},
      {"url", endpoint()},
      {"version", "1.0.0"},
      {"protocolVersion", "0.3"},
      {"capabilities", {{"streaming", true}, {"pushNotifications", false}, {"extensions", Json::array()}}},
      {"skills", Json::array({{{"id", "chat"}, {"name", "Chat"}}})},
      {"securitySchemes", Json::object()}};
  // Installed last, so that a request finds the card complete. The handler keeps a plain pointer
  // to this object.
  server_.set_handler([this](const Recorded& r) { return answer(r); });
}

Json FakeAgent::card() const {
  std::lock_guard lock(mutex_);
  return card_;
}

void FakeAgent::set_card(Json card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

// Wraps the fixed answer in a responder that ignores the request. It takes no lock itself, since
// the overload it calls does and the mutex is not recursive.
void FakeAgent::script_rpc(std::string method, Answer answer) {
  script_rpc(std::move(method),
             [answer = std::move(answer)](const Recorded&, const Json&) { return answer; });
}

void FakeAgent::script_rpc(std::string method, Responder responder) {
  std::lock_guard lock(mutex_);
  rpc_script_[std::move(method)].push_back(std::move(responder));
}

void FakeAgent::inject(Answer answer, std::size_t count) {
  std::lock_guard lock(mutex_);
  // A count of 0 must not be queued: answer() decrements before it compares with 0, so the
  // unsigned count would wrap round and the entry would stay in front.
  if (count > 0) injected_.emplace_back(std::move(answer), count);
}

void FakeAgent::seed_history(std::size_t count) {
  std::lock_guard lock(mutex_);
  seeded_history_ = count;
}

void FakeAgent::set_history(Json messages) {
  std::lock_guard lock(mutex_);
  history_ = std::move(messages);
}

void FakeAgent::seed_files(Json files) {
  std::lock_guard lock(mutex_);
  // Anything but an array is replaced with an empty list, so listed_files_ keeps being an array.
  listed_files_ = files.is_array() ? std::move(files) : Json::array();
}

void FakeAgent::script_route(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}].push_back(std::move(answer));
}

void FakeAgent::clear_scripted_routes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

void FakeAgent::script_upload(Answer answer) {
  std::lock_guard lock(mutex_);
  uploads_.push_back(std::move(answer));
}

void FakeAgent::script_token(Answer answer) {
  std::lock_guard lock(mutex_);
  tokens_.push_back(std::move(answer));
}

void FakeAgent::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  token_delay_ = delay;
}

void FakeAgent::set_token_expires_in(std::optional<std::int64_t> seconds) {
  std::lock_guard lock(mutex_);
  // Without a value the default token answer has no expires_in field, instead of a zero or null
  // one.
  token_expires_in_ = seconds;
}

std::size_t FakeAgent::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_count_;
}

void FakeAgent::add_file(std::string path, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = {std::move(body), std::move(content_type)};
}

// Works from the server's record of requests, not from the script queues, so it does not matter
// which answer a call was given.
std::vector<FakeAgent::RpcCall> FakeAgent::rpc_calls(std::string_view method) const {
  std::vector<RpcCall> out;
  for (const Recorded& r : server_.requests()) {
    if (r.method != "POST" || r.path != endpoint_path_) continue;
    // Parsing without exceptions turns a malformed body into a discarded value. Such a call is
    // still listed when no method is asked for, but a method filter drops it.
    Json body = Json::parse(r.body, nullptr, false);
    if (!method.empty() && (!body.is_object() || body.value("method", "") != method)) continue;
    out.push_back({r, std::move(body)});
  }
  return out;
}

Answer FakeAgent::answer(const Recorded& r) {
  std::unique_lock lock(mutex_);
  if (!injected_.empty()) {
    // Copied, not moved, because the same entry may serve further requests. With a count of 2 the
    // first request leaves 1 and the second removes the entry.
    Answer a = injected_.front().first;
    if (--injected_.front().second == 0) injected_.pop_front();
    return a;
  }
  // An emptied queue stays in the map, so finding the key is not enough: once its answers are used
  // up, the request goes on to the built-in routes.
  if (auto it = routes_.find({r.method, r.path}); it != routes_.end() && !it->second.empty()) {
    Answer a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }
  const std::string_view path = r.path;
  // Only the end of the path is compared, so the card is served at the root as well as below any
  // prefix.
  if (r.method == "GET" &&
      (ends_with(path, "/.well-known/agent-card.json") || ends_with(path, "/.well-known/agent.json"))) {
    return json_answer(200, card_);
  }
  if (r.method == "POST" && path == "/oauth/token") {
    // Counted for scripted answers too, so after one scripted token the first default one is
    // "fake-token-2". Requests taken by an injected answer or a scripted route returned earlier
    // and are not counted.
    ++token_count_;
    Answer a;
    if (!tokens_.empty()) {
      a = std::move(tokens_.front());
      tokens_.pop_front();
    } else {
      Json token = {{"access_token", fmt::format("fake-token-{}", token_count_)}, {"token_type", "Bearer"}};
      if (token_expires_in_) token["expires_in"] = *token_expires_in_;
      a = json_answer(200, token);
    }
    // A delay set on a scripted answer wins over the general one.
    if (a.delay.count() == 0) a.delay = token_delay_;
    return a;
  }
  if (r.method == "PUT" && ends_with(path, "/a2a/upload")) {
    ++upload_count_;
    if (!uploads_.empty()) {
      Answer a = std::move(uploads_.front());
      uploads_.pop_front();
      return a;
    }
    // The stored body can be fetched afterwards: the first upload goes to /a2a/files/upload-1, and
    // the files_ lookup below serves it with the content type it was sent with. A scripted upload
    // answer stores nothing, yet still uses up a number.
    const std::string file = fmt::format("/a2a/files/upload-{}", upload_count_);
    const std::string type = r.header("content-type").value_or("application/octet-stream");
    files_[file] = {r.body, type};
    return json_answer(201, {{"uri", server_.url(file)}, {"mimeType", type}, {"size", r.body.size()}});
  }
  if (r.method == "POST" && ends_with(path, "/prewarm")) return Answer::reply(204);
  if (r.method == "GET") {
    if (auto it = files_.find(r.path); it != files_.end()) {
      Answer a = Answer::reply(200, it->second.first);
      a.content_type = it->second.second;
      return a;
    }
  }
  if (r.method == "POST" && path == endpoint_path_) {
    // Must be released before the call: rpc_answer() locks the same non-recursive mutex and would
    // deadlock.
    lock.unlock();
    return rpc_answer(r);
  }
  // Set messages count only while nothing is seeded. When they give no page for this request, it
  // carries on down the ladder like any other.
  if (seeded_history_ == 0 && !history_.empty()) {
    if (auto page = set_history_page(r, endpoint_path_, history_)) return *page;
  }
  // From here each helper returns no value for a request that is not its own, so the first one
  // that recognises it decides. The lock is still held, which guards the state passed to them.
  if (auto listed = agent_files_answer(r, endpoint_path_, listed_files_)) return *listed;
  if (auto stored = agent_store_answer(r, endpoint_path_, seeded_history_)) return *stored;
  if (auto download = agent_downloads_answer(r, endpoint_path_)) return *download;
  if (auto apps = agent_apps_answer(r, endpoint_path_)) return *apps;
  if (auto media = agent_live_media_answer(r, endpoint_path_, server_.base_url())) return *media;
  return Answer::reply(404, "not found");
}

Answer FakeAgent::rpc_answer(const Recorded& r) {
  Json body = Json::parse(r.body, nullptr, false);
  // Valid JSON without a string method is also reported as a parse error. The id is null because
  // none is read from such a body, and the HTTP status stays 200, as for the other JSON-RPC errors
  // here.
  if (!body.is_object() || !body.contains("method") || !body["method"].is_string()) {
    return json_answer(200, rpc_error(nullptr, -32700, "Parse error"));
  }
  const std::string method = body["method"];
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    auto it = rpc_script_.find(method);
    if (it != rpc_script_.end() && !it->second.empty()) {
      // Taken off the queue under the lock but called after it is released, so a responder may use
      // this agent's setters, for example to script the next call.
      responder = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (responder) return responder(r, body);
  return default_rpc_answer(method, body);
}

// Touches no members, so it needs no lock. The caller's id is echoed, or null when it sent none.
Answer FakeAgent::default_rpc_answer(const std::string& method, const Json& body) {
  const Json id = body.value("id", Json());
  const Json message =
      body.contains("params") ? body["params"].value("message", Json::object()) : Json::object();
  // A contextId in the message is carried through to the task and its updates, so a conversation
  // keeps its context; without one it is "ctx-fake".
  const std::string context = message.value("contextId", std::string("ctx-fake"));
  if (method == "message/send") {
    Json artifact = {{"artifactId", "a-1"},
                     {"name", "answer"},
                     {"parts", Json::array({{{"kind", "text"}, {"text", "ok"}}})}};
    return json_answer(200,
                       rpc_result(id, task_json("task-1", context, "completed", Json::array({artifact}))));
  }
  if (method == "message/stream") {
    // The whole life of a task in three frames, each sent as its own chunk: submitted, the
    // complete artifact in one update (append false, last chunk true), then completed with final
    // set.
    std::vector<std::string> frames = {
        sse_event(rpc_result(id, task_json("task-1", context, "submitted"))),
        sse_event(
            rpc_result(id, artifact_update_json("task-1", context, "a-1", "answer", "ok", false, true))),
        sse_event(rpc_result(id, status_update_json("task-1", context, "completed", true))),
    };
    return sse_answer(std::move(frames));
  }
  if (method == "tasks/cancel") {
    const Json params = body.value("params", Json::object());
    const Json task = params.is_object() ? params.value("id", Json(nullptr)) : Json(nullptr);
    // Cancelling needs a string task id, which is echoed back in the canceled task. No check is
    // made that the task was ever started.
    if (!task.is_string()) return json_answer(200, rpc_error(id, -32602, "Invalid params"));
    return json_answer(200, rpc_result(id, task_json(task.get<std::string>(), "ctx-fake", "canceled")));
  }
  return json_answer(200, rpc_error(id, -32601, fmt::format("no answer scripted for {}", method)));
}

}  // namespace fakes
