// The update commands through the dispatcher and the fake shell, against the fake coordinator's
// manifest and packages: answers, signals, request headers, progress events and the restart.
#include "update/commands.h"

#include <gmock/gmock.h>

#include <mutex>

#include "account/account_file.h"
#include "account/session_store.h"
#include "base/url.h"
#include "harness/signed_in.h"
#include "signals/spool.h"
#include "update/install_folder.h"
#include "update/package_signer.h"

namespace {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using update_test::InstallFolder;
using update_test::PackageSigner;
using namespace std::chrono_literals;

constexpr std::string_view MANIFEST_PATH = "/app-updates/ombrel-client/manifest";

// Fills the package with a repeatable pattern. The first bytes are 3, 100, 197 and 41, and because
// 97 and 253 share no factor the sequence repeats only after 253 bytes. Neither 20,000 nor 30,000
// is a multiple of 253, so a piece of that size that is dropped or put in the wrong place changes
// the bytes and fails the comparison with package_.
std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 97 + 3) % 253);
  return bytes;
}

// Signals of `code` in the spool, checking each has the plain shape the commands record.
std::uint64_t signals_of(std::string_view code, signals::Severity severity) {
  auto spool = signals::lock_spool();
  std::uint64_t count = 0;
  for (const auto& [key, signal] : spool->groups) {
    if (signal.code != code) continue;
    // The shape checks run on each count, including the baselines that SetUp takes. A matching
    // signal with an error class, frames or attributes fails the test that is counting, even if
    // the total is right.
    EXPECT_EQ(signal.severity, severity) << code;
    EXPECT_FALSE(signal.error_class) << code;
    EXPECT_TRUE(signal.frames.empty()) << code;
    EXPECT_TRUE(signal.attrs.empty()) << code;
    // Adds the group's own count rather than 1, since one group can stand for several occurrences
    // of the same signal.
    count += signal.count;
  }
  return count;
}

// Points the update commands at a temporary executable, a test key and a recording restart, then
// measures signals as differences from the baselines taken at the end of SetUp. Tests that need
// other conditions install their own seams in place of these.
class UpdateCommands : public harness::SignedInTest {
 protected:
  UpdateCommands() : SignedInTest("update", update::register_commands) {}

  void SetUp() override {
    SignedInTest::SetUp();
    update::CommandSeams seams;
    // An installation overwrites this file, so it must be the one in the test folder, which the
    // tests then inspect through folder_.
    seams.target = folder_.exe();
    seams.pubkey = PackageSigner::fixture().key_setting();
    seams.restart = [this](shell::App&, std::filesystem::path exe) {
      // Installations can overlap, as one test below makes them do, so the recorded paths are
      // written and read under mu_.
      std::lock_guard lock(mu_);
      restarts_.push_back(std::move(exe));
    };
    update::set_command_seams(std::move(seams));
    // Signals are counted from here on, so the tests don't depend on the spool being empty when
    // they start.
    checks_before_ = check_failed();
    installs_before_ = install_failed();
  }
  // The restart seam captures this, so it has to be replaced before the fixture is destroyed.
  void TearDown() override { update::set_command_seams({}); }

  // The base is the fake coordinator's, with no session stored for it.
  void sign_out() {
    ASSERT_TRUE(account::save_coordinator_settings(
        root_.path() / "config", {coordinator_.base_url(), std::nullopt, std::nullopt, std::nullopt}));
  }

  // Publishes a manifest for the running platform. It does not serve the package itself: a test
  // that installs must also call set_package() with the same name. The signature covers package_
  // unless signed_bytes is given, which is how a test gets a signature that does not match the
  // download.
  void offer(std::string version, std::optional<std::string> notes, std::string_view package_name = "pkg",
             std::optional<std::string> signed_bytes = std::nullopt) {
    Json entry = {{"url", coordinator_.package_url(package_name)},
                  {"signature", PackageSigner::fixture().sign(signed_bytes.value_or(package_))}};
    Json m = {{"version", std::move(version)}, {"platforms", {{std::string(update::platform_key()), entry}}}};
    // Without notes the key is left out of the manifest altogether; it is not sent as null.
    if (notes) m["notes"] = *notes;
    coordinator_.set_manifest(m);
  }

