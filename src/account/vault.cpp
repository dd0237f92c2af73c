/*
 * Keeps credential records as JSON text in the platform's credential store, with two files beside
 * it. One lists digests of entries the store would not delete, which reads then treat as absent.
 * The other holds legacy records, which move into the store when they are first loaded. A save
 * refused under the plain name goes to a replacement name, and loads try that name first.
 * vault_mutex guards the file work only and is let go before any store call.
 */
#include "account/vault.h"

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/record.h"

// The writer only: `record_from` keeps the rules stored records were accepted by.
template <>
struct base::record::Fields<account::StoredCreds> {
  using T = account::StoredCreds;
  static constexpr std::string_view NAME = "StoredCreds";
  static constexpr std::array LIST = {
      field<&T::bearer_token>("bearer_token").omitted_when_empty(),
      field<&T::client_id>("client_id").omitted_when_empty(),
      field<&T::client_secret>("client_secret").omitted_when_empty(),
      field<&T::issued_at>("issued_at").omitted_when_empty(),
  };
};

namespace account {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Both files are small; a file beyond this is not one we wrote and reads as empty.
constexpr std::size_t MAX_VAULT_FILE_BYTES = 16u << 20;

// The process-wide vault lock. It remembers its holder so tests can check that no store call
// happens under it. Unwinding releases it, so a fault in a holder leaves it usable.
std::mutex vault_mutex;
std::atomic<std::thread::id> vault_owner;

// The mutex is not recursive: a function that creates a guard must not be called by one that
// already holds it.
class VaultGuard {
 public:
  VaultGuard() : lock_(vault_mutex) { vault_owner.store(std::this_thread::get_id()); }
  // The body runs before lock_ is destroyed, so the holder is cleared while the mutex is still
  // held. Clearing it after the release could wipe the id of the next holder.
  ~VaultGuard() { vault_owner.store(std::thread::id()); }
  VaultGuard(const VaultGuard&) = delete;
  VaultGuard& operator=(const VaultGuard&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

std::unexpected<base::Error> vault_error(std::string_view operation, std::string_view description) {
  return base::failf("credential-vault {}: {}", operation, description);
}

// nlohmann throws on text that is not UTF-8, and its message quotes the offending byte.
base::Result<std::string> dump(const OrderedJson& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception&) {
    // A fixed text, so no part of a credential gets into the error.
    return base::fail("credential record is not valid UTF-8 text");
  }
}

base::Result<StoredCreds> record_from(const base::Json& value) {
  StoredCreds record;
  record.bearer_token = TRY(base::opt_text(value, "bearer_token"));
  record.client_id = TRY(base::opt_text(value, "client_id"));
  record.client_secret = TRY(base::opt_text(value, "client_secret"));
  record.issued_at = TRY(base::opt_u64(value, "issued_at"));
  return record;
}

std::filesystem::path forgotten_path(const std::filesystem::path& dir) { return dir / FORGOTTEN_FILE; }
std::filesystem::path legacy_path(const std::filesystem::path& dir) { return dir / LEGACY_FILE; }

// An absent, unreadable, oversized or malformed file all give none; callers cannot tell these
// apart.
std::optional<base::Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = base::read_file_capped(path, MAX_VAULT_FILE_BYTES);
  if (!bytes || !*bytes) return std::nullopt;
  auto json = base::parse_json_no_duplicates(**bytes);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// Takes no lock itself. Callers that change the set hold one VaultGuard from this read to the
// write, or two threads could each write back a list without the other's digest.
std::set<std::string> read_forgotten_set(const std::filesystem::path& dir) {
  auto json = read_json_file(forgotten_path(dir));
  if (!json || !json->is_array()) return {};
  std::set<std::string> set;
  for (const auto& item : *json) {
    if (!item.is_string()) return {};
    set.insert(item.get<std::string>());
  }
  return set;
}

std::map<std::string, StoredCreds> read_legacy_credentials(const std::filesystem::path& dir) {
  auto json = read_json_file(legacy_path(dir));
  if (!json || !json->is_object()) return {};
  std::map<std::string, StoredCreds> map;
  for (const auto& [name, value] : json->items()) {
    auto record = record_from(value);
    // One bad record makes the whole map empty. remove_legacy_credentials then finds no name to
    // remove and leaves the file as it is, instead of rewriting it without the records it could
    // not read.
    if (!record) return {};
    map.emplace(name, std::move(*record));
  }
  return map;
}

base::Result<> write_json_atomically(const std::filesystem::path& dir, const std::filesystem::path& target,
                                     std::string_view bytes, std::string_view label) {
  if (auto made = base::ensure_dir(dir); !made) {
    return base::failf("mkdir {}: {}", dir.string(), made.error().message);
  }
  bool staged = false;
  auto written = base::detail::write_file_atomic_hooked(target, bytes, ".tmp", [&]() -> base::Result<> {
    // The hook only notes how far the write got: a failure before it runs is reported as "write",
    // a later one as "commit".
    staged = true;
    return {};
  });
  if (!written) return base::failf("{} {}: {}", staged ? "commit" : "write", label, written.error().message);
  return {};
}

// Only with the vault lock held.
base::Result<> write_forgotten_set(const std::filesystem::path& dir, const std::set<std::string>& set) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& digest : set) array.push_back(digest);  // std::set keeps ascending byte order
  std::string bytes = TRY(dump(OrderedJson(array), -1));
  return write_json_atomically(dir, forgotten_path(dir), bytes, "forgotten credentials");
}

