/*
 * Keeps a list of window attachments in a JSON file and runs one background thread that offers
 * them again when a matching window is listed. Remembering loads the list, replaces the entry,
 * writes the file and then starts the thread. The worker takes nothing from that call's list: it
 * reads the file anew each round, so changes reach it through the file. A process-wide flag keeps
 * it to one worker, which ends itself once the file yields no entries.
 */
#include "attach/remembered.h"

#include <array>
#include <atomic>
#include <thread>

#include "attach/attachments.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/record.h"
#include "base/text.h"
#include "base/url.h"
#include "context/description.h"
#include "platform/paths.h"
#include "rt/rt.h"

// The writer only: `read_entry` keeps the rules files already on disk were accepted by.
template <>
struct base::record::Fields<attach::Remembered> {
  using T = attach::Remembered;
  static constexpr std::string_view NAME = "Remembered";
  // The order here is the key order in the file. It matches the positions `read_entry` expects in
  // its array form.
  static constexpr std::array LIST = {
      field<&T::agent_id>("agent_id"),
      field<&T::name>("name"),
      field<&T::cast_id>("cast_id"),
      field<&T::app>("app"),
      field<&T::application_id>("application_id"),
      field<&T::title_hash>("title_hash"),
      field<&T::saved_at>("saved_at"),
  };
};

namespace attach {
namespace {

constexpr std::size_t ATTACHMENTS_FILE_MAX_BYTES = 4 * 1024 * 1024;

// Set by `start_reattach_worker` and cleared by `worker_loop` when it finds no entries; whoever
// turns it from false to true owns the right to run the loop.
std::atomic<bool> worker_running{false};

bool read_text(const base::Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Takes whole numbers from zero up, whether the JSON value holds them as signed or unsigned; -1
// and 1.5 are refused.
bool read_saved_at(const base::Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return false;
}

// Accepts an object or a positional array. Absent members keep their defaults, but a member of the
// wrong type rejects the entry: ["a", "b"] gives agent_id "a" and name "b", with the other texts
// empty and saved_at 0.
std::optional<Remembered> read_entry(const base::Json& v) {
  Remembered r;
  std::array<std::string*, 6> texts = {&r.agent_id, &r.name,           &r.cast_id,
                                       &r.app,      &r.application_id, &r.title_hash};
  static constexpr std::array<std::string_view, 6> KEYS = {"agent_id", "name",           "cast_id",
                                                           "app",      "application_id", "title_hash"};
  if (v.is_array()) {
    // Positions 0 to 5 are texts and 6 is saved_at; a longer array is refused, so no value beyond
    // these is read.
    if (v.size() > 7) return std::nullopt;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i < 6 ? !read_text(v[i], *texts[i]) : !read_saved_at(v[i], r.saved_at)) return std::nullopt;
    }
    return r;
  }
  if (!v.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    if (auto it = v.find(std::string(KEYS[i])); it != v.end() && !read_text(*it, *texts[i]))
      return std::nullopt;
  }
  if (auto it = v.find("saved_at"); it != v.end() && !read_saved_at(*it, r.saved_at)) return std::nullopt;
  return r;
}

std::uint64_t unix_now_seconds() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

void worker_loop(shell::App& app, Attach& attach, const std::optional<std::filesystem::path>& path,
                 const ReattachDeps& deps) {
  // Lives as long as this worker, so a later worker starts with no retry pauses.
  ReattachAttempts attempts;
  for (;;) {
    // Sleeping comes first, so a newly started worker makes its first pass one interval later.
    deps.sleep(deps.interval);
    auto list = load_remembered_attachments(path, deps.unix_now());
    if (list.empty()) {
      if (deps.before_stop) deps.before_stop();
      worker_running.store(false);
      // A remember between the empty load and the clear saw the flag still set and started no
      // worker: look once more, and go on when entries arrived and no new worker has the flag.
      if (load_remembered_attachments(path, deps.unix_now()).empty()) return;
      // The exchange fails when a new worker has taken the flag in the meantime; this one then
      // ends, so two loops don't go on side by side.
      bool expected = false;
      if (!worker_running.compare_exchange_strong(expected, true)) return;
      continue;
    }
    auto windows = deps.host_windows();
    // A pass drops the attempts of windows missing from its rows, so running one on a failed or
    // stale listing could lose retry pauses that still count.
    if (!windows || windows->stale) continue;
    reattach_pass(app, attach, list, windows->windows, attempts, deps.monotonic());
  }
}

}  // namespace

