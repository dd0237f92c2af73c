// The updater against loopback servers: manifest outcomes, downloads with their progress, where
// the session token goes, stalls, refused packages and the install into a folder.
#include "update/updater.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "context/description.h"
#include "fakes/fake_server.h"
#include "update/install_folder.h"
#include "update/package_signer.h"

namespace {

using fakes::Answer;
using fakes::FakeServer;
using update::Outcome;
using update_test::InstallFolder;
using update_test::PackageSigner;
using namespace std::chrono_literals;

constexpr std::string_view MANIFEST_PATH = "/app-updates/ombrel-client/manifest";
// Manifests are measured against this version. Its parts compare as numbers, so 0.9.99 is older
// although it sorts later as text.
const context::SemVer CURRENT{0, 9, 107, "", ""};

// The bytes run 7, 138, 18 and so on, and repeat every 251. As 251 is prime, the pattern never
// lines up with power-of-two buffers, and a lost, doubled or swapped block changes the result.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// A well-formed manifest with one entry, for the platform this test was built for; `signature` is
// already in its base64 form. The tests take it as a base and spoil single fields.
nlohmann::json manifest(std::string version, std::string url, std::string signature) {
  return {{"version", std::move(version)},
          {"notes", "Faster start"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{std::string(update::platform_key()),
             {{"url", std::move(url)}, {"signature", std::move(signature)}}}}}};
}

// The defaults let an update succeed, and a test changes only what it is about. Ten seconds is far
// longer than a loopback transfer takes, so the stall limit does not cut in by accident.
struct Options {
  std::string pubkey = PackageSigner::fixture().key_setting();
  std::chrono::milliseconds stall_limit = 10s;
  std::vector<std::pair<std::string, std::string>> headers = {{"x-vantor-client-version", "0.9.107"},
                                                              {"Authorization", "Bearer s3cret"}};
};

update::Updater make_updater(const FakeServer& server, const InstallFolder& folder, const Options& o = {}) {
  update::UpdaterSettings s;
  // Names under .invalid do not resolve, so the fake server can be reached only through the list
  // given to the builder below.
  s.endpoints = {"https://updates.invalid/app-updates/ombrel-client/manifest"};
  s.pubkey = o.pubkey;
  s.current_version = CURRENT;
  s.target = folder.exe();
  s.stall_limit = o.stall_limit;
  update::UpdaterBuilder b(std::move(s));
  EXPECT_TRUE(b.endpoints({server.url(MANIFEST_PATH)}));
  for (const auto& [name, value] : o.headers) EXPECT_TRUE(b.header(name, value));
  // `build` is called on an rvalue, so the builder is used up here.
  return std::move(b).build().value();
}

// Check, download and install, with every progress call kept.
struct Attempt {
  base::Result<std::filesystem::path> result;
  // Each entry is the size of one received piece and the announced total, which is empty when the
  // server gave none.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
};

// Stops at the first step that fails and keeps its error, along with the progress calls made until
// then. The outcome of the check is not looked at, so the manifest has to offer a newer release.
Attempt update_once(const update::Updater& updater) {
  Attempt a{base::fail("not run"), {}, 0};
  auto found = updater.check();
  if (!found) {
    a.result = std::unexpected(found.error());
    return a;
  }
  // The callbacks write to `a` through a reference, so the numbers are there even when the
  // download fails halfway.
  auto package = updater.download(
      *found, [&](std::uint64_t n, std::optional<std::uint64_t> total) { a.chunks.emplace_back(n, total); },
      [&] { ++a.finished; });
  if (!package) {
    a.result = std::unexpected(package.error());
    return a;
  }
  a.result = updater.install(std::move(*package));
  return a;
}

// The number and size of the pieces depend on how the transport delivers them; only their sum is
// fixed.
std::uint64_t sum_of(const Attempt& a) {
  std::uint64_t sum = 0;
  for (const auto& c : a.chunks) sum += c.first;
  return sum;
}

// One connection, one fixed answer written as it is, then the connection closes.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The port stays 0, which makes the kernel choose a free one; getsockname reads it back below.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The socket already listens when the thread starts, so a client that connects before accept
    // runs waits in the backlog instead of being refused.
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // This is also the way out when no client ever came and the destructor shut the listening
      // socket down.
      if (c < 0) return;
      char buf[4096];
      (void)::read(c, buf, sizeof buf);  // the request head
      (void)::write(c, answer_.data(), answer_.size());
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
  }
  // The shutdown wakes a thread still blocked in accept; without it the join would wait forever if
  // no client connected. The descriptor is closed only after the join, so its number cannot be
  // reused while the thread may still use it.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Drops (and later restores) the calling thread's power to write where permissions forbid it,
