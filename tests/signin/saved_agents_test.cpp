/*
 * Checks the cleanup that deletes the credentials of the agents listed in agents.json and then the
 * file itself. The file doubles as the record of unfinished work: it goes once the cleanup has
 * finished and stays when a deletion fails, so the next start works through the whole list again.
 * The tests put credentials in a memory store, write the file, run the cleanup synchronously, and
 * compare the printed line, the file and what the store still holds. The last one covers the
 * threaded start and the default output.
 */
#include "signin/saved_agents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "account/vault/support.h"

namespace {

using namespace signin_test;
using Kind = signin::SavedAgentCleanupOutcome::Kind;
using platform::MemoryCredentialStore;

// Printed for an empty list and equally for a file that was deleted as unusable, so the line does
// not tell the two apart.
constexpr char FINISHED_EMPTY[] =
    "saved-Agent cleanup: finished (credentials cleared: 0, entries skipped: 0)";

class SavedAgents : public testing::Test {
 protected:
  fs::path agents() const { return tmp_.path() / "agents.json"; }
  // Puts the entry straight into the store under the exact name given, without going through the
  // vault.
  void stored(std::string_view name) { store_->put(SERVICE, name, R"({"client_secret":"s"})"); }
  bool holds(std::string_view name) const { return store_->peek(SERVICE, name).has_value(); }