std::string title_hash(std::string_view title) {
  std::u32string chars = base::decode_utf8(title);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && base::is_unicode_white_space(chars[begin])) ++begin;
  while (end > begin && base::is_unicode_white_space(chars[end - 1])) --end;
  // Cut in the bytes, not re-encoded: an invalid sequence inside the title hashes as it is.
  std::size_t lead = 0, trail = 0;
  // Turns the trimmed characters back into byte counts. Only white space is re-encoded here, so
  // the lengths match the title's own bytes: "  Notes" plus a newline has 8 bytes, lead 2 and
  // trail 1, which leaves the 5 bytes of "Notes".
  for (std::size_t i = 0; i < begin; ++i) {
    std::string one;
    base::append_utf8(one, chars[i]);
    lead += one.size();
  }
  for (std::size_t i = end; i < chars.size(); ++i) {
    std::string one;
    base::append_utf8(one, chars[i]);
    trail += one.size();
  }
  // A title of white space alone is counted wholly in `lead`, and its hash is that of the empty
  // text.
  std::string_view trimmed =
      lead + trail >= title.size() ? std::string_view() : title.substr(lead, title.size() - lead - trail);
  return base::hex_encode(base::sha256(trimmed).substr(0, 16));
}

std::vector<Remembered> read_remembered(std::string_view bytes) {
  auto doc = base::parse_json_no_duplicates(bytes);
  if (!doc || !doc->is_array()) return {};
  std::vector<Remembered> out;
  for (const auto& element : *doc) {
    auto entry = read_entry(element);
    // One malformed entry discards those already read as well.
    if (!entry) return {};
    out.push_back(std::move(*entry));
  }
  return out;
}

std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path,
                                                    std::uint64_t now_unix) {
  if (!path) return {};
  auto bytes = base::read_file_capped(*path, ATTACHMENTS_FILE_MAX_BYTES);
  if (!bytes || !*bytes) return {};
  // Guards the unsigned subtraction: a clock at 1000 gives cutoff 0 instead of wrapping to a huge
  // value. At 2592100 the cutoff is 100, so an entry saved at 100 stays and one saved at 99 goes.
  std::uint64_t cutoff = now_unix >= REMEMBERED_MAX_AGE ? now_unix - REMEMBERED_MAX_AGE : 0;
  std::vector<Remembered> kept;
  for (auto& r : read_remembered(**bytes)) {
    if (r.saved_at < cutoff || r.agent_id.empty()) continue;
    kept.push_back(std::move(r));
    // New entries are put in front, so stopping here lets the oldest ones fall off the end.
    if (kept.size() == REMEMBERED_LIMIT) break;
  }
  return kept;
}

std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path) {
  return load_remembered_attachments(path, unix_now_seconds());
}