// so a read-only folder binds a test that runs as root too.
class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    // When the capabilities cannot be read, `active_` stays false and the destructor restores
    // nothing.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective bit is cleared. The capability stays in the permitted set, which is what
    // lets the destructor raise it again without special rights.
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  // Process id 0 means the calling thread. Capabilities belong to a thread, so the object has to
  // be created and destroyed on the thread that does the writing.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface spreads the capability bits over two 32-bit structures, and both
  // have to be passed.
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace

// The list covers the rules that plain text comparison gets wrong: numeric identifiers compare as
// numbers (beta.2 before beta.11), they rank below words, more identifiers rank above fewer, and a
// release ranks above its own pre-releases. The identifiers of 20 and 21 digits do not fit in 64
// bits, so they cannot be compared as machine integers.
TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ascending[] = {"0.9.9",
                             "0.9.107-alpha",
                             "0.9.107-alpha.1",
                             "0.9.107-alpha.beta",
                             "0.9.107-beta",
                             "0.9.107-beta.2",
                             "0.9.107-beta.11",
                             "0.9.107-rc.1",
                             "0.9.107",
                             "0.9.108",
                             "0.10.0",
                             "1.0.0-0",
                             "1.0.0-9",
                             "1.0.0-10",
                             "1.0.0-99999999999999999999",
                             "1.0.0-100000000000000000000",
                             "1.0.0-a",
                             "1.0.0",
                             "2.0.0",
                             "10.0.0"};
  // Each neighbouring pair is compared both ways, so a comparison that gives the same answer to
  // everything fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = context::parse_semver(ascending[i]).value();
    auto b = context::parse_semver(ascending[i + 1]).value();
    EXPECT_EQ(update::compare_versions(a, b), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(update::compare_versions(b, a), std::strong_ordering::greater) << ascending[i + 1];
  }
  // Build metadata does not count.
  EXPECT_EQ(update::compare_versions(context::parse_semver("1.2.3+linux").value(),
                                     context::parse_semver("1.2.3+other.7").value()),
            std::strong_ordering::equal);
}

