// A scripted A2A agent on the fake server, for what a real peer will not do on demand: stream
// bytes split anywhere, connections dropped mid-stream, 401s, waking hints, relay and
// app-needs-update answers, upload answers and an OAuth2 token endpoint that counts and stalls.
//
// Routes (all on 127.0.0.1):
//   GET  ...{/.well-known/agent-card.json | /.well-known/agent.json}  the card
//   POST {endpoint}                          JSON-RPC, answered per method (script_rpc)
//   PUT  .../a2a/upload                      script_upload, else 201 {"uri", "mimeType", "size"}
//   POST .../prewarm                         204
//   POST .../livekit-token, .../livekit-direct   live media (fake_live_media.h)
//   POST /oauth/token                        script_token, else a fresh token "fake-token-{n}"
//   GET  anything added with add_file
// Injected answers (inject) go before all of these, then scripted routes (script_route). A
// streamed answer can be sent only once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.h"

namespace fakes {

using Json = nlohmann::json;

// --- frames and answers --------------------------------------------------------------------------------

// One server-sent event: an optional "event:" line, then "data: {compact JSON}" and a blank line.
std::string sse_event(const Json& data, std::string_view event = {});
Json rpc_result(const Json& id, const Json& result);
Json rpc_error(const Json& id, std::int64_t code, std::string_view message);

// Protocol shapes as an agent sends them.
Json task_json(std::string_view id, std::string_view context_id, std::string_view state,
               Json artifacts = Json::array());
Json status_update_json(std::string_view task_id, std::string_view context_id, std::string_view state,
                        bool final, std::optional<std::string> text = std::nullopt,
                        std::optional<Json> metadata = std::nullopt);
Json artifact_update_json(std::string_view task_id, std::string_view context_id, std::string_view artifact_id,
                          std::string_view name, std::string_view text, bool append, bool last_chunk);

// `bytes` cut at the given offsets (ascending, each within the text), or into pieces of `size`.
std::vector<std::string> split_at(std::string_view bytes, const std::vector<std::size_t>& offsets);
std::vector<std::string> split_every(std::string_view bytes, std::size_t size);

enum class StreamEnd {
  Finish,  // the body ends cleanly
  Cut,     // the connection drops after the last chunk
  Hold,    // the body stays open until the server stops
};
// A text/event-stream answer of these chunks, each written as one piece.
Answer sse_answer(std::vector<std::string> chunks, StreamEnd end = StreamEnd::Finish, Fields headers = {},
                  int status = 200);

Answer unauthorized();
// 503 with "x-a2a-agent-waking: true" (and the given extra headers) and a JSON body.
Answer agent_waking(Json body = {{"error", "agent_waking"}}, Fields extra_headers = {}, int status = 503);
// The coordinator's relay saying it did not hand the request on.
Answer relay_not_forwarded();
// A registered service host asking for a newer client.
Answer app_needs_update();

// --- the agent -----------------------------------------------------------------------------------------

class FakeAgent {
 public:
  // `endpoint_path` is the JSON-RPC path and the card's url path: a workspace agent's shape.
  explicit FakeAgent(std::string endpoint_path = "/a/fake/");

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  std::string endpoint() const { return server_.url(endpoint_path_); }
  std::string token_url() const { return server_.url("/oauth/token"); }

  Json card() const;
  void set_card(Json card);

  // The answer a JSON-RPC method gets: scripted ones first in first out, then the default
  // (message/send: a completed task; message/stream: a short stream ending "completed"; every
  // other method: JSON-RPC error -32601).
  using Responder = std::function<Answer(const Recorded& request, const Json& body)>;
  void script_rpc(std::string method, Answer answer);
  void script_rpc(std::string method, Responder responder);

  // The next `count` requests, whatever their route, get `answer`.
  void inject(Answer answer, std::size_t count = 1);
  // The next request of `method` to `path` (without query) gets `answer`, ahead of the built-in
  // routes; several for one route go out in order.
  void script_route(std::string method, std::string path, Answer answer);
  // Drops the scripted routes not yet answered.
  void clear_scripted_routes();

  void script_upload(Answer answer);
  void script_token(Answer answer);
  // Every token answer waits this long first (a stall the client's time limit must catch).
  void set_token_delay(std::chrono::milliseconds delay);
  void set_token_expires_in(std::optional<std::int64_t> seconds);
  std::size_t token_requests() const;

  void add_file(std::string path, std::string body, std::string content_type = "application/octet-stream");

  // The timeline serves this many seeded messages from now on (0: the set history again).
  void seed_history(std::size_t count);
  // While nothing is seeded, the timeline's latest page holds these messages, oldest first, and
  // every other page is empty (none at first: an empty timeline).
  void set_history(Json messages);
  // The files routes list these records from now on (agent_files_answer); removals take them out.
  void seed_files(Json files);

  // The JSON-RPC requests received, oldest first, with their parsed bodies; only `method` when given.
  struct RpcCall {
    Recorded request;
    Json body;
  };
  std::vector<RpcCall> rpc_calls(std::string_view method = {}) const;

 private:
  Answer answer(const Recorded& request);
  Answer rpc_answer(const Recorded& request);
  Answer default_rpc_answer(const std::string& method, const Json& body);

  FakeServer server_;
  std::string endpoint_path_;
  mutable std::mutex mutex_;
  Json card_;
  std::map<std::string, std::deque<Responder>> rpc_script_;
  std::deque<std::pair<Answer, std::size_t>> injected_;
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> routes_;
  std::deque<Answer> uploads_;
  std::deque<Answer> tokens_;
  std::chrono::milliseconds token_delay_{0};
  std::optional<std::int64_t> token_expires_in_ = 3600;
  std::size_t token_count_ = 0;
  std::size_t upload_count_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  std::size_t seeded_history_ = 0;
  Json history_ = Json::array();
  Json listed_files_ = Json::array();
};

}  // namespace fakes
