#include "account/account_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "account/base_url.h"
#include "account/reset.h"
#include "account/session_store.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"

namespace account {

std::mutex SETTINGS_LOCK;

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> MEMBERS = {"baseUrl", "email", "name", "cellRoute"};

// A parse keeps only the last value of a repeated member, so a file naming one of the four twice
// is refused before it is read.
bool names_a_member_twice(std::string_view text) {
  return base::top_level_repeated_key(text,
                                      [](std::string_view key) {
                                        return std::find(MEMBERS.begin(), MEMBERS.end(), key) !=
                                               MEMBERS.end();
                                      })
      .has_value();
}

// A string, or null for absent; anything else refuses the file.
base::Result<std::optional<std::string>> optional_text(const base::Json& v) {
  if (v.is_null()) return std::nullopt;
  return TRY(base::as_text(v));
}

// A route that does not read is no route; the rest of the file stands.
std::optional<CachedCellRoute> lenient_route(const base::Json& v) {
  if (v.is_null()) return std::nullopt;
  auto route = cached_cell_route_from_json(v);
  if (!route) return std::nullopt;
  return std::move(*route);
}

base::Result<void> read_member(CoordinatorSettings& out, std::size_t index, const base::Json& v) {
  switch (index) {
    case 0:
      out.baseUrl = TRY(base::as_text(v));
      return {};
    case 1:
      out.email = TRY(optional_text(v));
      return {};
    case 2:
      out.name = TRY(optional_text(v));
      return {};
    default:
      out.cellRoute = lenient_route(v);
      return {};
  }
}

base::Result<CoordinatorSettings> settings_of(const base::Json& value) {
  CoordinatorSettings out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      auto member = value.find(MEMBERS[i]);
      if (member != value.end()) TRY(read_member(out, i, *member));
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > MEMBERS.size()) return base::fail("too many elements");
    for (std::size_t i = 0; i < value.size(); ++i) TRY(read_member(out, i, value[i]));
    return out;
  }
  return base::fail("not an object");
}

// base's file texts name the operation and the path; callers of the account file get the
// system's own text, as the other account files report it.
base::Error system_text(const base::Error& error) {
  if (!error.is(base::ErrorKind::System)) return error;
  return base::Error(std::strerror(error.system_errno), base::ErrorKind::System, 0, error.system_errno);
}

// Removing a file that is not there is success.
base::Result<> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::fail(ec.message());
  return {};
}

}  // namespace

std::optional<CoordinatorSettings> read_coordinator_settings(std::string_view text) {
  // The parser would skip a byte-order mark; the file form has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (names_a_member_twice(text)) return std::nullopt;
  auto value = base::parse_json(text);
  if (!value) return std::nullopt;
  auto settings = settings_of(*value);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

base::Result<std::string> coordinator_settings_json(const CoordinatorSettings& settings) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["baseUrl"] = settings.baseUrl;
  j["email"] = base::or_null(settings.email);
  if (settings.name) j["name"] = *settings.name;
  j["cellRoute"] =
      settings.cellRoute ? serialize_cached_cell_route(*settings.cellRoute) : nlohmann::ordered_json(nullptr);
  try {
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return base::fail(e.what());
  }
}

std::optional<CoordinatorSettings> load_coordinator_settings(const fs::path& dir) {
  auto bytes = base::read_file_capped(dir / COORDINATOR_FILE, SIZE_MAX);
  if (!bytes || !*bytes) return std::nullopt;
  return read_coordinator_settings(**bytes);
}

base::Result<> save_coordinator_settings(const fs::path& dir, const CoordinatorSettings& settings) {
  // No system call fails for an empty folder, so its text is given here.
  if (dir.empty()) return base::fail("empty path");
  if (auto made = base::ensure_dir(dir); !made) return std::unexpected(system_text(made.error()));
  std::string bytes = TRY(coordinator_settings_json(settings));
  if (auto written = base::write_file_atomic(dir / COORDINATOR_FILE, bytes, ".tmp"); !written) {
    return std::unexpected(system_text(written.error()));
  }
  return {};
}

base::Result<> store_coordinator_settings(const fs::path& dir, const CoordinatorSettings& settings) {
  std::lock_guard lock(SETTINGS_LOCK);
  return save_coordinator_settings(dir, settings);
}

base::Result<bool> update_account_profile(const CredentialVault& vault, const fs::path& dir,
                                          const std::optional<std::string>& expected_email,
                                          std::string_view base, std::string_view token,
                                          std::string_view display_name) {
  std::lock_guard lock(SETTINGS_LOCK);
  auto settings = load_coordinator_settings(dir);
  if (!settings || settings->email != expected_email) return false;
  auto stored = load_session(vault, base);
  if (!stored || *stored != token) return false;
  settings->name = std::string(display_name);
  TRY(save_coordinator_settings(dir, *settings));
  return true;
}

base::Result<> rewrite_settings_base(const fs::path& dir, const CoordinatorSettings& fallback) {
  std::lock_guard lock(SETTINGS_LOCK);
  CoordinatorSettings settings = load_coordinator_settings(dir).value_or(fallback);
  settings.baseUrl = std::string(DEFAULT_COORDINATOR_BASE);
  return save_coordinator_settings(dir, settings);
}

base::Result<> clear_account_files(const fs::path& dir) {
  TRY(clear_account_data(dir));
  std::lock_guard lock(SETTINGS_LOCK);
  return remove_file(dir / COORDINATOR_FILE);
}

}  // namespace account
