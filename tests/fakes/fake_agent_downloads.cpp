/*
 * Serves a handful of fixed download paths below the agent's endpoint, each showing a client a
 * different outcome: a body in pieces, a dropped connection, an empty file, a refusal followed by
 * success, and a redirect. Parameters come from the raw target's query, while routing uses the
 * path.
 */
#include "fakes/fake_agent_downloads.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace fakes {
namespace {

// The value of `name` in the target's query, percent-decoded; "" when absent.
std::string query_value(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    // A bare name without "=" is skipped, and the first pair that has a value wins.
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string out;
    std::string_view v = pair.substr(eq + 1);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Two hex digits must follow: "%2F" becomes "/", while a broken escape such as "%4" is kept
      // as it stands.
      if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(v[i] == '+' ? ' ' : v[i]);
      }
    }
    return out;
  }
  return {};
}

Answer streamed(std::string_view body, bool cut) {
  auto stream = std::make_shared<ChunkStream>();
  // The last piece takes the remainder: 10 bytes go out as 3, 3 and 4. When cut, only the first
  // half is sent before the drop.
  const std::size_t third = body.size() / 3;
  if (cut) {
    stream->send(std::string(body.substr(0, body.size() / 2)));
    stream->cut();
  } else {
    stream->send(std::string(body.substr(0, third)));
    stream->send(std::string(body.substr(third, third)));
    stream->send(std::string(body.substr(2 * third)));
    stream->finish();
  }
  Answer a = Answer::chunked(std::move(stream));
  a.content_type = "text/plain";
  return a;
}

}  // namespace

std::optional<Answer> agent_downloads_answer(const Recorded& r, std::string_view endpoint_path) {
  if (r.method != "GET" || !r.path.starts_with(endpoint_path)) return std::nullopt;
  const std::string_view rest = std::string_view(r.path).substr(endpoint_path.size());
  if (rest == "downloads/report.txt") return streamed(REPORT_TEXT, false);
  if (rest == "downloads/cut") return streamed(REPORT_TEXT, true);
  if (rest == "downloads/empty")
    return Answer::reply(200, "", {{"Content-Type", "application/octet-stream"}});
  if (rest == "downloads/once") {
    // Static, so the keys are shared by all agents in the process: a key gets 401 on first use and
    // the text from then on. Tests that expect the 401 need a key of their own; a missing key
    // counts as "".
    static std::mutex mu;
    static std::set<std::string> seen;
    std::lock_guard lock(mu);
    if (seen.insert(query_value(r.target, "key")).second) return Answer::reply(401, "unauthorized");
    return Answer::reply(200, std::string(REPORT_TEXT));
  }
  if (rest == "downloads/redirect")
    return Answer::reply(302, "", {{"Location", query_value(r.target, "to")}});
  return std::nullopt;
}

}  // namespace fakes