base::Result<> remove_legacy_credentials(const std::filesystem::path& dir, std::string_view name) {
  // Held over read, change and write, so that a removal on another thread is not undone by this
  // one.
  VaultGuard guard;
  auto map = read_legacy_credentials(dir);
  auto it = map.find(std::string(name));
  // Nothing to remove counts as success, and the file is not touched. Saves and deletes call this
  // each time, so this is the path once the legacy records are gone.
  if (it == map.end()) return {};
  map.erase(it);
  // The last record takes the file with it, rather than leaving an empty object behind.
  if (map.empty()) {
    std::error_code ec;
    std::filesystem::remove(legacy_path(dir), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return base::failf("remove legacy credentials: {}", ec.message());
    }
    return {};
  }
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, record] : map) out[key] = base::record::write(record);
  std::string bytes = TRY(dump(out, 2));
  return write_json_atomically(dir, legacy_path(dir), bytes, "creds");
}

}  // namespace

base::Result<std::string> stored_creds_json(const StoredCreds& record) {
  return dump(base::record::write(record), -1);
}

base::Result<StoredCreds> parse_stored_creds(std::string_view text) {
  base::Json value = TRY(base::parse_json_no_duplicates(text));
  return record_from(value);
}

std::string replacement_name(std::string_view name) { return fmt::format("{}#replacement", name); }

std::string vault_digest(std::string_view name, std::string_view value) {
  // The name is part of the digest, so a forgotten value hides only its own entry: text "X" under
  // "a" hashes "a", a newline and "X", and the same "X" under "b" stays visible.
  return base::sha256_hex(fmt::format("{}\n{}", name, value));
}

// With the lock free the stored id is the default one, which matches no running thread, so the
// answer is false.
bool vault_lock_held_by_this_thread() { return vault_owner.load() == std::this_thread::get_id(); }

CredentialVault::CredentialVault(std::shared_ptr<platform::CredentialStore> store, std::string service,
                                 std::filesystem::path dir)
    : store_(std::move(store)), service_(std::move(service)), dir_(std::move(dir)) {}

base::Result<> CredentialVault::open_entry(std::string_view name) const {
  if (auto opened = store_->open(service_, name); !opened)
    return vault_error("entry", opened.error().message);
  return {};
}

base::Result<std::optional<std::string>> CredentialVault::read_entry(std::string_view name) const {
  TRY(open_entry(name));
  auto text = store_->get(service_, name);
  if (!text) {
    if (text.error().not_found) return std::nullopt;
    return vault_error("load", text.error().description);
  }
  std::string digest = vault_digest(name, *text);
  VaultGuard guard;
  // The store still holds this text, but an earlier delete was refused and its digest noted, so
  // the entry reads as absent.
  if (read_forgotten_set(dir_).contains(digest)) return std::nullopt;
  return std::move(*text);
}