  // Collects each printed line, so comparing with a vector of one string also proves that nothing
  // else was printed.
  std::vector<std::string> run() {
    std::vector<std::string> lines;
    signin::run_saved_agents_cleanup(tmp_.path(), *vault_,
                                     [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }

  TempDir tmp_;
  std::shared_ptr<MemoryCredentialStore> store_ = checked_store();
  // Members are initialised in the order they are declared, so the folder and the store must stay
  // above the vault that is built from them.
  std::shared_ptr<account::CredentialVault> vault_ =
      std::make_shared<account::CredentialVault>(store_, SERVICE, tmp_.path());
};

// Neither a missing file nor a missing folder may start a thread, print or touch the store. The
// callbacks fail the test if any line reaches them.
TEST_F(SavedAgents, WithoutTheFileNothingStartsOrPrints) {
  EXPECT_FALSE(
      signin::start_saved_agents_cleanup(tmp_.path(), vault_, [](std::string_view) { ADD_FAILURE(); }));
  EXPECT_FALSE(
      signin::start_saved_agents_cleanup(std::nullopt, vault_, [](std::string_view) { ADD_FAILURE(); }));
  EXPECT_EQ(signin::cleanup_saved_agents(tmp_.path(), *vault_), signin::SavedAgentCleanupOutcome{});
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(store_->calls().empty());
}

TEST_F(SavedAgents, DeletesListedAgentsOnceAndSkipsReservedNamesAndNonUrls) {
  for (auto name : {"https://a.example/agent/", "http://b.example:8080", "HTTPS://C.example/x",
                    "coordinator-session:https://c.example", "cell-session:https://c.example:cell:g1",
                    "coordinator-pkce:https://c.example", "ftp://files.example", "not a url"}) {
    stored(name);
  }
  // Removed along with the agent's own entry, but not counted as a further credential.
  stored("https://a.example/agent/#replacement");
  write_file(agents(), R"([
    {"url": "https://a.example/agent/", "name": "a"},
    {"url": "https://a.example/agent/"},
    {"url": "http://b.example:8080"},
    {"url": "HTTPS://C.example/x"},
    {"url": "coordinator-session:https://c.example"},
    {"url": "cell-session:https://c.example:cell:g1"},
    {"url": "coordinator-pkce:https://c.example"},
    {"url": "ftp://files.example"},
    {"url": "mailto:someone@example.com"},
    {"url": "http://"},
    {"url": "/relative/path"},
    {"url": "not a url"},
    {"url": 42}, {"name": "no url"}, "https://string.example", 7, null, [{"url": "https://nested.example"}]
  ])");

  EXPECT_EQ(run(), std::vector<std::string>{
                       "saved-Agent cleanup: finished (credentials cleared: 3, entries skipped: 8)"});
  EXPECT_FALSE(fs::exists(agents()));
  for (auto gone : {"https://a.example/agent/", "https://a.example/agent/#replacement",
                    "http://b.example:8080", "HTTPS://C.example/x"}) {
    EXPECT_FALSE(holds(gone)) << gone;
  }
  // These names are both listed and present in the store, so the check shows that a skipped entry
  // keeps its credential.
  for (auto kept : {"coordinator-session:https://c.example", "cell-session:https://c.example:cell:g1",
                    "coordinator-pkce:https://c.example", "ftp://files.example", "not a url"}) {
    EXPECT_TRUE(holds(kept)) << kept;
  }
}

TEST_F(SavedAgents, UnusableFilesAreDeletedUnreadWithTheFinishedLine) {
  const std::string listed = R"([{"url":"https://a.example"}])";
  // One byte above the limit of 1048576. JSON allows the trailing blanks, so size is the only
  // reason to refuse this content.
  const std::string oversized = listed + std::string(1048577 - listed.size(), ' ');
  // In order: an empty list, too large, cut off, an object instead of a list, and text after the
  // list. The credential must survive each of them, as no part of a bad file is acted on.
  for (const std::string& content : {std::string("[]"), oversized, std::string("[{\"url\":"),
                                     std::string(R"({"url":"https://a.example"})"), listed + " x"}) {
    stored("https://a.example");
    write_file(agents(), content);
    EXPECT_EQ(run(), std::vector<std::string>{FINISHED_EMPTY}) << content.substr(0, 40);
    EXPECT_FALSE(fs::exists(agents()));
    EXPECT_TRUE(holds("https://a.example")) << content.substr(0, 40);
  }
}

TEST_F(SavedAgents, AFileOfExactlyTheLimitIsStillRead) {
  const std::string listed = R"([{"url":"https://a.example"}])";
  stored("https://a.example");
  write_file(agents(), listed + std::string(1048576 - listed.size(), '\n'));
  EXPECT_EQ(run(), std::vector<std::string>{
                       "saved-Agent cleanup: finished (credentials cleared: 1, entries skipped: 0)"});
  EXPECT_FALSE(holds("https://a.example"));
}

// The lone byte FF is not valid UTF-8 and becomes U+FFFD, written EF BF BD, which is the name
// stored here.
TEST_F(SavedAgents, InvalidUtf8IsReplacedBeforeTheNameIsUsed) {
  stored("https://a.example/\xEF\xBF\xBD");
  write_file(agents(), "[{\"url\":\"https://a.example/\xff\"}]");
  EXPECT_EQ(run(), std::vector<std::string>{
                       "saved-Agent cleanup: finished (credentials cleared: 1, entries skipped: 0)"});
  EXPECT_FALSE(holds("https://a.example/\xEF\xBF\xBD"));
}

TEST_F(SavedAgents, AFailedDeletionKeepsTheFileAndTheNextStartRetries) {
  stored("https://a.example");
  stored("https://b.example");
  // The fault is tied to one name, so a.example can still be deleted in the same run.
  store_->set_faults("https://b.example", MemoryCredentialStore::FAIL_OPEN);
  const std::string content = R"([{"url":"https://a.example"},{"url":"https://b.example"},{"url":"x"}])";
  write_file(agents(), content);

  const std::string retry =
      "saved-Agent cleanup: will retry at the next start (credentials cleared: 1, failed: 1, entries "
      "skipped: 1)";
  EXPECT_EQ(run(), std::vector<std::string>{retry});
  EXPECT_EQ(read_file(agents()), content);
  EXPECT_FALSE(holds("https://a.example"));
  // The deletion that already succeeded counts as cleared again.
  EXPECT_EQ(run(), std::vector<std::string>{retry});

  // With the fault gone the count is 2: b.example, and a.example again, since an entry that is
  // already absent counts as cleared.
  store_->set_faults("https://b.example", MemoryCredentialStore::NONE);
  EXPECT_EQ(run(), std::vector<std::string>{
                       "saved-Agent cleanup: finished (credentials cleared: 2, entries skipped: 1)"});
  EXPECT_FALSE(fs::exists(agents()));
}

TEST_F(SavedAgents, FileSystemFailuresBecomeRetryWithZeroCounts) {
  // The child also keeps the folder from being empty, so a plain remove of the path would fail
  // too.
  fs::create_directories(agents() / "x");  // a folder: its metadata reads, its content does not
  EXPECT_EQ(signin::cleanup_saved_agents(tmp_.path(), *vault_),
            (signin::SavedAgentCleanupOutcome{Kind::retry, 0, 0, 0}));
  EXPECT_EQ(
      run(),
      std::vector<std::string>{
          "saved-Agent cleanup: will retry at the next start (credentials cleared: 0, failed: 0, entries "
          "skipped: 0)"});
}

TEST_F(SavedAgents, StartRunsOnItsOwnThreadAndPrintsToStandardError) {
  write_file(agents(), "[]");
  std::promise<std::string> line;
  auto printed = line.get_future();
  ASSERT_TRUE(signin::start_saved_agents_cleanup(
      tmp_.path(), vault_, [&](std::string_view l) { line.set_value(std::string(l)); }));
  ASSERT_EQ(printed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(printed.get(), FINISHED_EMPTY);

  // The first run used up the file, and without one nothing would be printed.
  write_file(agents(), "[]");
  testing::internal::CaptureStderr();
  // Without a callback the line goes to standard error, with a newline added.
  signin::run_saved_agents_cleanup(tmp_.path(), *vault_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(FINISHED_EMPTY) + "\n");
}

}  // namespace