std::string write_remembered(const std::vector<Remembered>& list) {
  // With `replace`, invalid UTF-8 in a text is written as the replacement character; the default
  // handler would throw.
  return base::record::write(list).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> attachments_path() {
  auto dir = platform::app_data_dir(context::IDENTIFIER);
  if (!dir) return std::nullopt;
  return *dir / ATTACHMENTS_FILE;
}

ReattachDeps::ReattachDeps()
    : unix_now(unix_now_seconds),
      monotonic(std::chrono::steady_clock::now),
      sleep([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }),
      host_windows([] { return desktop::host_windows(); }) {}

void remember_attachment(shell::App& app, Attach& attach, const std::optional<std::filesystem::path>& path,
                         std::string agent_id, std::string name, std::string cast_id, const WindowRow& window,
                         bool keep, const ReattachDeps& deps) {
  const std::uint64_t now = deps.unix_now();
  std::vector<Remembered> list = load_remembered_attachments(path, now);
  std::string hash = title_hash(window.title);
  // Name and cast id take no part in the match, so remembering the same window under a new name
  // replaces the old entry. This must run before the insertion below, which moves `agent_id` and
  // `hash` away.
  std::erase_if(list, [&](const Remembered& r) {
    return r.agent_id == agent_id && r.application_id == window.application_id && r.title_hash == hash;
  });
  // An entry without an application id could not match in `reattach_pass`, so none is stored. A
  // full list of 50 grows to 51 in the file here, and the next load cuts it back.
  if (keep && !window.application_id.empty()) {
    list.insert(list.begin(), Remembered{std::move(agent_id), std::move(name), std::move(cast_id), window.app,
                                         window.application_id, std::move(hash), now});
  }
  if (path) {
    // Written whole through a temporary file: a crash or a full disk keeps the previous list, and
    // the worker never reads half a file (which would read as empty and end it).
    (void)base::ensure_dir(path->parent_path());
    (void)base::write_file_atomic(*path, write_remembered(list));
  }
  // Comes after the write because the worker judges by the file whether there is anything to do.
  if (!list.empty()) start_reattach_worker(app, attach, path, deps);
}

void reattach_pass(shell::App& app, Attach& attach, const std::vector<Remembered>& list,
                   const std::vector<WindowRow>& rows, ReattachAttempts& attempts,
                   std::chrono::steady_clock::time_point now) {
  for (const Remembered& entry : list) {
    for (const WindowRow& row : rows) {
      if (row.vantor) continue;
      if (entry.application_id.empty() || entry.application_id != row.application_id) continue;
      if (title_hash(row.title) != entry.title_hash) continue;
      const std::string key = attachment_key(entry.agent_id, row.id);
      if (attach.followers.with([&](const auto& followers) { return followers.contains(key); })) continue;
      // The first sighting records `now` and goes straight on to the offer. A second entry for the
      // same agent and window in this pass then finds an age of 0 and is skipped.
      auto [at, inserted] = attempts.try_emplace({entry.agent_id, row.id}, now);
      if (!inserted) {
        // A clock that went back counts as no time passed.
        auto age = now > at->second ? std::chrono::duration_cast<std::chrono::seconds>(now - at->second)
                                    : std::chrono::seconds(0);
        // The age is cut to whole seconds, so 59.9 s counts as 59 and still waits; the next offer
        // comes on the first pass at least 60 s after the last.
        if (age <= REATTACH_RETRY) continue;
        at->second = now;
      }
      mark_attached(attach, key, row.id);
      nlohmann::ordered_json window;
      to_json(window, row);
      app.emit_to("main", REATTACH_EVENT,
                  nlohmann::json{{"agentId", entry.agent_id},
                                 {"name", entry.name},
                                 {"castId", entry.cast_id},
                                 {"window", nlohmann::json(window)}});
    }
  }
  // Keeps the map from growing with closed windows, and lets an id that is listed again be offered
  // without waiting.
  std::erase_if(attempts, [&](const auto& attempt) {
    return std::ranges::none_of(rows, [&](const WindowRow& row) { return row.id == attempt.first.second; });
  });
}

void start_reattach_worker(shell::App& app, Attach& attach, std::optional<std::filesystem::path> path,
                           ReattachDeps deps) {
  // Setting and testing the flag in one step lets just one of several simultaneous callers start a
  // thread. While a worker runs, the path and deps of further calls are ignored.
  if (worker_running.exchange(true)) return;
  // The thread owns its path and deps but holds `app` and `attach` by reference, so both must
  // outlive it.
  rt::spawn_thread("reattach", [&app, &attach, path = std::move(path), deps = std::move(deps)] {
    worker_loop(app, attach, path, deps);
  });
}

bool reattach_worker_running() { return worker_running.load(); }

void attachment_remember(shell::App& app, Attach& attach, const std::string& agent_id,
                         const std::string& name, const std::string& cast_id, const WindowRow& window,
                         bool keep) {
  remember_attachment(app, attach, attachments_path(), agent_id, name, cast_id, window, keep);
}

}  // namespace attach