// Deletes the entry or, if the store refuses, hides it. The refused text is read back, and its
// digest goes into the forgotten set, so read_entry skips it from then on. An entry that is
// already gone is a success at either step.
base::Result<> CredentialVault::forget_entry(std::string_view name) const {
  TRY(open_entry(name));
  auto removed = store_->remove(service_, name);
  if (removed || removed.error().not_found) return {};
  const std::string refusal = removed.error().description;

  TRY(open_entry(name));
  auto text = store_->get(service_, name);
  if (!text) {
    if (text.error().not_found) return {};
    // Without the text no digest can be made, so the entry can be neither deleted nor hidden. The
    // error carries the first refusal, not the failed read.
    return base::failf("credential-vault forget: {}", refusal);
  }
  std::string digest = vault_digest(name, *text);
  VaultGuard guard;
  auto set = read_forgotten_set(dir_);
  // Already listed by an earlier refused delete, so the file needs no new write.
  if (!set.insert(digest).second) return {};
  return write_forgotten_set(dir_, set);
}

// Makes `text` under `name` visible again after the store accepted it.
base::Result<> CredentialVault::unforget(std::string_view name, std::string_view text) const {
  std::string digest = vault_digest(name, text);
  VaultGuard guard;
  auto set = read_forgotten_set(dir_);
  // The usual case: the text was never forgotten, and the file is not rewritten.
  if (set.erase(digest) == 0) return {};
  return write_forgotten_set(dir_, set);
}

base::Result<std::optional<StoredCreds>> CredentialVault::load_credentials(std::string_view name) const {
  // The replacement comes first because it exists when the store refused a newer value under the
  // plain name, where the older one may still stand.
  for (const std::string& candidate : {replacement_name(name), std::string(name)}) {
    // An error ends the load here. Only a missing or forgotten entry moves on to the next name, so
    // a failed read of the replacement does not bring up an older value.
    std::optional<std::string> text = TRY(read_entry(candidate));
    if (text) return TRY(parse_stored_creds(*text));
  }

  std::optional<StoredCreds> legacy;
  {
    VaultGuard guard;
    auto map = read_legacy_credentials(dir_);
    // Copied out so that the guard can end before the store is called below.
    if (auto it = map.find(std::string(name)); it != map.end()) legacy = it->second;
  }
  if (!legacy) return std::nullopt;

  std::string text = TRY(stored_creds_json(*legacy));
  TRY(open_entry(name));
  // Written to the store before the legacy copy is removed: a failure in between leaves the record
  // in at least one place, and the next load can try again.
  if (auto written = store_->set(service_, name, text); !written) {
    return base::failf("credential migration: {}", written.error().message);
  }
  TRY(remove_legacy_credentials(dir_, name));
  return legacy;
}

base::Result<> CredentialVault::save_credentials(std::string_view name, const StoredCreds& record) const {
  std::string text = TRY(stored_creds_json(record));
  TRY(open_entry(name));

  const std::string twin = replacement_name(name);
  if (store_->set(service_, name, text)) {
    // The same text may have been forgotten earlier: after a refused delete of "X", saving "X"
    // again would succeed and still read as absent while its digest is listed.
    TRY(unforget(name, text));
    // Loads prefer the twin, so one left from an earlier refused save would cover the value just
    // stored.
    TRY(forget_entry(twin));
  } else {
    TRY(open_entry(twin));
    if (auto written = store_->set(service_, twin, text); !written) {
      return vault_error("save", written.error().message);
    }
    // A digest left from an earlier refused delete of the twin would hide what was just saved
    // and let the entry's old value load instead.
    TRY(unforget(twin, text));
  }
  // Reached from both branches once the new value is stored, so the old file copy goes only when
  // it is no longer needed.
  return remove_legacy_credentials(dir_, name);
}

// A load looks under the replacement name, the plain name and then in the legacy file, so all
// three have to be cleared; a record left in the last would be moved back into the store by the
// next load.
base::Result<> CredentialVault::delete_credentials(std::string_view name) const {
  TRY(forget_entry(replacement_name(name)));
  TRY(forget_entry(name));
  return remove_legacy_credentials(dir_, name);
}

// Trailing slashes are dropped, so "B" and "B//" give equal fingerprints for one token. The token
// itself is kept only as its digest.
SessionFingerprint session_fingerprint(std::string_view base_url, std::string_view token) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  SessionFingerprint fingerprint;
  fingerprint.base_url = std::string(base_url);
  std::string digest = base::sha256(token);
  // Bounded by both lengths, so neither the array nor the digest is read or written past its end.
  for (std::size_t i = 0; i < fingerprint.token_digest.size() && i < digest.size(); ++i) {
    fingerprint.token_digest[i] = static_cast<std::uint8_t>(digest[i]);
  }
  return fingerprint;
}

}  // namespace account
