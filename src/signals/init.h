// The signals' start-up, the first setup step: version and files fixed, the saved spool loaded,
// the previous run's panic absorbed, the uploader started.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace signals {

struct SignalsStart {
  // The application data folder; none when it cannot be resolved.
  std::optional<std::filesystem::path> data_dir;
  // The application's package version.
  std::string_view package_version;
  // The application description as the sources hold it; only its "version" member is read.
  std::string_view description_text;
  // Starts the uploader task; called once, after the load and the absorption.
  std::function<void()> start_uploader;
};

// Never fails and reports nothing. Only the first call that has a data folder does anything.
void signals_init(const SignalsStart& start);

// The version signals carry: the package version when it is version text and differs from the
// description's own "version", "0.0.0-dev" otherwise.
std::string signal_version(std::string_view package_version, std::string_view description_text);

namespace detail {
// Forgets everything signals_init and earlier recording did, for tests of start-up; only while no
// other thread uses the signals.
void reset_for_testing();
}  // namespace detail

}  // namespace signals
