/*
 * Builds and checks the URLs for an agent's file pages, scheduled tasks and model proposals; no
 * request is sent from here. The file query extends the agent's own base and encodes its values as
 * form pairs, whereas the other two append path segments to a coordinator base. A refused value
 * returns a short error text instead of a URL.
 */
#include "agents/agent_urls.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/form.h"
#include "base/text.h"
#include "base/url.h"
#include "base/url_segments.h"
#include "coordinator/urls.h"

namespace agents {

namespace {

constexpr std::array<std::string_view, 4> FILE_KINDS = {"image", "media", "other", "document"};
constexpr std::array<std::string_view, 3> FILE_SORTS = {"name", "size", "oldest"};
// This and the next constant stand for the defaults: they are accepted but left out of the query,
// hence their absence from the tables above.
constexpr std::string_view ALL_KINDS = "all";
constexpr std::string_view NEWEST_FIRST = "newest";
// The four bytes of the prefix plus 24 hex digits.
constexpr std::size_t PROPOSAL_ID_BYTES = 28;
constexpr std::string_view PROPOSAL_PREFIX = "mpr_";

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The first `max` Unicode scalar values; an invalid sequence counts as one U+FFFD.
std::string first_chars(std::string_view text, std::size_t max) {
  // Decoding first makes the cut fall between characters, never inside one: "né" cut to 2 keeps
  // all three bytes.
  const std::u32string chars = base::decode_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < chars.size() && i < max; ++i) base::append_utf8(out, chars[i]);
  return out;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

base::Result<std::string> agent_files_query(std::string_view base, const std::optional<std::string>& q,
                                            const std::optional<std::string>& kind,
                                            const std::optional<std::string>& sort,
                                            std::optional<std::uint32_t> limit,
                                            const std::optional<std::string>& cursor) {
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = base::Url::parse(fmt::format("{}/files", base));
  if (!url) return base::failf("files url: {}", url.error().message);

  base::FormPairs pairs;
  if (q) {
    const std::string_view trimmed = base::trim_unicode_white_space(*q);
    // Trimmed before the cut, so outer spaces do not use up the character limit; a text of spaces
    // alone is left out.
    if (!trimmed.empty()) pairs.emplace_back("q", first_chars(trimmed, FILES_QUERY_MAX_CHARS));
  }
  // An empty kind is not the same as none: it matches no entry and fails. The sort below works
  // alike.
  if (kind && *kind != ALL_KINDS) {
    if (!is_one_of(FILE_KINDS, *kind)) return base::fail("invalid kind");
    pairs.emplace_back("kind", *kind);
  }
  if (sort && *sort != NEWEST_FIRST) {
    if (!is_one_of(FILE_SORTS, *sort)) return base::fail("invalid sort");
    pairs.emplace_back("sort", *sort);
  }
  // A limit out of range is pulled in, not refused: 0 becomes 1. The parameter is sent even when
  // the caller gave none.
  const std::uint32_t page =
      std::clamp(limit.value_or(FILES_DEFAULT_LIMIT), std::uint32_t{1}, FILES_MAX_LIMIT);
  pairs.emplace_back("limit", std::to_string(page));
  if (cursor && !cursor->empty()) {
    // Refused rather than shortened, since a cut cursor would be a different cursor.
    if (cursor->size() > FILES_CURSOR_MAX_BYTES) return base::fail("invalid cursor");
    pairs.emplace_back("cursor", *cursor);
  }

  // The serialiser's output holds only characters that the query set leaves alone.
  std::string query = url->query().value_or("");
  if (!query.empty()) query += '&';
  query += base::form_query(pairs);
  url->set_search(query);
  return url->href();
}

base::Result<std::string> scheduled_task_url(std::string_view base, std::string_view agent_name,
                                             std::optional<std::int64_t> task_id, bool cancel) {
  // A URL treats these as steps in the path, not as names: "fleet/agents/../introspect" would
  // resolve to "fleet/introspect".
  if (agent_name == "." || agent_name == "..") return base::fail(std::string(INVALID_AGENT_NAME));
  std::vector<std::string_view> segments = {"fleet", "agents", agent_name, "introspect", "scheduled-tasks"};
  // `segments` holds views, so the digits need a string that outlives the builder call below. Task
  // 7 with `cancel` ends in "scheduled-tasks/7/cancel".
  const std::string task = task_id ? std::to_string(*task_id) : std::string();
  if (task_id) segments.push_back(task);
  if (cancel) segments.push_back("cancel");
  auto url = base::url_with_segments(base, segments, base::TrailingSlash::Drop, "coordinator URL",
                                     "coordinator URL cannot hold path segments");
  if (!url) return std::unexpected(url.error());
  return url->href();
}

// The size test comes first and keeps the offset past the prefix within the text. "mpr_" with 24
// digits passes; with 23 it is 27 bytes long and fails, as do upper-case digits.
bool is_proposal_id(std::string_view id) {
  return id.size() == PROPOSAL_ID_BYTES && id.starts_with(PROPOSAL_PREFIX) &&
         std::all_of(id.begin() + PROPOSAL_PREFIX.size(), id.end(), is_lower_hex);
}

base::Result<std::string> model_proposal_url(std::string_view base, std::string_view proposal_id,
                                             const std::optional<std::string>& action) {
  // Checked before the base is used, so a bad id is reported even when the base is bad too.
  if (!is_proposal_id(proposal_id)) return base::fail(std::string(INVALID_PROPOSAL));
  std::vector<std::string_view> segments = {"me", "model-proposals", proposal_id};
  if (action) segments.emplace_back(*action);
  auto url = TRY(coordinator::coordinator_url_with_segments(base, segments));
  return url.href();
}

}  // namespace agents
