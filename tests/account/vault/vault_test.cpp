/*
 * Runs the credential vault over an in-memory store that can be told to fail or refuse calls on
 * single entries, and checks the answers along with the raw entries and files left behind. A
 * delete that the store refuses is recorded as a digest in the forgotten file, which hides the
 * value from loads. A refused overwrite goes to a "#replacement" twin that loads read first, and
 * records in the legacy file move into the store when loaded. Most cases are rows of one table,
 * each run with a fresh Env; separate tests cover folders, threads, the JSON form and the session
 * fingerprint.
 */
#include "account/vault.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "account/vault/support.h"
#include "base/encoding.h"

namespace {

using namespace signin_test;
using account::StoredCreds;
using platform::MemoryCredentialStore;

struct Env {
  TempDir tmp;
  std::shared_ptr<MemoryCredentialStore> store = checked_store();
  // Built from tmp and store, so it has to be declared after them.
  account::CredentialVault vault{store, SERVICE, tmp.path()};

  fs::path forgotten_path() const { return tmp.path() / account::FORGOTTEN_FILE; }
  fs::path legacy_path() const { return tmp.path() / account::LEGACY_FILE; }
  // Looks past the vault, so a value that loads hide as forgotten is still seen here.
  std::optional<std::string> entry(std::string_view name) const { return store->peek(SERVICE, name); }
  void put(std::string_view name, std::string_view text) { store->put(SERVICE, name, text); }
  // A failed load fails the test and then reads as nothing, so a case that expects nothing cannot
  // pass because of an error.
  std::optional<StoredCreds> load(std::string_view name) {
    auto loaded = vault.load_credentials(name);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : std::nullopt;
  }
  bool folder_empty() const { return fs::is_empty(tmp.path()); }
};

StoredCreds bearer(std::string token) { return StoredCreds{.bearer_token = std::move(token)}; }

struct VaultCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Returns void because the ASSERT macros leave a function with a bare return.
  std::function<void(Env&)> run;
};

