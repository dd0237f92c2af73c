/*
 * Turns one recorded request into the answer a workspace agent gives, or into nullopt so that the
 * caller can try its other routes. The three route functions cut the query off the raw target,
 * strip the endpoint path and compare the remaining segments, so that path has to end with "/". No
 * seeded history is stored: seeded_message computes a message from its index, and the timeline and
 * the search therefore agree on ids, times and cursors. The file list belongs to the caller and is
 * changed in place by a removal; the only state kept here is the counter of app tokens.
 */
#include "fakes/fake_agent_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "base/url.h"

namespace fakes {
namespace {

using Json = nlohmann::json;

// Empty segments are kept: "apps/a/t/x/" gives five, the last one empty, which the app page route
// asks for. An empty text gives one empty segment, so the result has at least one element.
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

// An empty list passes, so a removal of no ids is answered 200 with two empty lists.
bool all_texts(const Json& list) {
  if (!list.is_array()) return false;
  for (const auto& v : list)
    if (!v.is_string()) return false;
  return true;
}

// The query's value of `key`, decoded ("+" as a blank); empty when absent.
std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Without "=", eq is npos and the whole pair is compared as the key; the second test then
    // rejects it, so "?limit" reads as absent. The first pair that fits wins, and keys are
    // compared as sent, undecoded.
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
      std::string value(pair.substr(eq + 1));
      // The plus signs go before the decoding: "a+b%2Bc" becomes "a b+c". The other order would
      // turn the encoded plus into a blank too.
      for (char& c : value)
        if (c == '+') c = ' ';
      return base::percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// 2026-12-01T00:00:00Z: the first seeded message.
constexpr double SEEDED_START = 1796083200;

// Two neighbours make one turn: messages 4 and 5 share "turn-2" and "seed-origin-2", 4 from the
// user and 5 from the agent. Texts count from 1 and everything else from 0, so the message with
// cursor "c4" reads "Seeded message 5".
Json seeded_message(std::size_t i) {
  const bool user = i % 2 == 0;
  return {{"id", fmt::format("seed-{}", i)},
          {"role", user ? "user" : "agent"},
          {"text", fmt::format("Seeded message {}", i + 1)},
          {"ts", SEEDED_START + 60.0 * static_cast<double>(i)},
          {"cursor", fmt::format("c{}", i)},
          {"turn_id", fmt::format("turn-{}", i / 2)},
          {"origin_message_id", fmt::format("seed-origin-{}", i / 2)},
          {"state", user ? "" : "completed"}};
}

// The lower-case words of a text: runs of letters and digits.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, which keeps a UTF-8 word in one piece. The cast above
    // is needed because isalnum and tolower are undefined for negative char values.
    if (std::isalnum(u) || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is emptied before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string text_member(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric member counts as 0, so a record without created_at comes last under the
// newest-first order and first under "oldest".
double number_member(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_number() ? it->get<double>() : 0;
}

// By the MIME type's family, else the name's extension.
std::string file_kind(const Json& record) {
  const std::string mime = lower(text_member(record, "mime"));
  const std::string name = lower(text_member(record, "name"));
  const auto dot = name.rfind('.');
  // Only the part after the last dot counts: "a.tar.gz" gives "gz". A name without a dot gives an
  // empty extension, which is in none of the lists.
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  auto among = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  // A known MIME type decides even against the name. One that fits no line here, such as
  // application/octet-stream, leaves the choice to the extension, so "a.png" is still an image.
  if (mime.starts_with("image/")) return "image";
  if (mime.starts_with("audio/") || mime.starts_with("video/")) return "media";
  if (mime.starts_with("text/") || mime == "application/pdf" || mime == "application/json") return "document";
  if (among({"png", "jpg", "jpeg", "gif", "webp", "svg", "heic"})) return "image";
  if (among({"mp3", "wav", "m4a", "mp4", "mov", "webm"})) return "media";
  if (among({"pdf", "txt", "md", "csv", "json", "doc", "docx"})) return "document";
  return "other";
}

}  // namespace

std::optional<Answer> agent_files_answer(const Recorded& r, std::string_view endpoint_path, Json& files) {
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (!path.starts_with(endpoint_path)) return std::nullopt;
  const std::vector<std::string> s = split_path(path.substr(endpoint_path.size()));
  if (r.method == "GET" && s == std::vector<std::string>{"files"}) {
    const std::string q = lower(query_value(r.target, "q"));
    const std::string kind = query_value(r.target, "kind");
    const std::string sort = query_value(r.target, "sort");
    std::size_t limit = 100;
    std::size_t from = 0;
    try {
      // An absent limit keeps 100; 0 is raised to 1 and 900 cut to 500. stoul throws for text that
      // starts with no number, which ends in the 400 below.
      if (auto l = query_value(r.target, "limit"); !l.empty())
        limit = std::clamp<std::size_t>(std::stoul(l), 1, 500);
    } catch (...) {
      return json(400, {{"detail", "limit must be a number"}});
    }
    if (auto c = query_value(r.target, "cursor"); !c.empty()) {
      // A cursor this list never gave reads past its end.
      from = SIZE_MAX;
      if (c.size() >= 2 && c[0] == 'f' && std::all_of(c.begin() + 1, c.end(), [](char d) {
            return std::isdigit(static_cast<unsigned char>(d));
          })) {
        // Digits too many for an unsigned long throw; from then stays at SIZE_MAX and the page is
        // empty, as for other unknown cursors.
        try {
          from = std::stoul(c.substr(1));
        } catch (...) {
        }
      }
    }
    // The matches are copies, so sorting them leaves the order of the agent's own list alone.
    std::vector<Json> matching;
    for (const Json& f : files) {
      if (!q.empty() && lower(text_member(f, "name")).find(q) == std::string::npos) continue;
      // An empty kind and "all" both mean no filter; a kind that file_kind never returns matches
      // nothing.
      if (!kind.empty() && kind != "all" && file_kind(f) != kind) continue;
      matching.push_back(f);
    }
    auto by = [](const char* member, bool descending) {
      return [member, descending](const Json& a, const Json& b) {
        const double x = number_member(a, member), y = number_member(b, member);
        // Both directions need a strict comparison: negating x < y would call equal records
        // smaller than each other, which the sort does not allow. Equal records keep their list
        // order because the sort is stable.
        return descending ? x > y : x < y;
      };
    };
    if (sort == "oldest") {
      std::stable_sort(matching.begin(), matching.end(), by("created_at", false));
    } else if (sort == "size") {
      std::stable_sort(matching.begin(), matching.end(), by("size", true));
    } else if (sort == "name") {
      std::stable_sort(matching.begin(), matching.end(), [](const Json& a, const Json& b) {
        return lower(text_member(a, "name")) < lower(text_member(b, "name"));
      });
    } else {
      // Any other sort text, the empty one included, gives newest first.
      std::stable_sort(matching.begin(), matching.end(), by("created_at", true));
    }
    Json page = Json::array();
    // The offset is cut to the list's size first, so the subtraction below cannot wrap, even for
    // SIZE_MAX. With 5 matches, cursor "f4" and limit 3, start is 4 and to is 5, and next_cursor
    // is null.
    const std::size_t start = std::min(from, matching.size());
    const std::size_t to = start + std::min(limit, matching.size() - start);
    for (std::size_t i = start; i < to; ++i) page.push_back(matching[i]);
    // The total counts the matches before paging. The next cursor is an offset into this filtered
    // and sorted list, so it fits only a request with the same q, kind and sort.
    return json(200, {{"files", page},
                      {"total", matching.size()},
                      {"next_cursor", to < matching.size() ? Json(fmt::format("f{}", to)) : Json(nullptr)}});
  }
  if (r.method == "POST" && s == std::vector<std::string>{"files", "remove"}) {
    // With exceptions off, broken JSON parses to a discarded value, which is not an object and so
    // gets the same 400 as a wrong body.
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("ids") || !all_texts(body["ids"]))
      return json(400, {{"detail", "ids required"}});
    Json removed = Json::array();
    Json not_found = Json::array();
    for (const Json& id : body["ids"]) {
      // The search starts afresh for each id, because an erase invalidates iterators and an id
      // given twice must not be found again. Records have to be objects whose id, if present, is a
      // text, as value() throws otherwise.
      auto it = std::find_if(files.begin(), files.end(), [&](const Json& f) {
        return f.value("id", std::string()) == id.get<std::string>();
      });
      if (it == files.end()) {
        not_found.push_back(id);
      } else {
        files.erase(it);
        removed.push_back(id);
      }
    }
    return json(200, {{"removed", removed}, {"not_found", not_found}});
  }
  return std::nullopt;
}

// Walks the indexes down from the cursor and tests each computed text. The body's q is read
// unchecked, so the caller has to make sure that it is a text.
Answer seeded_search(const Json& body, std::size_t seeded) {
  const std::vector<std::string> wanted = words_of(body["q"].get<std::string>());
  std::size_t limit = 20;
  // A parsed number counts as unsigned only if it is a whole number from 0 up; -1, 2.5 or "5"
  // leave the limit at 20.
  if (body.contains("limit") && body["limit"].is_number_unsigned())
    limit = std::clamp<std::size_t>(body["limit"].get<std::size_t>(), 1, 50);
  // Newest first; a cursor "s{i}" goes on below message i.
  std::size_t below = seeded;
  if (body.contains("cursor") && body["cursor"].is_string()) {
    const std::string cursor = body["cursor"];
    try {
      // The throw lands in the catch below, so a wrong letter and a missing number give the same
      // 400. A number above the count is cut to it and starts at the newest message.
      if (cursor.size() < 2 || cursor[0] != 's') throw std::invalid_argument("cursor");
      below = std::min(seeded, static_cast<std::size_t>(std::stoul(cursor.substr(1))));
    } catch (...) {
      return Answer::json(400, {{"detail", "unknown cursor"}});
    }
  }
  auto matches = [&](std::size_t i) {
    const std::vector<std::string> words = words_of(seeded_message(i)["text"].get<std::string>());
    // all_of is true for an empty list, so without the first test a q with no words in it would
    // match every message. The q "seeded 3" finds "Seeded message 3" but not message 13 or 30.
    return !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::find(words.begin(), words.end(), w) != words.end();
    });
  };
  Json results = Json::array();
  bool more = false;
  std::size_t last = below;
  // i runs one above the index it tests, which lets an unsigned counter end at 0.
  for (std::size_t i = below; i > 0; --i) {
    if (!matches(i - 1)) continue;
    // The page closes only when a further match turns up, so more promises a non-empty next page.
    // With 5 messages, q "seeded" and limit 2, indexes 4 and 3 are returned, index 2 sets more,
    // and cursor "s3" resumes at index 2.
    if (results.size() == limit) {
      more = true;
      break;
    }
    const Json m = seeded_message(i - 1);
    results.push_back({{"id", m["id"]},
                       {"role", m["role"]},
                       {"ts", m["ts"]},
                       {"snippet", m["text"]},
                       {"cursor", m["cursor"]}});
    last = i - 1;
  }
  return Answer::json(200, {{"results", results},
                            {"more", more},
                            {"next_cursor", more ? Json(fmt::format("s{}", last)) : Json(nullptr)}});
}

