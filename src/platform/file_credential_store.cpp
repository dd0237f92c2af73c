// The file store: plain secrets in private files. Chosen only on request, never as a fallback.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/crypto.h"
#include "base/fs.h"
#include "platform/credential_store.h"

namespace platform {
namespace {

// A secret is a small JSON record; anything near this size is not ours.
constexpr std::size_t MAX_SECRET_BYTES = 1 << 20;

// Call it before anything else can change errno; the text is copied out of strerror's buffer.
std::string errno_text(int err) { return std::strerror(err); }

// Each operation checks the folder again before it touches an entry, because the folder can change
// while the program runs. Writers and removers take the mutex; readers do not, since a write
// replaces the file atomically and a reader meets either the old secret or the new one.
class FileStore final : public CredentialStore {
 public:
  explicit FileStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The names are ignored: their digest is always a valid file name, so only the folder can make
  // the store unreachable.
  base::Result<> open(std::string_view, std::string_view) override { return check_folder(); }

  // Answers not_found only for a missing entry; a bad folder, a link or a failed read is a fault,
  // so callers do not mistake it for "nothing stored".
  StoreResult<std::string> get(std::string_view service, std::string_view account) override {
    if (auto folder = check_folder(); !folder) {
      return std::unexpected(StoreError{false, folder.error().message});
    }
    std::filesystem::path path = file_for(service, account);
    // Only this user can put anything into the private folder, so checking before reading is enough.
    if (auto kind = regular_file(path); !kind) return std::unexpected(kind.error());
    // The cap bounds how much is loaded should the file not be one of the store's own.
    auto text = base::read_file_capped(path, MAX_SECRET_BYTES);
    if (!text) {
      return std::unexpected(
          StoreError{false, fmt::format("read credential file: {}", text.error().message)});
    }
    // A read that succeeds without a value means the file is gone since the check above, which
    // counts as no entry.
    if (!*text) return std::unexpected(StoreError{true, "no entry"});
    return std::move(**text);
  }

  base::Result<> set(std::string_view service, std::string_view account, std::string_view secret) override {
    // Tested before the lock and before any file is touched, so an oversized secret leaves the old
    // entry as it was. Exactly 1 << 20 bytes, 1048576, is still accepted.
    if (secret.size() > MAX_SECRET_BYTES) {
      return base::fail("secret is too large for the credential file store");
    }
    // Held across check and write: two writers of one entry would otherwise share the same
    // temporary file.
    std::lock_guard lock(write_mutex_);
    TRY(check_folder());
    std::filesystem::path path = file_for(service, account);
    // A missing file is fine here, as it means a new entry. A link or a folder under the entry's
    // name stops the write.
    if (auto kind = regular_file(path); !kind && !kind.error().not_found) {
      return base::fail(kind.error().description);
    }
    TRY_CTX("write credential file", base::write_file_atomic(path, secret, ".tmp"));
    return {};
  }

  // Removing an entry that does not exist reports not_found and not success, so the caller decides
  // whether that matters.
  StoreResult<> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(write_mutex_);
    if (auto folder = check_folder(); !folder) {
      return std::unexpected(StoreError{false, folder.error().message});
    }
    std::filesystem::path path = file_for(service, account);
    if (auto kind = regular_file(path); !kind) return std::unexpected(kind.error());
    if (::unlink(path.c_str()) != 0) {
      // The file can vanish between the check and the unlink, for instance through another
      // process, which the mutex does not cover; that too is "no entry".
      if (errno == ENOENT) return std::unexpected(StoreError{true, "no entry"});
      return std::unexpected(StoreError{false, fmt::format("remove credential file: {}", errno_text(errno))});
    }
    return {};
  }

  std::string_view kind() const override { return "file"; }

 private:
  // An entry's file is a plain file or absent (not_found); a link or anything else is refused.
  static StoreResult<> regular_file(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself, where stat would follow a link and report its target, and
    // the link test below could never hit.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::unexpected(StoreError{true, "no entry"});
      return std::unexpected(StoreError{false, fmt::format("stat credential file: {}", errno_text(errno))});
    }
    if (S_ISLNK(st.st_mode)) {
      return std::unexpected(StoreError{false, "credential file is a symbolic link; refusing it"});
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(StoreError{false, "credential file is not a regular file"});
    }
    return {};
  }

