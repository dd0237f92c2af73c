/*
 * Exercises the start of signal reporting: choosing the version, merging the saved spool with what
 * is already in memory, absorbing the panic file and starting the uploader. The fixture's start()
 * supplies the arguments, with a counter in place of a real uploader. Spool and config are global,
 * so the tests work on shared state through the fixture's base class. Files must be written before
 * signals_init, since a later call reads nothing.
 */
#include "signals/init.h"

#include <filesystem>
#include <string>

#include "signals/constants.h"
#include "signals/panic.h"
#include "signals/spool.h"
#include "support.h"

using signals::Severity;
using signals::Signal;

namespace {

// The package version is kept when it is well formed and differs from the one in the description;
// otherwise the result is 0.0.0-dev. A space, 65 characters or an empty text make it malformed. A
// description without a readable version string leaves nothing to compare with, so 0.5.8 then
// passes.
TEST(SignalVersion, PackageVersionOnlyWhenItIsTheBuildsOwn) {
  const struct {
    std::string package;
    std::string description;
    std::string version;
  } cases[] = {
      {"0.9.107", R"({"version":"0.5.8"})", "0.9.107"},
      {"0.5.8", R"({"version":"0.5.8"})", "0.0.0-dev"},
      {"1.2.3-rc.1+b.5", R"({"version":"0.5.8"})", "1.2.3-rc.1+b.5"},
      {"1.0 beta", R"({"version":"0.5.8"})", "0.0.0-dev"},
      {std::string(65, '1'), R"({"version":"0.5.8"})", "0.0.0-dev"},
      {"", R"({"version":"0.5.8"})", "0.0.0-dev"},
      {"0.5.8", "not json", "0.5.8"},
      {"0.5.8", R"({"version":5})", "0.5.8"},
      {"0.5.8", R"({"name":"x"})", "0.5.8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signals::signal_version(c.package, c.description), c.version)
        << c.package << " / " << c.description;
  }
}

class SignalsInit : public signals_test::GlobalSignals {
 protected:
  signals::SignalsStart start() {
    // This version differs from the one in the description, so it reaches the config unchanged.
    return {dir_.path(), "0.9.107", R"({"version":"0.5.8"})", [this] { ++uploaders_; }};
  }
  int uploaders_ = 0;
};

TEST_F(SignalsInit, FixesTheConfigLoadsTheSpoolAndRunsOnce) {
  // Recorded before start-up: merges with the saved group of the same key.
  signals::record_signal("client.stream.dropped", Severity::warning, std::nullopt, {}, nullptr);
  // One group with the same key as the signal recorded above, one with an invalid code, and an
  // overflow count for another component.
  signals_test::write_file(
      dir_ / "signals.json",
      R"({"groups":[)"
      R"({"component":"client_desktop","code":"client.stream.dropped","severity":"error","count":4,"first_ts":1,"last_ts":2},)"
      R"({"component":"client_desktop","code":"client.Bad.code","severity":"error","count":1,"first_ts":1,"last_ts":2}],)"
      R"("overflow":{"client_ios":7}})");
  signals_test::write_file(dir_ / signals::PANIC_FILE_NAME,
                           R"({"file":"src/a.cpp","line":3,"count":1,"first_ts":5,"last_ts":5})");

  signals::signals_init(start());
  const auto* config = signals::signals_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->version, "0.9.107");
  EXPECT_EQ(config->platform, signals::SIGNAL_PLATFORM);
  EXPECT_EQ(config->spool_path, dir_ / "signals.json");
  ASSERT_TRUE(signals::panic_record_path());
  EXPECT_EQ(*signals::panic_record_path(), dir_ / "signals_panic.json");
  EXPECT_EQ(uploaders_, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / signals::PANIC_FILE_NAME));