// Works out one window of indexes from the query, then builds the messages and all the paging
// members from that window alone.
Answer seeded_timeline(const Recorded& r, std::size_t seeded) {
  const std::size_t n = seeded;
  std::size_t limit = 40;
  if (auto l = query_value(r.target, "limit"); !l.empty()) {
    try {
      // 0 is raised to 1 and 900 cut to 200; a text that is no number keeps 40 instead of failing
      // the request.
      limit = std::max<std::size_t>(1, std::min<std::size_t>(200, std::stoul(l)));
    } catch (...) {
    }
  }
  const std::string version = query_value(r.target, "version");
  const std::string cursor = query_value(r.target, "cursor");
  const std::string direction = query_value(r.target, "direction");
  const std::string before = query_value(r.target, "before");
  // The window [from, to) of message indexes.
  std::size_t from = n > limit ? n - limit : 0;
  std::size_t to = n;
  auto index_of = [&](const std::string& c) -> std::optional<std::size_t> {
    if (c.size() < 2 || c[0] != 'c') return std::nullopt;
    try {
      std::size_t i = std::stoul(c.substr(1));
      if (i < n) return i;
    } catch (...) {
    }
    return std::nullopt;
  };
  // Version 1 ignores any cursor. A version 2 request without one also takes this branch, so
  // `before` works there as well.
  if (version == "1" || cursor.empty()) {
    if (!before.empty()) {
      double ts = 0;
      try {
        ts = std::stod(before);
      } catch (...) {
        return Answer::json(400, {{"detail", "before must be a number"}});
      }
      // Counts the messages strictly older than ts. A `before` of the start plus 120 seconds gives
      // 2, so messages 0 and 1 are read; sending next_before back therefore repeats nothing.
      std::size_t end = 0;
      while (end < n && SEEDED_START + 60.0 * static_cast<double>(end) < ts) end++;
      to = end;
      from = to > limit ? to - limit : 0;
    }
  } else {
    auto at = index_of(cursor);
    if (!at) return Answer::json(400, {{"detail", "unknown cursor"}});
    // Leaves out the cursor's own message: "c10" with limit 4 reads 6 to 9.
    if (direction == "older") {
      to = *at;
      from = to > limit ? to - limit : 0;
    } else if (direction == "newer") {
      // Starts after the cursor's message; at the newest one from equals n and the page is empty.
      from = *at + 1;
      to = std::min(n, from + limit);
    } else if (direction == "around") {
      // Keeps the cursor's message in the window: "c10" with limit 4 reads 8 to 11. Near the start
      // the window begins at 0 and still reaches for the full limit.
      from = *at > limit / 2 ? *at - limit / 2 : 0;
      to = std::min(n, from + limit);
    } else {
      return Answer::json(400, {{"detail", "unknown direction"}});
    }
  }
  Json messages = Json::array();
  for (std::size_t i = from; i < to; i++) messages.push_back(seeded_message(i));
  const bool v1 = version == "1";
  // The cursors name the first and last message shown, which fits the exclusive "older" and
  // "newer" reads: the window 6 to 9 of 50 gives "c6" and "c9". An empty window has no such
  // messages, so both cursors are null.
  Json page = {
      {"version", v1 ? 1 : 2},
      {"retention_cutoff", nullptr},
      {"indexing", false},
      {"has_more", from > 0},
      {"has_newer", to < n},
      {"older_cursor", from > 0 && to > from ? Json(fmt::format("c{}", from)) : Json(nullptr)},
      {"newer_cursor", to < n && to > from ? Json(fmt::format("c{}", to - 1)) : Json(nullptr)},
      {"next_before", from > 0 ? Json(SEEDED_START + 60.0 * static_cast<double>(from)) : Json(nullptr)},
      {"messages", messages}};
  return Answer::json(200, page);
}