TEST(Check, OutcomesOfManifests) {
  const std::string url = "https://downloads.invalid/vantor-client-1.0.0";
  const std::string other_platform = "windows-x86_64";
  struct Case {
    const char* name;
    Answer answer;
    std::optional<Outcome> outcome;  // none: a failure
    std::string error;               // its text, or what it starts with ("…" at the end)
  };
  nlohmann::json missing = manifest("1.0.0", url, "c2ln");
  // The valid entry moves under another platform's name, so the manifest is sound but offers
  // nothing for this one.
  missing["platforms"] = {{other_platform, missing["platforms"][std::string(update::platform_key())]}};
  nlohmann::json bad_entry = manifest("1.0.0", "ftp://downloads.invalid/x", "c2ln");
  // The same bad URL as above in a release that is not newer: the version is judged first, so the
  // entry must not turn this into an error.
  nlohmann::json old_bad_entry = manifest("0.9.107", "ftp://downloads.invalid/x", "c2ln");
  nlohmann::json old_entry_not_object = manifest("0.9.99", url, "c2ln");
  old_entry_not_object["platforms"][std::string(update::platform_key())] = "x";
  old_entry_not_object["pub_date"] = "yesterday";
  nlohmann::json no_platforms = manifest("1.0.0", url, "c2ln");
  no_platforms.erase("platforms");
  nlohmann::json big = manifest("1.0.0", url, "c2ln");
  // The notes alone are as long as the limit, so the rest of the manifest pushes it over.
  big["notes"] = std::string(update::MANIFEST_MAX_BYTES, 'n');
  nlohmann::json bare = {{"version", "1.0.0"}, {"platforms", manifest("1.0.0", url, "c2ln")["platforms"]}};
  Case cases[] = {
      {"newer", Answer::json(200, manifest("1.0.0", url, "c2ln")), Outcome::Newer, ""},
      {"newer, without notes or date", Answer::json(200, bare), Outcome::Newer, ""},
      {"equal", Answer::json(200, manifest("0.9.107", url, "c2ln")), Outcome::NotNewer, ""},
      {"equal but for build metadata", Answer::json(200, manifest("0.9.107+r2", url, "c2ln")),
       Outcome::NotNewer, ""},
      {"older", Answer::json(200, manifest("0.9.99", url, "c2ln")), Outcome::NotNewer, ""},
      {"pre-release of ours", Answer::json(200, manifest("0.9.107-rc.1", url, "c2ln")), Outcome::NotNewer,
       ""},
      {"platform missing", Answer::json(200, missing), Outcome::PlatformMissing, ""},
      {"500", Answer::reply(500, "down"), std::nullopt, "manifest request answered HTTP 500"},
      {"not JSON", Answer::reply(200, "<html>"), std::nullopt, "manifest is not JSON: …"},
      {"not an object", Answer::json(200, nlohmann::json::array({1})), std::nullopt,
       "manifest is not a JSON object"},
      {"bad version", Answer::json(200, manifest("1.0", url, "c2ln")), std::nullopt,
       "manifest version is not a semantic version"},
      // The entry and the release's other fields count only for a newer release.
      {"not newer, bad entry", Answer::json(200, old_bad_entry), Outcome::NotNewer, ""},
      {"older, entry not an object and a bad date", Answer::json(200, old_entry_not_object),
       Outcome::NotNewer, ""},
      {"newer, bad entry", Answer::json(200, bad_entry), std::nullopt,
       fmt::format("manifest entry {}: url is not an http or https URL", update::platform_key())},
      {"no platforms", Answer::json(200, no_platforms), std::nullopt,
       "manifest platforms: missing field `platforms`"},
      {"over 1 MiB", Answer::json(200, big), std::nullopt, "manifest is larger than 1 MiB"},
  };
  // One updater serves all cases, so an error in one must not disturb the next. Each case pushes
  // one answer and makes one check.
  FakeServer server;
  InstallFolder folder;
  auto updater = make_updater(server, folder);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(std::move(c.answer));
    auto found = updater.check();
    if (!c.outcome) {
      ASSERT_FALSE(found);
      // The "…" takes three bytes in UTF-8, hence the 3 cut off below. Only the fixed start is
      // compared, because the parser's own words follow it.
      if (c.error.ends_with("…")) {
        EXPECT_TRUE(found.error().message.starts_with(c.error.substr(0, c.error.size() - 3)))
            << found.error().message;
      } else {
        EXPECT_EQ(found.error().message, c.error);
      }
      continue;
    }
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->outcome, *c.outcome);
    // A release comes with `Newer` only; a missing platform gives none although the version is
    // newer.
    EXPECT_EQ(found->release.has_value(), *c.outcome == Outcome::Newer);
    if (found->release) {
      EXPECT_EQ(found->release->version, "1.0.0");
      EXPECT_EQ(found->release->url, url);
      // Two cases end as `Newer`, and the one named exactly "newer" is the one whose manifest has
      // notes.
      bool with_notes = std::string_view(c.name) == "newer";
      EXPECT_EQ(found->release->notes,
                with_notes ? std::optional<std::string>("Faster start") : std::nullopt);
    }
  }
  // The manifest request carries the configured headers and the updater's own.
  auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  // The first request belongs to the first case, and `accept` and `user-agent` are not among the
  // configured headers.
  EXPECT_EQ(seen[0].path, MANIFEST_PATH);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "ombrel-client/0.9.107");
  EXPECT_EQ(seen[0].header("x-vantor-client-version"), "0.9.107");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer s3cret");
}

TEST(Download, ProgressWithAndWithoutAnAnnouncedLength) {
  // Larger than one chunk, so progress is reported over several pieces.
  const std::string package = package_bytes(300'000);
  const std::string signature = PackageSigner::fixture().sign(package);
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    FakeServer server;
    InstallFolder folder;
    server.push(Answer::json(200, manifest("1.0.0", server.url("/pkg"), signature)));
    if (chunked) {
      auto stream = std::make_shared<fakes::ChunkStream>();
      // `substr` shortens the last piece: 300,000 bytes go out as four chunks of 70,000 and one of
      // 20,000.
      for (std::size_t at = 0; at < package.size(); at += 70'000) stream->send(package.substr(at, 70'000));
      stream->finish();
      server.push(Answer::chunked(stream));
    } else {
      server.push(Answer::reply(200, package));
    }
    auto a = update_once(make_updater(server, folder));
    ASSERT_TRUE(a.result) << a.result.error().message;
    EXPECT_EQ(*a.result, folder.exe());
    ASSERT_FALSE(a.chunks.empty());
    for (const auto& [n, total] : a.chunks) {
      EXPECT_GT(n, 0u);
      // A chunked answer announces no length, so the total must stay empty rather than become 0 or
      // a running sum.
      EXPECT_EQ(total, chunked ? std::nullopt : std::optional<std::uint64_t>(package.size()));
    }
    EXPECT_EQ(sum_of(a), package.size());
    EXPECT_EQ(a.finished, 1);
    // Installed in place: the package's bytes, executable, and nothing else left behind.
    EXPECT_EQ(folder.bytes(), package);
    EXPECT_EQ(folder.mode(), 0755u);
    EXPECT_THAT(folder.leftovers(), testing::IsEmpty());
    auto seen = server.requests();
    // Exactly the manifest and the package: the install itself asks the server for nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("accept"), "application/octet-stream");
  }
}

