// The credential vault: the client's secrets as `StoredCreds` records in the credential store,
// with a replacement twin per name, a list of forgotten values and the migration of the legacy
// credentials.json. Its texts never carry a secret.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credential_store.h"

namespace account {

// One record under one entry name; every member optional.
struct StoredCreds {
  std::optional<std::string> bearer_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;  // also the PKCE verifier of a pending sign-in
  std::optional<std::uint64_t> issued_at;    // whole seconds since the Unix epoch

  bool operator==(const StoredCreds&) const = default;
};

// Compact JSON, members in declaration order, absent members left out ("{}" for none). Fails
// only for text members that are not UTF-8.
base::Result<std::string> stored_creds_json(const StoredCreds& record);
// Missing and null members are absent, unknown members ignored; a repeated member, a wrong type
// or trailing text fails with the JSON reader's message.
base::Result<StoredCreds> parse_stored_creds(std::string_view text);

inline constexpr char FORGOTTEN_FILE[] = "forgotten-credentials.json";
inline constexpr char LEGACY_FILE[] = "credentials.json";

// The twin "{name}#replacement", written when the store refuses to overwrite `name`.
std::string replacement_name(std::string_view name);
// The forgotten digest of a stored value: lower-case hex SHA-256 of "{name}\n{value}".
std::string vault_digest(std::string_view name, std::string_view value);

class CredentialVault {
 public:
  // `service` is the application identifier; `dir` holds the vault's two files.
  CredentialVault(std::shared_ptr<platform::CredentialStore> store, std::string service,
                  std::filesystem::path dir);

  // The record under `name`, or none. The twin comes first, then the entry, then the legacy file
  // (migrated into the store on the way); forgotten values count as absent.
  base::Result<std::optional<StoredCreds>> load_credentials(std::string_view name) const;
  base::Result<> save_credentials(std::string_view name, const StoredCreds& record) const;
  // Removes the twin, the entry and the legacy record; deleting what is not there succeeds.
  base::Result<> delete_credentials(std::string_view name) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  base::Result<> open_entry(std::string_view name) const;
  base::Result<std::optional<std::string>> read_entry(std::string_view name) const;
  base::Result<> forget_entry(std::string_view name) const;
  base::Result<> unforget(std::string_view name, std::string_view text) const;

  std::shared_ptr<platform::CredentialStore> store_;
  std::string service_;
  std::filesystem::path dir_;
};

// Whether the calling thread holds the process-wide vault lock. The vault never calls the store
// while holding it; a store wrapper in tests asserts exactly that.
bool vault_lock_held_by_this_thread();

// How other subsystems recognise the signed-in session without keeping its token.
struct SessionFingerprint {
  std::string base_url;                         // trailing "/" removed
  std::array<std::uint8_t, 32> token_digest{};  // SHA-256 of the token

  bool operator==(const SessionFingerprint&) const = default;
};

SessionFingerprint session_fingerprint(std::string_view base_url, std::string_view token);

}  // namespace account