  auto g = signals_test::spool_groups();
  // The two are the merged group and the one made from the panic file, which is deleted once
  // absorbed.
  ASSERT_EQ(g.size(), 2u);  // the upper-case code was dropped at load
  const Signal dropped = signals::lock_spool()->groups.at("client_desktop|client.stream.dropped||");
  // Four from the file and one from memory. The merged group takes the graver severity, error over
  // warning, and the earlier first_ts, here the saved 1.
  EXPECT_EQ(dropped.count, 5u);
  EXPECT_EQ(dropped.severity, Severity::error);
  EXPECT_EQ(dropped.first_ts, 1);
  EXPECT_EQ(signals::lock_spool()->overflow.at(signals::Component::client_ios), 7u);
  EXPECT_TRUE(signals::lock_spool()->changed);

  // A second call changes nothing: no reload, no absorption, no second uploader.
  signals_test::write_file(dir_ / signals::PANIC_FILE_NAME, R"({"count":1})");
  signals::signals_init({dir_ / "other", "1.0.0", "{}", [this] { ++uploaders_; }});
  // The second call named another folder, version and description, so any effect of it would show
  // in these checks.
  EXPECT_EQ(uploaders_, 1);
  EXPECT_EQ(signals::signals_config()->version, "0.9.107");
  EXPECT_TRUE(std::filesystem::exists(dir_ / signals::PANIC_FILE_NAME));
  EXPECT_EQ(signals::lock_spool()->groups.at("client_desktop|client.stream.dropped||").count, 5u);

  signals::flush_spool();
  auto saved = signals::read_spool(signals_test::read_file(dir_ / "signals.json").value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->groups.size(), 2u);
}

TEST_F(SignalsInit, ARefusedOrMissingSpoolGivesAnEmptyStart) {
  // The line number is 2^32, one more than 32 unsigned bits can hold. Such a frame refuses the
  // whole spool, unlike a bad code, which costs only its own group.
  const std::string refused =
      R"({"groups":[{"component":"client_desktop","code":"client.a","severity":"error","count":1,"first_ts":1,)"
      R"("last_ts":2,"frames":[{"file":"src/a.rs","line":4294967296}]}]})";
  signals_test::write_file(dir_ / "signals.json", refused);
  signals::signals_init(start());
  EXPECT_TRUE(signals_test::spool_groups().empty());
  // With nothing marked as changed, the flush below does not write, so the refused file keeps its
  // exact bytes.
  EXPECT_FALSE(signals::lock_spool()->changed);
  signals::flush_spool();
  EXPECT_EQ(signals_test::read_file(dir_ / "signals.json"), refused);  // left alone until a change
  EXPECT_EQ(uploaders_, 1);
}

TEST_F(SignalsInit, OnlyOverflowCountsLoadedLeaveTheSpoolUnchanged) {
  signals_test::write_file(dir_ / "signals.json", R"({"overflow":{"client_desktop":999999}})");
  signals::lock_spool()->overflow[signals::Component::client_desktop] = 5;
  signals::signals_init(start());
  // 999999 from the file and 5 from memory would make 1000004, but the sum is capped at one
  // million.
  EXPECT_EQ(signals::lock_spool()->overflow.at(signals::Component::client_desktop), 1'000'000u);
  // Adding up loaded overflow counts does not mark the spool, whereas the merged group and
  // absorbed panic in the first test did.
  EXPECT_FALSE(signals::lock_spool()->changed);
}

// Without a folder there is no config, no panic path and no uploader. Recording still works, and
// the flush has nowhere to write, so the group stays in memory and the fixture's folder stays
// empty.
TEST_F(SignalsInit, WithoutADataFolderSignalsStayInMemory) {
  signals::signals_init({std::nullopt, "0.9.107", "{}", [this] { ++uploaders_; }});
  EXPECT_FALSE(signals::signals_config());
  EXPECT_FALSE(signals::panic_record_path());
  EXPECT_EQ(uploaders_, 0);
  signals::record_signal("client.x", Severity::info, std::nullopt, {}, nullptr);
  signals::flush_spool();
  EXPECT_EQ(signals_test::spool_groups().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