  // The folder exists, is a real folder of this user and is private; a wider mode is narrowed.
  base::Result<> check_folder() {
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        return base::failf("credential folder {}: {}", folder_.string(), errno_text(errno));
      }
      // Only a missing folder is created. The second lstat is needed because the first left
      // nothing in st, and because the tests below should judge what is really there now.
      TRY_CTX("credential folder", base::ensure_dir(folder_, 0700));
      if (::lstat(folder_.c_str(), &st) != 0) {
        return base::failf("credential folder {}: {}", folder_.string(), errno_text(errno));
      }
    }
    if (S_ISLNK(st.st_mode)) {
      return base::failf("credential folder {} is a symbolic link; refusing it", folder_.string());
    }
    if (!S_ISDIR(st.st_mode)) return base::failf("credential folder {} is not a folder", folder_.string());
    // Compared with the effective user id, the identity under which the files are opened.
    if (st.st_uid != ::geteuid()) {
      return base::failf("credential folder {} belongs to another user", folder_.string());
    }
    // The mask keeps the permission and special bits and drops the file type. 0700 needs no call;
    // 0755 and 02700 both differ and are set to 0700. The owner test above comes first, so only
    // the user's own folder is changed.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) {
      return base::failf("credential folder {}: {}", folder_.string(), errno_text(errno));
    }
    return {};
  }

  // A digest, so no entry name can reach outside the folder or collide with another's file.
  std::filesystem::path file_for(std::string_view service, std::string_view account) const {
    // The length in front keeps the pair unambiguous. Service "a\nb" with account "c" hashes
    // "3:a\nb\nc", and service "a" with account "b\nc" hashes "1:a\nb\nc"; without the number both
    // would be the same text. Changing this format makes existing entries unfindable.
    return folder_ /
           (base::sha256_hex(fmt::format("{}:{}\n{}", service.size(), service, account)) + ".secret");
  }

  std::filesystem::path folder_;
  std::mutex write_mutex_;  // the atomic write's temporary name is fixed per entry
};

// Reports its reason as a fault, with not_found false, so a broken setup is not taken for an empty
// store.
class UnusableStore final : public CredentialStore {
 public:
  explicit UnusableStore(std::string reason) : reason_(std::move(reason)) {}
  base::Result<> open(std::string_view, std::string_view) override { return base::fail(reason_); }
  StoreResult<std::string> get(std::string_view, std::string_view) override {
    return std::unexpected(StoreError{false, reason_});
  }
  base::Result<> set(std::string_view, std::string_view, std::string_view) override {
    return base::fail(reason_);
  }
  StoreResult<> remove(std::string_view, std::string_view) override {
    return std::unexpected(StoreError{false, reason_});
  }
  std::string_view kind() const override { return "unusable"; }

 private:
  std::string reason_;
};

// Accepts only a set, non-empty, absolute path.
bool usable_base(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

std::shared_ptr<CredentialStore> make_file_store(std::filesystem::path folder) {
  return std::make_shared<FileStore>(std::move(folder));
}

std::shared_ptr<CredentialStore> make_unusable_store(std::string reason) {
  return std::make_shared<UnusableStore>(std::move(reason));
}

std::optional<std::string> process_env(const char* name) {
  // getenv's pointer can be invalidated by later changes to the environment, so the value is
  // copied. A variable set to nothing gives an empty string, not nullopt.
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

base::Result<std::filesystem::path> file_store_folder(std::string_view identifier, const EnvLookup& env) {
  // The identifier becomes one path component: "a/b" would add a level and ".." would climb out of
  // the data folder.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return base::fail("the application identifier cannot name a folder");
  }
  std::filesystem::path data_home;
  // Relative values are invalid for XDG_DATA_HOME and are ignored, as the base directory rules say.
  if (auto xdg = env("XDG_DATA_HOME"); usable_base(xdg)) {
    data_home = *xdg;
  } else if (auto home = env("HOME"); usable_base(home)) {
    // With HOME=/home/u and the identifier "app" the result is
    // /home/u/.local/share/app/credential-store. A relative XDG_DATA_HOME such as "data" also
    // leads here.
    data_home = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return base::failf("{}=file: no folder for the credential files (set XDG_DATA_HOME or HOME)",
                       CREDENTIAL_STORE_VARIABLE);
  }
  return data_home / std::string(identifier) / "credential-store";
}

std::shared_ptr<CredentialStore> credential_store_from_environment(std::string_view identifier,
                                                                   const EnvLookup& env) {
  std::optional<std::string> choice = env(CREDENTIAL_STORE_VARIABLE);
  // An empty value counts as unset. The comparison below is exact, so "File" ends in the unusable
  // store.
  if (!choice || choice->empty()) return make_secret_service_store();
  if (*choice == "file") {
    auto folder = file_store_folder(identifier, env);
    // The setup error is carried inside a store, so the caller meets it at the first operation and
    // needs no separate error path here.
    if (!folder) return make_unusable_store(folder.error().message);
    return make_file_store(std::move(*folder));
  }
  return make_unusable_store(fmt::format(
      "{}=\"{}\" names no credential store; set it to \"file\" for the file store, or leave it unset for the "
      "Secret Service",
      CREDENTIAL_STORE_VARIABLE, *choice));
}

}  // namespace platform
