#include "fakes/fake_agent_store.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/url.h"

namespace fakes {
namespace {

using Json = nlohmann::json;

std::vector<std::string> split_path(std::string_view rest) {
  std::vector<std::string> out;
  while (true) {
    auto slash = rest.find('/');
    out.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

Answer json(int status, const Json& body) { return Answer::json(status, body); }

bool all_texts(const Json& list) {
  if (!list.is_array()) return false;
  for (const auto& v : list)
    if (!v.is_string()) return false;
  return true;
}

}  // namespace

std::optional<Answer> agent_store_answer(const Recorded& r, std::string_view endpoint_path) {
  // The raw target, so that an encoded "/" inside a segment stays inside it.
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (!path.starts_with(endpoint_path)) return std::nullopt;
  const std::vector<std::string> s = split_path(path.substr(endpoint_path.size()));
  const bool get = r.method == "GET";
  const bool post = r.method == "POST";

  if (get && s == std::vector<std::string>{"usage"})
    return json(200, {{"period", "day"}, {"input_tokens", 0}, {"output_tokens", 0}});
  if (get && s == std::vector<std::string>{"threads"}) return json(200, {{"threads", Json::array()}});
  if (get && s.size() == 3 && s[0] == "threads" && s[2] == "messages")
    return json(200, {{"session_id", base::percent_decode(s[1])}, {"messages", Json::array()}});
  if (get && s == std::vector<std::string>{"files"})
    return json(200, {{"files", Json::array()}, {"total", 0}, {"next_cursor", nullptr}});
  if (post && s == std::vector<std::string>{"files", "remove"}) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("ids") || !all_texts(body["ids"]))
      return json(400, {{"detail", "ids required"}});
    return json(200, {{"removed", body["ids"]}, {"not_found", Json::array()}});
  }
  if (post && s == std::vector<std::string>{"vault", "store"}) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("label") || !body["label"].is_string() ||
        !body.contains("value") || !body["value"].is_string()) {
      return json(400, {{"detail", "label and value required"}});
    }
    return json(200, {{"ok", true}, {"label", body["label"]}});
  }
  if (get && s == std::vector<std::string>{"timeline"}) {
    return json(200, {{"version", 1},
                      {"retention_cutoff", nullptr},
                      {"indexing", false},
                      {"older_cursor", nullptr},
                      {"newer_cursor", nullptr},
                      {"has_newer", false},
                      {"messages", Json::array()}});
  }
  if (post && s == std::vector<std::string>{"timeline", "search"}) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("q") || !body["q"].is_string())
      return json(400, {{"detail", "q required"}});
    return json(200, {{"results", Json::array()}, {"more", false}, {"next_cursor", nullptr}});
  }
  if (get && s.size() == 2 && s[0] == "episode") {
    return json(200, {{"id", base::percent_decode(s[1])},
                      {"kind", "episode"},
                      {"title", "An episode"},
                      {"text", ""},
                      {"event_at_ms", 0}});
  }
  if (get && s.size() == 3 && s[0] == "memory" && s[1] == "passage") {
    return json(
        200, {{"id", s[2]}, {"kind", "passage"}, {"title", "A passage"}, {"text", ""}, {"event_at_ms", 0}});
  }
  if (post && s.size() == 3 && s[0] == "apps" && s[2] == "token") {
    static std::atomic<int> minted{0};
    return json(200, {{"token", fmt::format("apptok-{}", ++minted)}, {"expires_at", 1900000000}});
  }
  if (get && s.size() == 5 && s[0] == "apps" && s[2] == "t" && s[4].empty()) {
    Answer page = Answer::reply(200, "<!doctype html><title>app</title>");
    page.content_type = "text/html";
    return page;
  }
  return std::nullopt;
}

}  // namespace fakes