TEST(Download, ShortBodyAndRefusedPackagesLeaveTheExecutableAlone) {
  const std::string package = package_bytes(4000);
  const auto signer = PackageSigner::fixture();
  // The head promises 4000 bytes, and the connection closes after 1500. A raw socket is used to
  // send a length that the body does not keep.
  RawServer short_body(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                   package.size(), package.substr(0, 1500)));
  // Both the id and the seed differ from the fixture's, and the expected message shows that the
  // mismatch is reported as a foreign key and not as a bad signature.
  PackageSigner stranger(std::string(8, '\x42'), std::string(32, '\x07'));
  struct Case {
    const char* name;
    std::string url;  // empty: /pkg on the manifest's server
    std::string signature;
    std::string error_start;
  };
  // The short body is matched only by the start of its message, since the rest describes how the
  // transfer broke off.
  Case cases[] = {
      {"short body", short_body.url("/pkg"), signer.sign(package), "package download "},
      {"another key's signature", "", stranger.sign(package), "the package was signed with another key"},
      {"404", "/missing", signer.sign(package), "package download answered HTTP 404"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    InstallFolder folder;
    // An empty URL means /pkg on the fake server, a leading slash another path there, and anything
    // else is taken as a full URL, as the raw server's is.
    std::string url = c.url.empty() ? server.url("/pkg") : c.url.starts_with("/") ? server.url(c.url) : c.url;
    // Answers are chosen by path here and not by order, because the number of requests that reach
    // this server differs between the cases.
    server.set_handler([&](const fakes::Recorded& r) {
      if (r.path == MANIFEST_PATH) return Answer::json(200, manifest("1.0.0", url, c.signature));
      if (r.path == "/pkg") return Answer::reply(200, package);
      return Answer::reply(404, "no");
    });
    auto a = update_once(make_updater(server, folder));
    ASSERT_FALSE(a.result);
    EXPECT_TRUE(a.result.error().message.starts_with(c.error_start)) << a.result.error().message;
    EXPECT_TRUE(folder.untouched());
    EXPECT_THAT(folder.leftovers(), testing::IsEmpty());
  }
}

