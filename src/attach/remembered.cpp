#include "attach/remembered.h"

#include <array>
#include <atomic>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "rt/rt.h"

namespace attach {
namespace {

constexpr std::size_t ATTACHMENTS_FILE_MAX_BYTES = 4 * 1024 * 1024;

std::atomic<bool> worker_running{false};

bool read_text(const base::Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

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

std::optional<Remembered> read_entry(const base::Json& v) {
  Remembered r;
  std::array<std::string*, 6> texts = {&r.agent_id, &r.name,           &r.cast_id,
                                       &r.app,      &r.application_id, &r.title_hash};
  static constexpr std::array<std::string_view, 6> KEYS = {"agent_id", "name",           "cast_id",
                                                           "app",      "application_id", "title_hash"};
  if (v.is_array()) {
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

std::uint64_t unix_now() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

}  // namespace

std::string title_hash(std::string_view title) {
  std::u32string chars = base::decode_utf8(title);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && base::is_unicode_white_space(chars[begin])) ++begin;
  while (end > begin && base::is_unicode_white_space(chars[end - 1])) --end;
  // Cut in the bytes, not re-encoded: an invalid sequence inside the title hashes as it is.
  std::size_t lead = 0, trail = 0;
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
  std::uint64_t cutoff = now_unix >= REMEMBERED_MAX_AGE ? now_unix - REMEMBERED_MAX_AGE : 0;
  std::vector<Remembered> kept;
  for (auto& r : read_remembered(**bytes)) {
    if (r.saved_at < cutoff || r.agent_id.empty()) continue;
    kept.push_back(std::move(r));
    if (kept.size() == REMEMBERED_LIMIT) break;
  }
  return kept;
}

std::vector<Remembered> load_remembered_attachments(const std::optional<std::filesystem::path>& path) {
  return load_remembered_attachments(path, unix_now());
}

void start_reattach_worker(std::optional<std::filesystem::path> path, HostWindowsProbe host_windows) {
  if (worker_running.exchange(true)) return;
  rt::spawn_thread("reattach", [path = std::move(path), host_windows = std::move(host_windows)] {
    for (;;) {
      std::this_thread::sleep_for(REATTACH_INTERVAL);
      if (load_remembered_attachments(path).empty()) {
        worker_running.store(false);
        return;
      }
      auto windows = host_windows ? host_windows() : std::nullopt;
      if (!windows) continue;
      // Matching the Host's windows against the entries comes with the Host client.
    }
  });
}

}  // namespace attach
