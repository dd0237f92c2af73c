/*
 * Checks a package, held in memory or read through a descriptor, against a key setting and a
 * signature text. Both entry points decode the two texts and compare key ids before they touch the
 * package. They then verify two Ed25519 signatures: one over the package or its BLAKE2b-512 hash,
 * as the signature's algorithm tag says, and one over the first signature joined with the trusted
 * comment. The first failure ends the check.
 */
#include "update/signature.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"

namespace update {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t PREHASH_BLOCK = 1024 * 1024;

// The file's lines without their "\n" or "\r\n"; a final line break is optional, blank lines
// after the content are ignored.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the text passed in, so callers keep the decoded file alive while they use
  // the lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Comparing ids gives a wrong key its own message; the proof is the Ed25519 check that follows.
base::Result<void> same_key(const PublicKey& key, const SignatureFile& sig) {
  if (sig.key_id != key.key_id) return base::fail("the package was signed with another key");
  return {};
}

// The signature over the signed bytes, then the trusted comment's.
base::Result<void> check(const PublicKey& key, const SignatureFile& sig, std::string_view signed_bytes) {
  if (!base::ed25519_verify(key.key, signed_bytes, sig.signature)) {
    return base::fail("the package does not match its signature");
  }
  // The message is the raw signature followed directly by the comment text, so a comment taken
  // from another signature fails.
  if (!base::ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature)) {
    return base::fail("the trusted comment does not match its signature");
  }
  return {};
}

base::Result<std::pair<PublicKey, SignatureFile>> read_both(std::string_view key_setting,
                                                            std::string_view signature) {
  auto key = TRY(read_public_key(key_setting));
  auto sig = TRY(read_signature(signature));
  return std::pair{std::move(key), std::move(sig)};
}

base::Error read_error(int err) {
  return base::Error(fmt::format("cannot read the package: {}", std::strerror(err)), base::ErrorKind::System,
                     0, err);
}

}  // namespace

base::Result<PublicKey> read_public_key(std::string_view setting) {
  if (setting.empty()) return base::fail("no update key is configured");
  auto bad = [] { return base::fail("the update key is not a minisign public key"); };
  auto file = base::base64_decode(setting);
  if (!file) return bad();
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return bad();
  auto raw = base::base64_decode(lines[1]);
  // The line decodes to 42 bytes: 2 of tag, 8 of key id, 32 of key. The size is checked first so
  // that the cuts below stay in range. The tag is "Ed" for keys even when signatures use "ED".
  if (!raw || raw->size() != 2 + KEY_ID_SIZE + base::ED25519_PUBLIC_KEY_SIZE || !raw->starts_with("Ed")) {
    return bad();
  }
  return PublicKey{raw->substr(2, KEY_ID_SIZE), raw->substr(2 + KEY_ID_SIZE)};
}

base::Result<SignatureFile> read_signature(std::string_view encoded) {
  auto bad = [] { return base::fail("the signature is not a minisign signature"); };
  auto file = base::base64_decode(encoded);
  if (!file) return bad();
  auto lines = lines_of(*file);
  // The count is tested first, since the other conditions index the lines.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return bad();
  }
  auto raw = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  // The package signature is 2 + 8 + 64 = 74 bytes; the global one is a bare 64, without tag or
  // key id.
  if (!raw || raw->size() != 2 + KEY_ID_SIZE + base::ED25519_SIGNATURE_SIZE || !global ||
      global->size() != base::ED25519_SIGNATURE_SIZE) {
    return bad();
  }
  SignatureFile s;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The two tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm == "Ed") {
    s.prehashed = false;
  } else {
    return base::fail("the signature uses an unknown algorithm");
  }
  s.key_id = raw->substr(2, KEY_ID_SIZE);
  s.signature = raw->substr(2 + KEY_ID_SIZE);
  // The prefix is cut off because the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  s.global_signature = std::move(*global);
  return s;
}

base::Result<void> verify_package_bytes(std::string_view package, std::string_view key_setting,
                                        std::string_view signature) {
  auto [key, sig] = TRY(read_both(key_setting, signature));
  TRY(same_key(key, sig));
  if (sig.prehashed) return check(key, sig, base::blake2b512(package));
  return check(key, sig, package);
}

base::Result<void> verify_package_fd(int fd, std::string_view key_setting, std::string_view signature) {
  auto [key, sig] = TRY(read_both(key_setting, signature));
  TRY(same_key(key, sig));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(read_error(errno));
  // This size is the mapping's length in one branch and the expected byte count in the other.
  auto size = static_cast<std::size_t>(st.st_size);

  if (!sig.prehashed) {
    // The whole package is the signed message.
    if (size == 0) return check(key, sig, {});
    // mmap refuses a length of zero, which is why an empty package is handled before it.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(read_error(errno));
    auto result = check(key, sig, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return result;
  }

  base::Blake2b512 hash;
  std::string block(PREHASH_BLOCK, '\0');
  std::size_t total = 0;
  for (;;) {
    // A short read only advances total, and the next pread continues from there.
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(read_error(errno));
    if (n == 0) break;
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::size_t>(n);
  }
  // A file that grew or shrank since fstat gets this message instead of a signature mismatch.
  if (total != size) return base::fail("cannot read the package: it changed while it was read");
  return check(key, sig, hash.finish());
}

}  // namespace update
