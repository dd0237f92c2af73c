// Packages signed by the minisign tool itself, with key pairs it makes for this run, go through
// the whole update; tampered ones are refused before anything changes in the install folder.
#include <sys/wait.h>

#include <cstdlib>

#include "base/encoding.h"
#include "fakes/fake_server.h"
#include "fakes/peer_process.h"
#include "platform/temp_dir.h"
#include "update/install_folder.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;
using fakes::Answer;
using update_test::InstallFolder;

// The single quotes make the shell pass the path as one word even when it holds spaces. The path
// itself must hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The command goes through the shell with its input on /dev/null, so a tool that reads an answer
// from standard input gets end of file instead of waiting. Only a normal exit with status 0
// counts: a failed fork, a death by signal and the shell's 127 for a missing command all give
// false.
bool run(const std::string& command) {
  int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct KeyPair {
  fs::path pub, sec;
  // The setting is the whole public-key file, comment line included, wrapped in one more layer of
  // base64.
  std::string setting() const { return base::base64_encode(test_files::read_file(pub)); }
};

KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // `-W` makes a key without a password, so `sign` can use it with no prompt.
  EXPECT_TRUE(run(fmt::format("minisign -G -W -p {} -s {}", quoted(k.pub), quoted(k.sec))));
  return k;
}

// The signature file of `file`, made by the tool.
std::string sign(const KeyPair& k, const fs::path& file, bool legacy) {
  // Each form gets its own file name, so the legacy and the prehashed signature of one package do
  // not overwrite each other.
  fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  // `-l` signs the package bytes themselves instead of their BLAKE2b hash. The `-t` text becomes
  // the trusted comment, which the tool covers with a second signature.
  EXPECT_TRUE(run(fmt::format("minisign -S {} -s {} -m {} -x {} -t 'release 1.0.0'", legacy ? "-l" : "",
                              quoted(k.sec), quoted(file), quoted(sig))));
  return test_files::read_file(sig);
}

// The same file with one line changed by `edit`.
std::string edit_line(const std::string& file, std::size_t index,
                      const std::function<std::string(std::string)>& edit) {
  // The text is cut at each '\n' and joined again with one after each line, so anything behind the
  // last '\n' is dropped. `index` counts from 0 and must name an existing line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(file.substr(start, nl - start));
  }
  lines[index] = edit(lines[index]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The decoded line holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes. Flipping a bit
// of the last byte leaves length, algorithm and key id valid, so the refusal has to come from the
// signature check and not from parsing.
std::string flip_last_signature_byte(std::string line) {
  std::string raw = base::base64_decode(line).value();
  raw.back() = static_cast<char>(raw.back() ^ 0x01);
  return base::base64_encode(raw);
}

}  // namespace

TEST(MinisignTool, SignedPackagesInstallAndTamperedOnesAreRefused) {
  if (!fakes::find_program("minisign"))
    GTEST_SKIP() << "the minisign tool is not installed (script/bootstrap installs it)";
  test_files::TempDir keys;
  KeyPair ours = make_keys(keys.path(), "ours");
  KeyPair theirs = make_keys(keys.path(), "theirs");

  // 262161 bytes, an odd size that no power-of-two block divides evenly, filled with varying
  // bytes.
  std::string package(256 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);
  fs::path package_file = keys.path() / "vantor-client-1.0.0";
  test_files::write_file(package_file, package);
  std::string flipped_package = package;
  // One bit of byte 131080 changes while the length stays, so only the content can give it away.
  flipped_package[package.size() / 2] ^= 0x20;

  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign(ours, package_file, legacy);
    struct Case {
      const char* name;
      std::string key;
      std::string signature;
      std::string served;
      std::string error;  // empty: installs
    };
    Case cases[] = {
        {"as signed", ours.setting(), sig, package, ""},
        {"flipped package byte", ours.setting(), sig, flipped_package,
         "the package does not match its signature"},
        {"flipped signature byte", ours.setting(), edit_line(sig, 1, flip_last_signature_byte), package,
         "the package does not match its signature"},
        {"changed trusted comment", ours.setting(),
         edit_line(sig, 2, [](std::string) { return std::string("trusted comment: release 9.9.9"); }),
         package, "the trusted comment does not match its signature"},
        {"another pair's key", theirs.setting(), sig, package, "the package was signed with another key"},
        {"empty key", "", sig, package, "no update key is configured"},
        {"cut signature file", ours.setting(), sig.substr(0, sig.size() / 2), package,
         "the signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fakes::FakeServer server;
      InstallFolder folder;
      // Answers are served in the order they are pushed: the manifest for `check`, then the
      // package for `download`.
      server.push(Answer::json(
          200, {{"version", "1.0.0"},
                {"platforms",
                 {{std::string(update::platform_key()),
                   {{"url", server.url("/pkg")}, {"signature", base::base64_encode(c.signature)}}}}}}));
      server.push(Answer::reply(200, c.served));
      update::UpdaterSettings s;
      s.endpoints = {server.url("/app-updates/ombrel-client/manifest")};
      s.pubkey = c.key;
      s.current_version = context::SemVer{0, 9, 107, "", ""};
      s.target = folder.exe();
      auto updater = update::UpdaterBuilder(std::move(s)).build().value();
      // The check has to succeed in every case, since key and signature are judged only by
      // `download`.
      auto found = updater.check();
      ASSERT_TRUE(found) << found.error().message;
      auto downloaded = updater.download(*found, {}, {});
      if (c.error.empty()) {
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        auto installed = updater.install(std::move(*downloaded));
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(folder.bytes(), package);
        EXPECT_EQ(folder.mode(), 0755u);
      } else {
        // The refusal comes before `install` is ever called, so the executable must keep its inode
        // as well as its bytes.
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().message, c.error);
        EXPECT_TRUE(folder.untouched());
      }
      EXPECT_THAT(folder.leftovers(), testing::IsEmpty());
    }
  }
}