const std::vector<VaultCase> VAULT_CASES = {
    {"NeverStoredLoadsAsNothingAndWritesNoFile",
     [](Env& env) {
       EXPECT_EQ(env.load("coordinator-session:https://c.example"), std::nullopt);
       // Deleting what was never stored succeeds, and it must not create a forgotten file for a
       // value that does not exist.
       ASSERT_TRUE(env.vault.delete_credentials("coordinator-session:https://c.example"));
       EXPECT_TRUE(env.folder_empty());
       EXPECT_EQ(env.store->size(), 0u);
     }},
    {"EmptyRecordIsStoredAsBracesAndLoadsAsRecord",
     [](Env& env) {
       ASSERT_TRUE(env.vault.save_credentials("n", StoredCreds{}));
       EXPECT_EQ(env.entry("n"), "{}");
       // An empty record is still a record: it loads as one with no members set, not as nothing.
       EXPECT_EQ(env.load("n"), StoredCreds{});
     }},
    {"MembersKeepTheirOrderExactTextAndInteger",
     [](Env& env) {
       // The token has a quote, a backslash, a non-ASCII letter and a newline to test the escapes.
       // The integer is 2^64 - 1, the largest 64-bit value, which would lose digits if it passed
       // through a double.
       StoredCreds record{.bearer_token = "b \"q\" \\ ü\n",
                          .client_id = "id",
                          .client_secret = "verifier",
                          .issued_at = 18446744073709551615u};
       ASSERT_TRUE(env.vault.save_credentials("n", record));
       EXPECT_EQ(env.entry("n"),
                 R"({"bearer_token":"b \"q\" \\ ü\n","client_id":"id","client_secret":"verifier",)"
                 R"("issued_at":18446744073709551615})");
       EXPECT_EQ(env.load("n"), record);
       ASSERT_TRUE(
           env.vault.save_credentials("p", StoredCreds{.client_secret = "v", .issued_at = 1700000000}));
       // Members that are not set are left out and not written as null.
       EXPECT_EQ(env.entry("p"), R"({"client_secret":"v","issued_at":1700000000})");
     }},
    {"RefusedOverwriteWritesTheTwinWhichLoadsFirst",
     [](Env& env) {
       env.put("n", R"({"bearer_token":"old"})");
       // The store keeps "old" under n, yet the save succeeds because the new text goes to the
       // twin.
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_OVERWRITE);
       ASSERT_TRUE(env.vault.save_credentials("n", bearer("new")));
       EXPECT_EQ(env.entry("n"), R"({"bearer_token":"old"})");
       EXPECT_EQ(env.entry("n#replacement"), R"({"bearer_token":"new"})");
       // The twin has to win, or the load would bring back the stale "old".
       EXPECT_EQ(env.load("n"), bearer("new"));
     }},
    {"SuccessfulSaveRemovesAnOldTwin",
     [](Env& env) {
       env.put("n#replacement", R"({"bearer_token":"twin"})");
       // Since a twin loads first, a save that reaches the entry itself must also remove the twin,
       // or "twin" would go on hiding "new".
       ASSERT_TRUE(env.vault.save_credentials("n", bearer("new")));
       EXPECT_EQ(env.entry("n#replacement"), std::nullopt);
       EXPECT_EQ(env.load("n"), bearer("new"));
     }},
    {"BadTwinFailsEveryLoadWithTheReadersMessage",
     [](Env& env) {
       env.put("n", R"({"bearer_token":"good"})");
       // The closing brace is missing. The good record under n is no fallback, as it may be older
       // than the twin.
       env.put("n#replacement", "{\"bearer_token\":\"s3cret\"");
       auto loaded = env.vault.load_credentials("n");
       ASSERT_FALSE(loaded);
       EXPECT_EQ(loaded.error(), account::parse_stored_creds("{\"bearer_token\":\"s3cret\"").error());
       // The message may not quote the text it failed on, because that text holds a token.
       EXPECT_EQ(loaded.error().message.find("s3cret"), std::string::npos);
       // The failed load repaired nothing, so the next one fails in the same way.
       EXPECT_FALSE(env.vault.load_credentials("n"));
     }},
    {"RefusedDeleteForgetsTheValueAndSavingItAgainRestoresIt",
     [](Env& env) {
       const std::string text = R"({"bearer_token":"t"})";
       env.put("n", text);
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_DELETE);
       // Succeeds although the store keeps the value, because recording its digest is enough to
       // hide it.
       ASSERT_TRUE(env.vault.delete_credentials("n"));
       EXPECT_EQ(read_file(env.forgotten_path()), fmt::format("[\"{}\"]", account::vault_digest("n", text)));
       EXPECT_EQ(account::vault_digest("n", text).size(), 64u);
       EXPECT_EQ(env.load("n"), std::nullopt);
       // The value is still in the store; only the digest keeps loads from returning it.
       EXPECT_EQ(env.entry("n"), text);

       // A second refused delete keeps it forgotten and adds nothing.
       ASSERT_TRUE(env.vault.delete_credentials("n"));
       EXPECT_EQ(read_file(env.forgotten_path()), fmt::format("[\"{}\"]", account::vault_digest("n", text)));
       EXPECT_EQ(env.load("n"), std::nullopt);

       // The same name and text give the same digest, so the save has to take it off the list, or
       // the value just saved would stay hidden.
       ASSERT_TRUE(env.vault.save_credentials("n", bearer("t")));
       EXPECT_EQ(read_file(env.forgotten_path()), "[]");
       EXPECT_EQ(env.load("n"), bearer("t"));
     }},
    {"RefusedDeleteOfAnUnreadableValueReportsTheDeletion",
     [](Env& env) {
       env.put("n", R"({"bearer_token":"t"})");
       // Without reading the value no digest can be made, so the delete can neither remove nor
       // hide it. The error then names the refused delete and not the failed read.
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_DELETE | MemoryCredentialStore::FAIL_GET);
       auto deleted = env.vault.delete_credentials("n");
       ASSERT_FALSE(deleted);
       EXPECT_EQ(deleted.error().message, "credential-vault forget: test store: delete refused");
       EXPECT_FALSE(fs::exists(env.forgotten_path()));
       env.store->set_faults("n", MemoryCredentialStore::NONE);
       // With the faults gone the value loads again, as the failed delete had hidden nothing.
       EXPECT_EQ(env.load("n"), bearer("t"));
     }},
    {"ForgottenFileIsSortedCompactWithoutNewline",
     [](Env& env) {
       // All three hold the same text, so the digests differ only through the names.
       for (const char* name : {"a", "b", "c"}) {
         env.put(name, "{}");
         env.store->set_faults(name, MemoryCredentialStore::REFUSE_DELETE);
         ASSERT_TRUE(env.vault.delete_credentials(name));
       }
       std::vector<std::string> digests = {account::vault_digest("a", "{}"), account::vault_digest("b", "{}"),
                                           account::vault_digest("c", "{}")};
       // The file is ordered by digest, which need not be the order in which the names were
       // deleted.
       std::sort(digests.begin(), digests.end());
       EXPECT_EQ(read_file(env.forgotten_path()),
                 fmt::format("[\"{}\",\"{}\",\"{}\"]", digests[0], digests[1], digests[2]));
       // The temporary file was moved onto the target, so none is left behind.
       EXPECT_FALSE(fs::exists(env.tmp.path() / "forgotten-credentials.json.tmp"));
     }},
    {"MalformedForgottenFileCountsAsEmptyAndIsReplaced",
     [](Env& env) {
       env.put("n", "{}");
       write_file(env.forgotten_path(), "[\"unterminated");
       // A list that cannot be read hides nothing, so the record still loads.
       EXPECT_EQ(env.load("n"), StoredCreds{});
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_DELETE);
       ASSERT_TRUE(env.vault.delete_credentials("n"));
       // The next forget writes a whole new list holding just its own digest.
       EXPECT_EQ(read_file(env.forgotten_path()), fmt::format("[\"{}\"]", account::vault_digest("n", "{}")));
     }},
    {"LegacyRecordMigratesOnceAndTheFileShrinks",
     [](Env& env) {
       write_file(env.legacy_path(), R"({"z": {}, "n": {"client_id": "agent", "bearer_token": "t", "x": 1},
                                         "m": {"issued_at": 5, "bearer_token": "x"}})");
       EXPECT_EQ(env.load("n"), (StoredCreds{.bearer_token = "t", .client_id = "agent"}));
       // The unknown member x is dropped and the token comes first, whatever the order in the
       // legacy file.
       EXPECT_EQ(env.entry("n"), R"({"bearer_token":"t","client_id":"agent"})");
       EXPECT_EQ(env.entry("n#replacement"), std::nullopt);
       // Only the migrated n is gone. The rest is written back with sorted keys and an indent of
       // two spaces.
       EXPECT_EQ(read_file(env.legacy_path()),
                 "{\n  \"m\": {\n    \"bearer_token\": \"x\",\n    \"issued_at\": 5\n  },\n  \"z\": {}\n}");
       // The second load comes from the store; nothing is written again.
       auto sets = [&] {
         // Kept in a local so that begin and end belong to the same list.
         auto calls = env.store->calls();
         return std::count_if(calls.begin(), calls.end(),
                              [](const std::string& c) { return c.starts_with("set "); });
       };
       auto sets_before = sets();
       EXPECT_EQ(env.load("n"), (StoredCreds{.bearer_token = "t", .client_id = "agent"}));
       EXPECT_EQ(sets(), sets_before);

       EXPECT_EQ(env.load("m"), (StoredCreds{.bearer_token = "x", .issued_at = 5}));
       EXPECT_EQ(env.load("z"), StoredCreds{});
       // Once its last record has moved, the file is removed and not left as an empty object.
       EXPECT_FALSE(fs::exists(env.legacy_path()));
       EXPECT_FALSE(fs::exists(env.forgotten_path()));
     }},
    {"FailedMigrationKeepsTheLegacyRecord",
     [](Env& env) {
       const std::string legacy = R"({"n":{"bearer_token":"t"}})";
       write_file(env.legacy_path(), legacy);
       // The record may leave the legacy file only after the store has taken it; the other way
       // round, this failed write would lose the only copy.
       env.store->set_faults("n", MemoryCredentialStore::FAIL_SET);
       auto loaded = env.vault.load_credentials("n");
       ASSERT_FALSE(loaded);
       EXPECT_EQ(loaded.error().message, "credential migration: test store: write failed");
       EXPECT_EQ(read_file(env.legacy_path()), legacy);
       env.store->set_faults("n", MemoryCredentialStore::NONE);
       // The next load tries the migration again and succeeds.
       EXPECT_EQ(env.load("n"), bearer("t"));
     }},
    {"MalformedLegacyFileCountsAsEmptyAndIsLeftAlone",
     [](Env& env) {
       // In turn: a missing closing brace, an issued_at that is a string, a member given twice,
       // and an array in place of an object.
       for (std::string legacy : {R"({"n":{"bearer_token":"t"})", R"({"n":{"issued_at":"5"}})",
                                  R"({"n":{"bearer_token":"a","bearer_token":"b"}})", R"(["n"])"}) {
         write_file(env.legacy_path(), legacy);
         EXPECT_EQ(env.load("n"), std::nullopt) << legacy;
         ASSERT_TRUE(env.vault.save_credentials("n", bearer("new")));
         // Clears the store again, so that the next round's load can find nothing there either.
         ASSERT_TRUE(env.vault.delete_credentials("n"));
         // Load, save and delete all leave a file they cannot understand as it was, byte for byte.
         EXPECT_EQ(read_file(env.legacy_path()), legacy);
       }
     }},
    {"SaveAndDeleteRemoveTheLegacyRecord",
     [](Env& env) {
       write_file(env.legacy_path(), R"({"n":{"bearer_token":"t"},"m":{}})");
       // The old record has to go along with the save, or it could migrate back after a later
       // delete of n.
       ASSERT_TRUE(env.vault.save_credentials("n", bearer("new")));
       EXPECT_EQ(read_file(env.legacy_path()), "{\n  \"m\": {}\n}");
       // m exists only in the legacy file; deleting it there leaves no record, so the file goes as
       // well.
       ASSERT_TRUE(env.vault.delete_credentials("m"));
       EXPECT_FALSE(fs::exists(env.legacy_path()));
       EXPECT_EQ(env.load("n"), bearer("new"));
     }},
    {"TwinPathUnhidesAValueForgottenUnderTheTwin",
     [](Env& env) {
       const std::string text = R"({"bearer_token":"new"})";
       env.put("n", R"({"bearer_token":"old"})");
       // Forgets in advance the exact text that the save below will write under the twin's name.
       write_file(env.forgotten_path(),
                  fmt::format("[\"{}\"]", account::vault_digest("n#replacement", text)));
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_OVERWRITE);
       ASSERT_TRUE(env.vault.save_credentials("n", bearer("new")));
       // Digests cover the entry name, so the save has to clear the one made for the twin, not
       // only the one for n; otherwise the load would fall back to "old".
       EXPECT_EQ(env.load("n"), bearer("new"));
       EXPECT_EQ(read_file(env.forgotten_path()), "[]");
     }},
    {"BothWritesRefusedReportsTheTwinsFailure",
     [](Env& env) {
       env.put("n", R"({"bearer_token":"old"})");
       env.put("n#replacement", R"({"bearer_token":"older"})");
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_OVERWRITE);
       env.store->set_faults("n#replacement", MemoryCredentialStore::FAIL_SET);
       auto saved = env.vault.save_credentials("n", bearer("s3cret"));
       ASSERT_FALSE(saved);
       // The twin is the last resort, so its failure is the one reported, and both older records
       // stay untouched.
       EXPECT_EQ(saved.error().message, "credential-vault save: test store: write failed");
       EXPECT_EQ(env.entry("n"), R"({"bearer_token":"old"})");
       EXPECT_EQ(env.entry("n#replacement"), R"({"bearer_token":"older"})");
     }},
    {"EntryThatCannotOpenWritesNothing",
     [](Env& env) {
       env.store->set_faults("n", MemoryCredentialStore::FAIL_OPEN);
       // This legacy record must outlive the failed save, which may drop it only after a write.
       write_file(env.legacy_path(), R"({"n":{}})");
       auto saved = env.vault.save_credentials("n", bearer("s3cret"));
       ASSERT_FALSE(saved);
       EXPECT_EQ(saved.error().message, "credential-vault entry: test store: cannot open the entry");
       EXPECT_EQ(env.store->size(), 0u);
       EXPECT_EQ(read_file(env.legacy_path()), R"({"n":{}})");
       auto loaded = env.vault.load_credentials("n");
       ASSERT_FALSE(loaded);
       EXPECT_EQ(loaded.error().message, "credential-vault entry: test store: cannot open the entry");
     }},
    {"FailedReadIsALoadError",
     [](Env& env) {
       env.put("n", "{}");
       env.store->set_faults("n", MemoryCredentialStore::FAIL_GET);
       auto loaded = env.vault.load_credentials("n");
       // A read that fails is an error and not an absent record, so a caller does not take a
       // broken store for a signed-out user.
       ASSERT_FALSE(loaded);
       EXPECT_EQ(loaded.error().message, "credential-vault load: test store: read failed");
     }},
    {"FailedDeleteOfTheTwinStopsBeforeTheEntry",
     [](Env& env) {
       env.put("n", "{}");
       env.put("n#replacement", "{}");
       // The twin is deleted first. Were n to go first, a failure here would leave a twin that
       // still loads.
       env.store->set_faults("n#replacement", MemoryCredentialStore::FAIL_OPEN);
       EXPECT_FALSE(env.vault.delete_credentials("n"));
       EXPECT_EQ(env.entry("n"), "{}");
     }},
    {"FileErrorsNameTheirStepAndLabel",
     [](Env& env) {
       env.put("n", "{}");
       env.store->set_faults("n", MemoryCredentialStore::REFUSE_DELETE);
       // A folder where the temporary file goes cannot be replaced: the write step fails.
       fs::create_directories(env.tmp.path() / "forgotten-credentials.json.tmp" / "x");
       auto deleted = env.vault.delete_credentials("n");
       ASSERT_FALSE(deleted);
       // Only the start is compared, because the rest is the system's own text.
       EXPECT_TRUE(deleted.error().message.starts_with("write forgotten credentials: "))
           << deleted.error().message;
       // Cleared so that the next delete gets past the write step and fails at the commit.
       fs::remove_all(env.tmp.path() / "forgotten-credentials.json.tmp");

       // A folder at the target cannot be renamed over: the commit step fails.
       fs::create_directories(env.forgotten_path() / "x");
       deleted = env.vault.delete_credentials("n");
       ASSERT_FALSE(deleted);
       EXPECT_TRUE(deleted.error().message.starts_with("commit forgotten credentials: "))
           << deleted.error().message;
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// bytes.
void PrintTo(const VaultCase& c, std::ostream* os) { *os << c.name; }

class VaultEdgeCases : public testing::TestWithParam<VaultCase> {};

TEST_P(VaultEdgeCases, Hold) {
  // A new folder, store and vault for each case, so no faults or files carry over.
  Env env;
  GetParam().run(env);
}

INSTANTIATE_TEST_SUITE_P(Vault, VaultEdgeCases, testing::ValuesIn(VAULT_CASES),
                         [](const testing::TestParamInfo<VaultCase>& info) { return info.param.name; });

TEST(VaultFiles, MissingFolderIsCreatedAndAnUncreatableOneIsAMkdirError) {
  TempDir tmp;
  auto store = checked_store();
  store->put(SERVICE, "n", "{}");
  // The refused delete is what makes the vault write its forgotten file, and so need the folder.
  store->set_faults("n", MemoryCredentialStore::REFUSE_DELETE);

  account::CredentialVault nested(store, SERVICE, tmp.path() / "a" / "b");
  // Neither a nor b exists yet, so both levels have to be created.
  ASSERT_TRUE(nested.delete_credentials("n"));
  EXPECT_TRUE(fs::exists(tmp.path() / "a" / "b" / account::FORGOTTEN_FILE));

  // A regular file stands where a parent folder is needed, so creating dir beneath it must fail.
  write_file(tmp.path() / "file", "");
  account::CredentialVault blocked(store, SERVICE, tmp.path() / "file" / "dir");
  auto deleted = blocked.delete_credentials("n");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(
      deleted.error().message.starts_with(fmt::format("mkdir {}: ", (tmp.path() / "file" / "dir").string())))
      << deleted.error().message;
}

TEST(VaultConcurrency, ConcurrentForgetsAndMigrationsLoseNoUpdate) {
  TempDir tmp;
  auto store = checked_store();
  account::CredentialVault vault(store, SERVICE, tmp.path());
  // 8 threads with 6 names each make 48 refused deletes and 48 migrations, all rewriting the same
  // two files.
  constexpr int THREADS = 8, NAMES = 6;
  nlohmann::json legacy = nlohmann::json::object();
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < NAMES; ++i) {
      std::string name = fmt::format("n{}-{}", t, i);
      store->put(SERVICE, name, "{}");
      // Each delete has to add a digest to the shared list, since the store will not remove the
      // entry.
      store->set_faults(name, MemoryCredentialStore::REFUSE_DELETE);
      legacy[fmt::format("l{}-{}", t, i)] = {{"bearer_token", "t"}};
    }
  }
  write_file(tmp.path() / account::LEGACY_FILE, legacy.dump());

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is shared and
    // outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < NAMES; ++i) {
        EXPECT_TRUE(vault.delete_credentials(fmt::format("n{}-{}", t, i)));
        EXPECT_EQ(vault.load_credentials(fmt::format("l{}-{}", t, i)).value(), bearer("t"));
      }
    });
  }
  for (auto& t : threads) t.join();

  auto forgotten = nlohmann::json::parse(read_file(tmp.path() / account::FORGOTTEN_FILE));
  // Each update reads the list, adds one digest and writes it back. If two overlapped, one digest
  // would be lost and fewer than 48 would remain.
  EXPECT_EQ(forgotten.size(), static_cast<std::size_t>(THREADS * NAMES));
  // The file goes only when its last record has moved, so a record written back by an overlapping
  // migration would keep it here.
  EXPECT_FALSE(fs::exists(tmp.path() / account::LEGACY_FILE));
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < NAMES; ++i) {
      EXPECT_EQ(vault.load_credentials(fmt::format("n{}-{}", t, i)).value(), std::nullopt);
    }
  }
}