  std::uint64_t new_check_failed() const { return check_failed() - checks_before_; }
  std::uint64_t new_install_failed() const { return install_failed() - installs_before_; }
  static std::uint64_t check_failed() {
    return signals_of(update::CHECK_FAILED_SIGNAL, signals::Severity::warning);
  }
  static std::uint64_t install_failed() {
    return signals_of(update::INSTALL_FAILED_SIGNAL, signals::Severity::error);
  }
  std::vector<std::filesystem::path> restarts() const {
    std::lock_guard lock(mu_);
    return restarts_;
  }

  InstallFolder folder_;
  const std::string package_ = package_bytes(200'000);
  // Mutable so that the const restarts() can lock it.
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> restarts_;
  std::uint64_t checks_before_ = 0;
  std::uint64_t installs_before_ = 0;
};

TEST_F(UpdateCommands, CheckAnswersAndInstallRefusalsForEachManifestOutcome) {
  sign_in();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* answer;  // of check_for_update, byte for byte
    bool installable;
  };
  // Versions are compared by number, not as text: 0.9.9 is older than 0.9.107 because 9 is less
  // than 107, though a string comparison would put it later. A pre-release of a higher version,
  // 0.9.108-beta.1, still counts as newer. When nothing is available, the answer repeats the
  // current version as latestVersion and drops the notes, even if the manifest had some.
  const std::vector<Case> cases = {
      {"newer with notes", [&] { offer("1.0.0", "Faster start"); },
       R"({"available":true,"currentVersion":"0.9.107","latestVersion":"1.0.0","notes":"Faster start","macosRequired":null})",
       true},
      {"newer without notes", [&] { offer("0.9.108-beta.1", std::nullopt); },
       R"({"available":true,"currentVersion":"0.9.107","latestVersion":"0.9.108-beta.1","notes":null,"macosRequired":null})",
       true},
      {"equal", [&] { offer("0.9.107", "Same"); },
       R"({"available":false,"currentVersion":"0.9.107","latestVersion":"0.9.107","notes":null,"macosRequired":null})",
       false},
      {"older", [&] { offer("0.9.9", "Old"); },
       R"({"available":false,"currentVersion":"0.9.107","latestVersion":"0.9.107","notes":null,"macosRequired":null})",
       false},
      {"platform missing",
       [&] {
         // The version is higher than the running one, but the only entry is for another platform,
         // so this shows that a newer version alone is not enough to make an update available.
         coordinator_.set_manifest(
             Json{{"version", "2.0.0"},
                  {"platforms",
                   {{"other-os", {{"url", coordinator_.package_url("pkg")}, {"signature", "c2ln"}}}}}});
       },
       R"({"available":false,"currentVersion":"0.9.107","latestVersion":"0.9.107","notes":null,"macosRequired":null})",
       false},
      {"unscripted service", [&] { coordinator_.set_manifest(std::nullopt); },
       R"({"available":false,"currentVersion":"0.9.107","latestVersion":"0.9.107","notes":null,"macosRequired":null})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Leaving quiet out and passing false must give the same bytes.
    for (Json args : {Json::object(), Json{{"quiet", false}}}) {
      auto answer = call("check_for_update", args);
      EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
      EXPECT_EQ(answer.body, c.answer);
    }
    // Only the refusals are exercised here. Installable offers are left alone, so the folder stays
    // untouched and no restart is recorded.
    if (!c.installable) {
      EXPECT_EQ(error_of("install_update", Json::object()), "no update available");
    }
  }
  EXPECT_EQ(new_check_failed(), 0u);
  EXPECT_EQ(new_install_failed(), 0u);
  EXPECT_TRUE(restarts().empty());
  EXPECT_TRUE(folder_.untouched());
}

TEST_F(UpdateCommands, AFailingCheckWarnsUnlessQuiet) {
  sign_in();
  coordinator_.script("GET", std::string(MANIFEST_PATH), Answer::reply(500, "down"), 100);
  struct Case {
    Json args;
    std::uint64_t signals;
  };
  // Only an explicit true silences the signal; null and a missing key both count as not quiet. The
  // caller gets the error text in all four cases.
  for (const auto& c : std::vector<Case>{
           {{{"quiet", true}}, 0}, {{{"quiet", false}}, 1}, {{{"quiet", nullptr}}, 1}, {Json::object(), 1}}) {
    SCOPED_TRACE(c.args.dump());
    // Taken anew for each case because the count keeps growing: after the four cases it stands at
    // 3.
    const auto before = new_check_failed();
    EXPECT_THAT(error_of("check_for_update", c.args), testing::StartsWith("update check failed: "));
    EXPECT_EQ(new_check_failed() - before, c.signals);
  }
  // The installation has no quiet: its failed check always warns.
  const auto before = new_check_failed();
  EXPECT_THAT(error_of("install_update", Json::object()), testing::StartsWith("update check failed: "));
  EXPECT_EQ(new_check_failed() - before, 1u);
  EXPECT_EQ(new_install_failed(), 0u);

  // Quiet of another type is refused before anything is asked.
  coordinator_.clear_scripts();
  const auto asked = coordinator_.count("GET", MANIFEST_PATH);
  EXPECT_THAT(error_of("check_for_update", {{"quiet", "yes"}}), testing::HasSubstr("quiet"));
  EXPECT_EQ(coordinator_.count("GET", MANIFEST_PATH), asked);
}

// Failures that come before the manifest request carry no "update check failed: " prefix and
// record no signal, unlike the failed checks in the test above.
TEST_F(UpdateCommands, ASetUpFailureReachesTheUiAsItIs) {
  const std::string base = "no-scheme.example";
  const std::string endpoint = base + std::string(MANIFEST_PATH);
  // The expected message is built from the parser's own error, so the test holds if the parser's
  // wording changes.
  auto parsed = base::Url::parse(endpoint);
  ASSERT_FALSE(parsed);
  update::CommandSeams seams;
  seams.target = folder_.exe();
  seams.pubkey = PackageSigner::fixture().key_setting();
  seams.coordinator_base = [&]() -> base::Result<std::string> { return base; };
  update::set_command_seams(std::move(seams));
  const std::string expected = "bad update endpoint " + endpoint + ": " + parsed.error().message;
  EXPECT_EQ(error_of("check_for_update", Json::object()), expected);
  EXPECT_EQ(error_of("install_update", Json::object()), expected);

  // The base's own failure passes unchanged too.
  update::CommandSeams failing;
  failing.pubkey = PackageSigner::fixture().key_setting();
  failing.coordinator_base = []() -> base::Result<std::string> { return base::fail("config dir: no home"); };
  update::set_command_seams(std::move(failing));
  EXPECT_EQ(error_of("check_for_update", {{"quiet", false}}), "config dir: no home");
  EXPECT_EQ(error_of("install_update", Json::object()), "config dir: no home");
  EXPECT_EQ(new_check_failed(), 0u);
  EXPECT_EQ(new_install_failed(), 0u);
}

TEST_F(UpdateCommands, ABuildWithoutAnUpdateKeyAsksForNothing) {
  sign_in();
  // A newer version is on offer, so the refusals below can come only from the empty key and not
  // from a lack of updates.
  offer("1.0.0", "Faster start");
  update::CommandSeams seams;
  seams.target = folder_.exe();
  seams.pubkey = "";
  update::set_command_seams(std::move(seams));
  const auto asked = coordinator_.count("GET", MANIFEST_PATH);
  for (Json args : {Json::object(), Json{{"quiet", true}}}) {
    EXPECT_EQ(error_of("check_for_update", args), "updates are not configured for this build");
  }
  EXPECT_EQ(error_of("install_update", Json::object()), "updates are not configured for this build");
  EXPECT_EQ(coordinator_.count("GET", MANIFEST_PATH), asked);
  EXPECT_EQ(new_check_failed(), 0u);
  EXPECT_EQ(new_install_failed(), 0u);
  EXPECT_TRUE(restarts().empty());
  EXPECT_TRUE(folder_.untouched());
}

TEST_F(UpdateCommands, TheManifestRequestCarriesIdentityOsVersionAndOnlyThisBasesToken) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> bearer;
  };
  // The signed-in case comes last because sign_out() only writes the coordinator settings and has
  // no step that deletes a stored session.
  const std::vector<Case> cases = {
      {"signed out", [&] { sign_out(); }, std::nullopt},
      {"token of another base",
       [&] {
         sign_out();
         ASSERT_TRUE(account::save_session(*vault_, "http://127.0.0.1:9", "coord_other_base"));
       },
       std::nullopt},
      {"signed in", [&] { sign_in(); }, token_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = coordinator_.count("GET", MANIFEST_PATH);
    ASSERT_TRUE(json_of("check_for_update", Json::object()));
    auto seen = coordinator_.requests("GET", MANIFEST_PATH);
    // The recorded requests accumulate over the cases, so the check is for exactly one more, and
    // the last one belongs to this case.
    ASSERT_EQ(seen.size(), before + 1);
    const auto& r = seen.back();
    EXPECT_EQ(r.header("x-vantor-client-version"), "1.2.3-test");
    EXPECT_EQ(r.header("x-vantor-client-platform"), "linux");
    EXPECT_EQ(r.header("x-vantor-os-version"), update::os_version());
    // An expected nullopt means the header must be absent, not merely empty.
    EXPECT_EQ(r.header("authorization"), c.bearer ? std::optional("Bearer " + *c.bearer) : std::nullopt);
  }
}

