/*
 * Brings the diagnostic signals up in a data folder and picks the version they carry. The
 * configuration is set first, and a refusal there ends the call before any file is read. The saved
 * spool is then merged into the live one, the panic record is taken in, and the uploader starts
 * last. A saved file that cannot be read or parsed is skipped silently.
 */
#include "signals/init.h"

#include "base/fs.h"
#include "base/json.h"
#include "signals/constants.h"
#include "signals/panic.h"
#include "signals/records.h"
#include "signals/sanitize.h"
#include "signals/spool.h"

namespace signals {
namespace {

// Far above what 200 bounded groups can take; a larger file is not ours to load.
constexpr std::size_t SPOOL_FILE_MAX_BYTES = 16 * 1024 * 1024;

void load_saved_spool(const std::filesystem::path& path) {
  auto bytes = base::read_file_capped(path, SPOOL_FILE_MAX_BYTES);
  if (!bytes || !*bytes) return;
  auto saved = read_spool(**bytes);
  if (!saved) return;
  SpoolGuard spool;
  for (Signal& g : saved->groups) {
    if (auto clean = sanitize_signal(std::move(g))) merge_into_spool(*spool, std::move(*clean));
  }
  for (const auto& [component, count] : saved->overflow) {
    std::uint64_t& have = spool->overflow[component];
    // The test before the addition keeps the sum from wrapping; the cap then applies, so 999,990
    // plus 50 is stored as 1,000,000.
    std::uint64_t sum = have > UINT64_MAX - count ? UINT64_MAX : have + count;
    have = std::min(sum, SIGNAL_COUNT_CAP);
  }
}

}  // namespace

std::string signal_version(std::string_view package_version, std::string_view description_text) {
  std::optional<std::string> described;
  if (auto doc = base::parse_json(description_text); doc && doc->is_object()) {
    auto it = doc->find("version");
    if (it != doc->end() && it->is_string()) described = it->get<std::string>();
  }
  // With package version "1.4.0", a description that also says "1.4.0" gives the dev version; an
  // unreadable one, or one without a version, gives "1.4.0".
  if (is_version_text(package_version) && package_version != described) return std::string(package_version);
  return std::string(DEV_VERSION);
}

void signals_init(const SignalsStart& start) {
  if (!start.data_dir) return;
  const std::filesystem::path& dir = *start.data_dir;
  SignalsConfig config{signal_version(start.package_version, start.description_text),
                       std::string(SIGNAL_PLATFORM), dir / SPOOL_FILE_NAME};
  // Copied now because the configuration is moved away on the next line.
  std::filesystem::path spool_path = config.spool_path;
  if (!set_signals_config(std::move(config))) return;
  set_panic_record_path(dir / PANIC_FILE_NAME);
  load_saved_spool(spool_path);
  if (const auto* panic_path = panic_record_path()) absorb_panic_record(*panic_path);
  if (start.start_uploader) start.start_uploader();
}

namespace detail {

void reset_for_testing() {
  reset_spool_for_testing();
  reset_panic_path_for_testing();
}

}  // namespace detail

}  // namespace signals