TEST(StoredCredsJson, ReaderAcceptsAbsentNullAndUnknownMembersOnly) {
  struct Case {
    const char* text;
    std::optional<StoredCreds> parsed;  // none: an error
  };
  // A null member reads as absent, while an issued_at of 0 is a real value. Repeated members,
  // wrong types, negative or fractional numbers, text after the object and empty input are errors.
  const Case cases[] = {
      {"{}", StoredCreds{}},
      {R"( {"bearer_token":null,"client_id":null,"client_secret":null,"issued_at":null} )", StoredCreds{}},
      {R"({"bearer_token":"t","other":[1,{"x":2}]})", bearer("t")},
      {R"({"issued_at":0})", StoredCreds{.issued_at = 0}},
      {R"({"bearer_token":"a","bearer_token":"b"})", std::nullopt},
      {R"({"issued_at":-1})", std::nullopt},
      {R"({"issued_at":1.5})", std::nullopt},
      {R"({"issued_at":"1"})", std::nullopt},
      {R"({"bearer_token":5})", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"(["t"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = account::parse_stored_creds(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST(StoredCredsJson, TextThatIsNotUtf8IsRefusedWithoutQuotingIt) {
  // The byte 0xFF cannot occur in UTF-8, so the record has no JSON form. The error may show
  // neither that byte nor the readable start of the token.
  auto json = account::stored_creds_json(bearer("ab\xff"));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message.find("\xff"), std::string::npos);
  EXPECT_EQ(json.error().message.find("ab"), std::string::npos);
}

TEST(SessionFingerprint, TrailingSlashesGoAndTheTokenIsDigested) {
  // All three trailing slashes are dropped, so a base written with or without them gives an equal
  // fingerprint.
  auto a = account::session_fingerprint("https://c.example///", "tok");
  EXPECT_EQ(a.base_url, "https://c.example");
  EXPECT_EQ(a, account::session_fingerprint("https://c.example", "tok"));
  EXPECT_NE(a, account::session_fingerprint("https://c.example", "tok2"));
  EXPECT_NE(a, account::session_fingerprint("https://d.example", "tok"));
  // A base made of slashes alone is stripped down to nothing.
  EXPECT_EQ(account::session_fingerprint("///", "").base_url, "");

  auto empty = account::session_fingerprint("b", "");
  // The digest is raw bytes, so it is copied into a string for the encoder; 32 bytes give the 64
  // hex digits compared below.
  std::string digest(empty.token_digest.begin(), empty.token_digest.end());
  EXPECT_EQ(base::hex_encode(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
