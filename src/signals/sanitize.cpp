/*
 * Filters a signal field by field before it enters the spool. sanitize_signal refuses the whole
 * signal only for a bad code; a bad time is repaired, a bad optional field is cleared, and bad
 * frames and attributes are left out. Its helpers are pure checks over bytes or JSON values, built
 * from small character predicates passed to sized. The only outside input is the wall clock, which
 * stands in for unusable times.
 */
#include "signals/sanitize.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "signals/constants.h"

namespace signals {
namespace {

// Explicit ASCII ranges keep the result free of the locale, and a byte of a multi-byte UTF-8
// character fails every predicate here.
bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool alnum(char c) { return lower_alnum(c) || (c >= 'A' && c <= 'Z'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool lower_word(char c) { return lower_alnum(c) || c == '_'; }
bool path_word(char c) { return alnum(c) || c == '_' || c == '-'; }
bool identifier(char c) { return alnum(c) || c == '_'; }
bool symbol(char c) { return alnum(c) || c == '$' || c == '.' || c == '<' || c == '>' || c == '_'; }
bool version_char(char c) { return alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }
bool platform_char(char c) { return lower_alnum(c) || c == '_' || c == '-'; }
bool model_char(char c) {
  return alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
}

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

template <class Pred>
bool sized(std::string_view s, std::size_t min, std::size_t max, Pred pred) {
  return s.size() >= min && s.size() <= max && all_of(s, pred);
}

// The C++ extensions are ours too: every native frame of this build has one.
constexpr std::array<std::string_view, 11> SOURCE_EXTENSIONS = {"rs",    "ts",  "tsx", "js", "py", "mm",
                                                                "swift", "cpp", "cc",  "h",  "hpp"};

// Splits the code at its dots and checks each piece. "client.ui.load_failed" gives three pieces
// and passes; "client." and "client.ui..x" each give an empty piece and are refused. Two to six
// pieces are accepted, counting "client" itself.
bool valid_code(std::string_view code) {
  if (code.size() < 7 || code.size() > 96 || !code.starts_with("client.")) return false;
  std::size_t pieces = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = code.find('.', start);
    std::string_view piece =
        code.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty() || !all_of(piece, lower_word)) return false;
    if (pieces == 0 && !(piece[0] >= 'a' && piece[0] <= 'z')) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return pieces >= 2 && pieces <= 6;
}

bool valid_error_class(std::string_view s) {
  // The minimum length of 1 is tested first, so s[0] is never read from an empty text.
  return sized(s, 1, 80, identifier) && (letter(s[0]) || s[0] == '_');
}

bool valid_function(std::string_view s) {
  // A dot may stand inside a name but not start it, and "<" may start it, so "<anonymous>" passes
  // and ".run" does not.
  return sized(s, 1, 80, symbol) && (letter(s[0]) || s[0] == '$' || s[0] == '<' || s[0] == '_');
}

// A short lower-case word: a letter first, then letters, digits and underscores.
bool lower_token(const Json& v, std::size_t max) {
  // get_ref throws when the stored type differs, so the type is tested first.
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return sized(s, 1, max, lower_word) && s[0] >= 'a' && s[0] <= 'z';
}

bool integer_in(const Json& v, std::int64_t min, std::int64_t max) {
  // Unsigned values take their own branch because is_number_integer is true for them too, and one
  // above INT64_MAX would turn negative when read as int64. A minimum of zero or less is met by
  // any unsigned value; casting -1024 to unsigned would make a huge bound and refuse 5. A float
  // such as 3.0 reaches the final false.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return max >= 0 && u <= static_cast<std::uint64_t>(max) &&
           (min <= 0 || u >= static_cast<std::uint64_t>(min));
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= min && i <= max;
  }
  return false;
}

// Works as an allow list: a key not named here falls through to false, whatever its value. A new
// attribute needs a branch here or sanitize_signal drops it.
bool attribute_allowed(std::string_view key, const Json& v) {
  if (key == "stage" || key == "phase" || key == "state" || key == "reason" || key == "signal" ||
      key == "framework") {
    return lower_token(v, 48);
  }
  if (key == "model" || key == "provider") {
    return v.is_string() && sized(v.get_ref<const std::string&>(), 1, 160, model_char);
  }
  if (key == "attempt" || key == "consecutive_failures") return integer_in(v, 0, 1'000'000);
  if (key == "exit_code") return integer_in(v, -1024, 1024);
  if (key == "http_status") return integer_in(v, 0, 999);
  if (key == "duration_ms") {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    // NaN and the infinities are refused first. The upper bound in milliseconds is seven days.
    return std::isfinite(d) && !(d < 0) && d <= 604'800'000.0;
  }
  if (key == "retryable") return v.is_boolean();
  return false;
}

bool usable_time(double t) { return std::isfinite(t) && !(t < 0); }

}  // namespace

bool is_version_text(std::string_view text) { return sized(text, 1, 64, version_char); }
bool is_platform_text(std::string_view text) { return sized(text, 1, 32, platform_char); }

double now_unix_seconds() {
  // Zero-initialised, so a failing clock_gettime yields 0 rather than an indeterminate time.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes a known root off the front, then checks each folder, the file stem and the extension of
// what remains.
bool is_reportable_path(std::string_view path) {
  if (path.size() > SOURCE_PATH_MAX) return false;
  std::string_view rest;
  if (path.size() >= CORE_SOURCE_DIR.size() && path.starts_with(CORE_SOURCE_DIR)) {
    rest = path.substr(CORE_SOURCE_DIR.size());
  } else if (path.starts_with("src/")) {
    rest = path.substr(4);
  } else if (path.starts_with("assets/")) {
    rest = path.substr(7);
  } else {
    return false;
  }
  std::size_t slash;
  // Folder names may hold no dot, so "src/../x.ts" fails at "..", and "src//x.ts" fails at the
  // empty name.
  while ((slash = rest.find('/')) != std::string_view::npos) {
    std::string_view dir = rest.substr(0, slash);
    if (dir.empty() || !all_of(dir, path_word)) return false;
    rest.remove_prefix(slash + 1);
  }
  // The split is at the last dot and the stem may hold no other: "src/app.ts" passes,
  // "src/app.test.ts" fails on the stem "app.test". The extension is compared case by case, so
  // "TS" is refused.
  std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view stem = rest.substr(0, dot);
  std::string_view ext = rest.substr(dot + 1);
  if (stem.empty() || !all_of(stem, path_word)) return false;
  return std::find(SOURCE_EXTENSIONS.begin(), SOURCE_EXTENSIONS.end(), ext) != SOURCE_EXTENSIONS.end();
}

// A bad path or a line above the limit loses the whole frame, while a bad function name loses only
// the name, as the place in the source is still useful.
std::optional<Frame> sanitize_frame(const Frame& frame) {
  if (!is_reportable_path(frame.file) || frame.line > FRAME_LINE_MAX) return std::nullopt;
  Frame out{frame.file, frame.line, std::nullopt};
  if (frame.function && valid_function(*frame.function)) out.function = frame.function;
  return out;
}

std::optional<Signal> sanitize_signal(Signal s) {
  if (!valid_code(s.code)) return std::nullopt;
  const double now = now_unix_seconds();

  // The order matters: last_ts falls back on first_ts, so first_ts must be repaired before it.
  // With first_ts NaN, last_ts 50 and now 100, first_ts becomes 100 and the swap then gives 50 to
  // 100. Afterwards first_ts <= last_ts holds.
  if (!usable_time(s.first_ts)) s.first_ts = now;
  if (!usable_time(s.last_ts)) s.last_ts = s.first_ts;
  if (s.first_ts > s.last_ts) std::swap(s.first_ts, s.last_ts);

  if (s.error_class && !valid_error_class(*s.error_class)) s.error_class.reset();

  std::vector<Frame> frames;
  for (const Frame& f : s.frames) {
    // The limit counts kept frames, so refused ones use up no room and later good ones can still
    // get in.
    if (frames.size() == SIGNAL_MAX_FRAMES) break;
    if (auto kept = sanitize_frame(f)) frames.push_back(std::move(*kept));
  }
  s.frames = std::move(frames);

  std::map<std::string, Json> attrs;
  for (auto& [key, value] : s.attrs) {
    if (attrs.size() == SIGNAL_MAX_ATTRS) break;
    // The value is moved only after it has passed; the old container is replaced as a whole below.
    if (attribute_allowed(key, value)) attrs.emplace(key, std::move(value));
  }
  s.attrs = std::move(attrs);

  if (s.version && !is_version_text(*s.version)) s.version.reset();
  if (s.platform && !is_platform_text(*s.platform)) s.platform.reset();
  // Leaves the count between 1 and SIGNAL_COUNT_CAP, so a signal that reports zero still counts as
  // one occurrence.
  if (s.count == 0) s.count = 1;
  if (s.count > SIGNAL_COUNT_CAP) s.count = SIGNAL_COUNT_CAP;
  return s;
}

}  // namespace signals
