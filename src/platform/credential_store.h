// The operating system's credential store: secrets kept by (service, account).
//
// Three stores: the Secret Service (the default), a folder of private files (only when
// VANTOR_CREDENTIAL_STORE=file), and an in-memory store for tests (memory_credential_store.h).
// Failure descriptions never contain the secret.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// The environment variable that chooses the store.
inline constexpr char CREDENTIAL_STORE_VARIABLE[] = "VANTOR_CREDENTIAL_STORE";

// A failed read or delete. `not_found` marks the no-entry failure: nothing is stored under the
// name, which callers treat as an answer, not as a fault.
struct StoreError {
  bool not_found = false;
  std::string description;
};

template <class T = void>
using StoreResult = std::expected<T, StoreError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Whether the store can address (service, account) at all: a name it cannot hold or a store
  // that cannot be reached fails here, before anything is read or written.
  virtual base::Result<> open(std::string_view service, std::string_view account) = 0;
  virtual StoreResult<std::string> get(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual base::Result<> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  virtual StoreResult<> remove(std::string_view service, std::string_view account) = 0;

  // "secret-service", "file" or "memory"; for diagnostics and platform facts.
  virtual std::string_view kind() const = 0;
};

// The Secret Service through libsecret. Calls block; they are usable on the event-loop thread,
// before and inside the GTK loop.
std::shared_ptr<CredentialStore> make_secret_service_store();

// One private folder (0700) of private files (0600), one file per entry, replaced atomically. A
// symbolic link in place of the folder or of an entry's file is refused.
std::shared_ptr<CredentialStore> make_file_store(std::filesystem::path folder);

// A store whose every operation fails with `reason`; stands in where no store can be used.
std::shared_ptr<CredentialStore> make_unusable_store(std::string reason);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The store the environment asks for: the Secret Service unless VANTOR_CREDENTIAL_STORE is
// "file", which selects the file store in $XDG_DATA_HOME/<identifier>/credential-store. Any
// other value, or a file store with no place to live, gives a store that fails with a text
// saying why. There is no fallback from one store to another.
std::shared_ptr<CredentialStore> credential_store_from_environment(std::string_view identifier,
                                                                   const EnvLookup& env = process_env);

// Where the file store keeps its files for `identifier`, or why there is no such place.
base::Result<std::filesystem::path> file_store_folder(std::string_view identifier, const EnvLookup& env);

}  // namespace platform