TEST(OsVersion, KernelReleaseIsSentOnlyAsShortVisibleAscii) {
  const std::string longest(64, 'a');
  struct Case {
    std::string release;
    std::optional<std::string> header;
  };
  // Surrounding whitespace is trimmed first, then the value is taken whole or not at all. 64
  // characters pass and 65 give no header rather than a shortened one; an inner space, a control
  // character or a non-ASCII byte also rejects the whole release.
  for (const auto& c : std::vector<Case>{{"6.8.0-45-generic", "6.8.0-45-generic"},
                                         {" \t6.1.0-rt\n", "6.1.0-rt"},
                                         {longest, longest},
                                         {longest + "a", std::nullopt},
                                         {"", std::nullopt},
                                         {" \n", std::nullopt},
                                         {"6.8 0", std::nullopt},
                                         {"6.8\x01", std::nullopt},
                                         {"6.8\xc3\xa9", std::nullopt}}) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(update::os_version_from_release(c.release), c.header);
  }
  EXPECT_TRUE(update::os_version()) << "this machine's kernel release";
}

TEST_F(UpdateCommands, InstallReportsCumulativeProgressToEveryWindowThenRestarts) {
  sign_in();
  // A chunk of 0 serves the package with a Content-Length, so the events know the total. The other
  // pass sends it chunked, with no length announced, and the total must then be null.
  for (std::size_t chunk : {std::size_t{0}, std::size_t{30'000}}) {
    SCOPED_TRACE(chunk == 0 ? "Content-Length" : "chunked");
    // Events and restarts of the first pass would otherwise be counted in the second, breaking
    // both the single expected restart and the rising totals.
    fake_app().clear();
    restarts_.clear();
    coordinator_.set_package("pkg", package_, chunk);
    offer("1.0.0", "Faster start");

    auto answer = call("install_update", Json::object());
    EXPECT_EQ(answer.kind, shell::IpcAnswer::Kind::json);
    EXPECT_EQ(answer.body, "null");
    EXPECT_THAT(restarts(), testing::ElementsAre(folder_.exe()));
    EXPECT_EQ(folder_.bytes(), package_);
    EXPECT_THAT(folder_.leftovers(), testing::IsEmpty());

    auto events = fake_app().events_named(update::PROGRESS_EVENT);
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (const auto& e : events) {
      EXPECT_FALSE(e.target) << "sent to every window";
      ASSERT_TRUE(e.payload["downloaded"].is_number_unsigned()) << e.payload.dump();
      const auto downloaded = e.payload["downloaded"].template get<std::uint64_t>();
      // Strictly greater, starting from 0: an event that reports zero bytes or repeats the
      // previous total fails.
      EXPECT_GT(downloaded, last);
      last = downloaded;
      if (chunk == 0) {
        EXPECT_EQ(e.payload["total"], package_.size());
      } else {
        EXPECT_TRUE(e.payload["total"].is_null());
      }
    }
    EXPECT_EQ(last, package_.size());
    // The package request goes to the manifest's origin, so it carries the session too.
    auto fetched = coordinator_.requests("GET", "/app-updates/packages/pkg");
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(fetched.back().header("authorization"), "Bearer " + token_);
  }
  EXPECT_EQ(new_install_failed(), 0u);
}

TEST_F(UpdateCommands, AWronglySignedPackageIsRefusedAndTheExecutableKept) {
  sign_out();  // a signed-out user gets as far as the download
  coordinator_.set_package("pkg", package_);
  // The signature is made over 200,001 bytes while the 200,000 of package_ are served, so the
  // download completes but cannot verify.
  offer("1.0.0", std::nullopt, "pkg", package_ + "x");
  EXPECT_THAT(error_of("install_update", Json::object()), testing::StartsWith("update install failed: "));
  EXPECT_EQ(new_install_failed(), 1u);
  EXPECT_EQ(new_check_failed(), 0u);
  EXPECT_TRUE(folder_.untouched());
  EXPECT_THAT(folder_.leftovers(), testing::IsEmpty());
  EXPECT_TRUE(restarts().empty());

  // A package the service no longer has fails the same way.
  offer("1.0.0", std::nullopt, "gone");
  EXPECT_THAT(error_of("install_update", Json::object()), testing::StartsWith("update install failed: "));
  EXPECT_EQ(new_install_failed(), 2u);
  EXPECT_TRUE(folder_.untouched());
}

TEST_F(UpdateCommands, OverlappingInstallsEachInstallWholly) {
  sign_in();
  coordinator_.set_package("pkg", package_, 20'000);
  offer("1.0.0", std::nullopt);
  // Both calls are started before either is waited for, so that they can overlap.
  auto first = start_call("install_update", Json::object());
  auto second = start_call("install_update", Json::object());
  for (auto* box : {&first, &second}) {
    auto answer = (*box)->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "null");
  }
  EXPECT_EQ(restarts().size(), 2u);
  // Two package requests show that the second installation does its own download instead of
  // sharing the first one's.
  EXPECT_EQ(coordinator_.count("GET", "/app-updates/packages/pkg"), 2u);
  EXPECT_EQ(folder_.bytes(), package_);
  EXPECT_EQ(folder_.mode(), 0755u);
  EXPECT_THAT(folder_.leftovers(), testing::IsEmpty());
  // Both downloads reported their own running totals.
  std::size_t complete = 0;
  for (const auto& e : fake_app().events_named(update::PROGRESS_EVENT)) {
    if (e.payload["downloaded"] == package_.size()) ++complete;
  }
  EXPECT_EQ(complete, 2u);
}

}  // namespace