TEST(Download, AuthorizationGoesOnlyToTheManifestsOrigin) {
  const std::string package = package_bytes(1000);
  const std::string signature = PackageSigner::fixture().sign(package);
  struct Case {
    const char* name;
    bool package_on_manifest_server;  // else on another loopback port
    bool through_redirect;            // the manifest's server redirects to the other one
  };
  Case cases[] = {
      {"same origin", true, false}, {"another port", false, false}, {"cross-origin redirect", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both servers listen on the loopback address and differ only in their port, which is enough
    // to make them different origins.
    FakeServer server, other;
    InstallFolder folder;
    std::string url =
        c.package_on_manifest_server ? server.url(c.through_redirect ? "/jump" : "/pkg") : other.url("/pkg");
    server.set_handler([&](const fakes::Recorded& r) {
      if (r.path == MANIFEST_PATH) return Answer::json(200, manifest("1.0.0", url, signature));
      // The redirect leaves the origin in the middle of a download, so the header must be dropped
      // between two hops and not just chosen for the first URL.
      if (r.path == "/jump") return Answer::reply(302, "", {{"Location", other.url("/pkg")}});
      return Answer::reply(200, package);
    });
    other.set_handler([&](const fakes::Recorded&) { return Answer::reply(200, package); });
    auto a = update_once(make_updater(server, folder));
    ASSERT_TRUE(a.result) << a.result.error().message;

    // The manifest, a same-origin package and the redirecting hop carry it; the other origin never.
    auto mine = server.requests();
    // With the package on another port only the manifest request arrives here. Otherwise there are
    // two: the manifest and either /pkg or /jump.
    EXPECT_EQ(mine.size(), c.package_on_manifest_server ? 2u : 1u);
    for (const auto& r : mine) EXPECT_EQ(r.header("authorization"), "Bearer s3cret") << r.path;
    auto theirs = other.requests();
    // The other server is left out only when the package comes straight from the manifest's
    // server; a redirect leads there once.
    EXPECT_EQ(theirs.size(), c.package_on_manifest_server && !c.through_redirect ? 0u : 1u);
    for (const auto& r : theirs) {
      // Counting tells a header that is absent from one sent with an empty value. The version
      // header still arrives, so only the token is held back.
      EXPECT_EQ(r.count("authorization"), 0u);
      EXPECT_EQ(r.header("x-vantor-client-version"), "0.9.107");
    }
  }
}

TEST(Download, AStalledTransferEndsAfterItsBound) {
  const std::string package = package_bytes(5000);
  const std::string signature = PackageSigner::fixture().sign(package);
  for (bool head_arrives : {false, true}) {
    SCOPED_TRACE(head_arrives ? "stalls in the body" : "no head");
    FakeServer server;
    InstallFolder folder;
    // The stream is never finished, so after its first 1000 bytes the client waits for more. In
    // the round without a head it is not attached to any answer.
    auto stream = std::make_shared<fakes::ChunkStream>();
    stream->send(package.substr(0, 1000));
    server.push(Answer::json(200, manifest("1.0.0", server.url("/pkg"), signature)));
    server.push(head_arrives ? Answer::chunked(stream) : Answer::hang());
    Options o;
    // Short enough for a quick test; the message shows 200 ms as 0.2 s.
    o.stall_limit = 200ms;
    auto started = std::chrono::steady_clock::now();
    auto a = update_once(make_updater(server, folder, o));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(a.result);
    EXPECT_EQ(a.result.error().message, "package download stalled: nothing received for 0.2 s");
    // A loose bound, so that a slow machine passes while a transfer that hangs for good is still
    // told apart.
    EXPECT_LT(took, 30s);
    // Bytes that came before the stall have been reported, even though the download fails as a
    // whole.
    EXPECT_EQ(sum_of(a), head_arrives ? 1000u : 0u);
    EXPECT_TRUE(folder.untouched());
    EXPECT_THAT(folder.leftovers(), testing::IsEmpty());
    // Both held answers are let go before the server goes out of scope.
    stream->cut();
    server.release_hangs();
  }
}

TEST(Install, AReadOnlyFolderFailsAndKeepsTheOriginal) {
  const std::string package = package_bytes(2000);
  FakeServer server;
  InstallFolder folder;
  server.push(
      Answer::json(200, manifest("1.0.0", server.url("/pkg"), PackageSigner::fixture().sign(package))));
  server.push(Answer::reply(200, package));
  // Creating or renaming a file needs write permission on the folder, not on the file, so this
  // blocks the install although the executable itself is still writable by its owner.
  std::filesystem::permissions(folder.dir(), std::filesystem::perms(0555));
  // Declared outside the block, so the result outlives the dropped capability.
  Attempt a{base::fail("not run"), {}, 0};
  {
    // The block keeps the capability away only while the update runs.
    NoPermissionOverride as_a_user;
    a = update_once(make_updater(server, folder));
  }
  // Write permission comes back before the first assertion, which may leave the test early; the
  // temporary folder could otherwise not be emptied by an ordinary user.
  std::filesystem::permissions(folder.dir(), std::filesystem::perms(0700));
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().message,
            fmt::format("cannot write to {}: Permission denied", folder.dir().string()));
  EXPECT_TRUE(folder.untouched());
  EXPECT_THAT(folder.leftovers(), testing::IsEmpty());
}

// All calls go to one builder, and the final error about a missing endpoint shows that a refused
// list leaves nothing behind, not even its valid first entry.
TEST(Builder, RefusesBadEndpointsAndHeadersWithoutEchoingValues) {
  update::UpdaterBuilder b(update::UpdaterSettings{});
  for (const char* bad :
       {"", "not a url", "ftp://updates.invalid/manifest", "/app-updates/ombrel-client/manifest"}) {
    // The good endpoint comes first, so one bad entry is enough to refuse the whole list.
    auto r = b.endpoints({"https://updates.invalid/m", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, fmt::format("update endpoint {} is not an absolute http or https URL", bad));
  }
  EXPECT_EQ(b.header("bad name", "x").error().message, "invalid update request header name");
  // A line break would end the header early. The message names the header but leaves its value
  // out, since the value may be a token that must not end up in a log.
  EXPECT_EQ(b.header("Authorization", "Bearer a\nb").error().message,
            "invalid value for update request header Authorization");
  // Nothing configured, nothing to check.
  EXPECT_EQ(std::move(b).build().error().message, "no update endpoint is configured");
}
