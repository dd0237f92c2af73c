// The signed environment manifest: it binds one run of the client to one installation of the
// service. Read and verified once at start-up; the outcome is published in ACTIVE_ENVIRONMENT.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"

namespace environment {

using base::Json;
using base::Result;

inline constexpr std::string_view ENVIRONMENT_SCHEMA = "vantor.environment/v1";
inline constexpr std::string_view TRUST_STORE_SCHEMA = "vantor.environment-trust/v1";

inline constexpr std::string_view MANIFEST_VAR = "VANTOR_ENVIRONMENT_MANIFEST";
inline constexpr std::string_view TRUST_VAR = "VANTOR_ENVIRONMENT_TRUST";
inline constexpr std::string_view DEVELOPMENT_SESSION_VAR = "VANTOR_DEVELOPMENT_SESSION";

// Four lower-case letters and "_", shared with the service's session tokens; set at build time
// (CMake cache value VANTOR_SESSION_TOKEN_PREFIX).
extern const std::string_view SESSION_TOKEN_PREFIX;

// Files larger than this are refused rather than read.
inline constexpr std::size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

struct Endpoints {
  std::string global;
  std::string cell;
  std::string edge;
  std::string gateway;
};

struct Manifest {
  std::string schema_version;
  std::string environment_id;
  std::string environment_class;
  std::uint64_t generation = 0;
  std::string created_at;
  std::string expires_at;
  std::string topology;
  Endpoints endpoints;
  Json runtime;
  Json fixtures;
  std::optional<Json> source;  // none when absent or null
  std::string signer_key_id;
  std::string signature;
};

struct TrustStore {
  std::string schema_version;
  std::map<std::string, std::string> keys;  // key id -> key text
};

// The verified environment. There is deliberately no formatter: the token must never be printed.
struct ActiveEnvironment {
  std::string environment_id;
  std::string environment_class;
  std::string global;
  std::optional<std::string> development_session;
  std::uint64_t generation = 0;

  bool operator==(const ActiveEnvironment&) const = default;
};

// A one-time cell: unset, then either empty or holding one environment for the rest of the run.
// Readers on any thread see unset or the complete value, without a lock.
class EnvironmentCell {
 public:
  constexpr EnvironmentCell() = default;
  EnvironmentCell(const EnvironmentCell&) = delete;
  EnvironmentCell& operator=(const EnvironmentCell&) = delete;

  // False, and the first value stays, when the cell was set before.
  bool set(std::optional<ActiveEnvironment> value);
  // The environment; nullptr both when empty and when still unset.
  const ActiveEnvironment* get() const;
  bool is_set() const;

 private:
  enum : int { UNSET, WRITING, SET };
  std::atomic<int> state_{UNSET};
  std::optional<ActiveEnvironment> value_;
};

// Written only by load_environment; read by the coordinator base resolution.
extern constinit EnvironmentCell ACTIVE_ENVIRONMENT;

// What load_environment takes from the process. Tests and the fuzzer supply their own.
struct Process {
  // The raw bytes of a variable, or nullopt when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> get_var;
  std::function<void(std::string_view name)> unset_var;
  // The whole file, or the system's error text.
  std::function<Result<std::string>(const std::string& path)> read_file;
  std::function<std::chrono::system_clock::time_point()> now;
};

// getenv/unsetenv, the file system and the system clock. The variable functions are not
// thread-safe: use them only while start-up is single-threaded.
Process system_process();

// Reads the variables and both files, verifies the manifest, takes the development session and
// publishes the outcome in `cell`. Answers the environment held in the cell, nullptr when none
// is configured, or the error text; on an error nothing is published.
Result<const ActiveEnvironment*> load_environment(const Process& process = system_process(),
                                                  EnvironmentCell& cell = ACTIVE_ENVIRONMENT);

// "Vantor environment: {id} class={class} generation={n} global={global}"; never the token.
std::string environment_line(const ActiveEnvironment& env);
// Writes environment_line to standard error.
void log_environment(const ActiveEnvironment& env);

// The pieces of the verification, each with the error texts load_environment reports.

// One JSON value; a leading byte-order mark is refused and "-0" is held as a floating-point value.
Result<Json> parse_manifest_json(std::string_view text);
// Object form or the 13-item array form; members not in the record are refused.
Result<Manifest> read_manifest(const Json& value);
// Object form or the 2-item array form; a repeated top-level member is refused.
Result<TrustStore> parse_trust_store(std::string_view text);

// The endpoint text without its trailing "/" characters, or the error text.
Result<std::string> check_environment_endpoint(std::string_view endpoint, std::string_view environment_class,
                                               std::string_view label);
// 10/8, 127/8, 172.16/12, 192.168/16, ::1 and fc00::/7; false for anything that is no address.
bool is_private_address(const base::Host& address);

Result<std::string> decode_environment_key(std::string_view text);        // 32 bytes
Result<std::string> decode_environment_signature(std::string_view text);  // 64 bytes

// Fails at the first number, in canonical order, that is no integer or has |n| >= 2^53.
Result<> check_manifest_numbers(const Json& value);
// The signed bytes: the object without its top-level "signature", compact, keys in byte order.
Result<std::string> canonical_manifest_json(const Json& value);

}  // namespace environment