std::optional<Answer> set_history_page(const Recorded& r, std::string_view endpoint_path,
                                       const Json& messages) {
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (r.method != "GET" || !path.starts_with(endpoint_path) ||
      path.substr(endpoint_path.size()) != "timeline")
    return std::nullopt;
  // Every page but the latest is empty, so a client that pages back does not get the same messages
  // twice.
  const bool latest = query_value(r.target, "cursor").empty() && query_value(r.target, "before").empty();
  return json(200, {{"version", query_value(r.target, "version") == "1" ? 1 : 2},
                    {"retention_cutoff", nullptr},
                    {"indexing", false},
                    {"has_more", false},
                    {"has_newer", false},
                    {"older_cursor", nullptr},
                    {"newer_cursor", nullptr},
                    {"next_before", nullptr},
                    {"messages", latest ? messages : Json::array()}});
}

std::optional<Answer> agent_store_answer(const Recorded& r, std::string_view endpoint_path,
                                         std::size_t seeded) {
  // The raw target, so that an encoded "/" inside a segment stays inside it.
  std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
  if (!path.starts_with(endpoint_path)) return std::nullopt;
  const std::vector<std::string> s = split_path(path.substr(endpoint_path.size()));
  const bool get = r.method == "GET";
  const bool post = r.method == "POST";

  if (get && s == std::vector<std::string>{"usage"})
    return json(200, {{"period", "day"}, {"input_tokens", 0}, {"output_tokens", 0}});
  if (get && s == std::vector<std::string>{"threads"}) return json(200, {{"threads", Json::array()}});
  // The session is decoded only after the split, so "a%2Fb" stays one segment and comes back as
  // "a/b".
  if (get && s.size() == 3 && s[0] == "threads" && s[2] == "messages")
    return json(200, {{"session_id", base::percent_decode(s[1])}, {"messages", Json::array()}});
  if (post && s == std::vector<std::string>{"vault", "store"}) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("label") || !body["label"].is_string() ||
        !body.contains("value") || !body["value"].is_string()) {
      return json(400, {{"detail", "label and value required"}});
    }
    return json(200, {{"ok", true}, {"label", body["label"]}});
  }
  if (get && s == std::vector<std::string>{"timeline"}) {
    if (seeded > 0) return seeded_timeline(r, seeded);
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
    // seeded_search relies on this check for its q.
    if (!body.is_object() || !body.contains("q") || !body["q"].is_string())
      return json(400, {{"detail", "q required"}});
    if (seeded > 0) return seeded_search(body, seeded);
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
    // One counter serves all agents in the process, so tokens differ between agents and a test
    // cannot count on getting "apptok-1". It is atomic because servers may answer at the same
    // time.
    static std::atomic<int> minted{0};
    return json(200, {{"token", fmt::format("apptok-{}", ++minted)}, {"expires_at", 1900000000}});
  }
  // The empty fifth segment stands for the closing "/"; without it the path has four segments and
  // is not answered here.
  if (get && s.size() == 5 && s[0] == "apps" && s[2] == "t" && s[4].empty()) {
    Answer page = Answer::reply(200, "<!doctype html><title>app</title>");
    page.content_type = "text/html";
    return page;
  }
  return std::nullopt;
}

}  // namespace fakes
