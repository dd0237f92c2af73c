// coordinator.json: the exact bytes written, the lenient reader, and the account operations.
#include <cerrno>

#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/urls.h"
#include "support/cell_signer.h"

namespace session_test {
namespace {

using account::CoordinatorSettings;

// The sample route and the text below it describe the same value, once as a struct and once as the
// file's JSON, and must be changed together. The tests push settings through the writer and
// compare bytes, feed edited texts to the reader, and then run the account operations against a
// temporary configuration directory. The reader works at two levels: a bad top-level member
// refuses the whole text, while a well-formed but unusable route is dropped and the rest kept.
// Writes go through a temporary file and a rename, so a failed save leaves the old file as it was.
account::CachedCellRoute sample_route() {
  account::CellAssignment a = test_support::sample_cell_assignment(100, "https://cell.example");
  a.capabilities = {"chat"};
  a.signer_key_id = "k1";
  a.signature = "sig";
  account::CachedCellRoute route;
  route.discovery = {a, {{"k1", "key"}}};
  route.selectedKind = "direct";
  route.selectedBaseUrl = "https://cell.example";
  route.dataCustody = "customer-cell";
  route.dataTransit = "direct-tls";
  route.direct = true;
  route.refreshedAt = 1700000000;
  return route;
}

// The route as the file holds it, indented for its place under "cellRoute".
const std::string ROUTE_TEXT = R"({
    "discovery": {
      "assignment": {
        "type": "cell_assignment",
        "schema_version": 1,
        "assignment_id": "asg_sample",
        "customer_id": 42,
        "cell_id": "cell_sample",
        "generation": 1,
        "deployment_profile": "managed",
        "public_key_thumbprint": "sha256:sample",
        "routes": [
          {
            "kind": "direct",
            "url": "https://cell.example",
            "priority": 0
          }
        ],
        "route_revision": 1,
        "protocol_min": "1.0",
        "protocol_max": "1.0",
        "capabilities": [
          "chat"
        ],
        "issued_at": 100,
        "expires_at": 3700,
        "signer_key_id": "k1",
        "signature": "sig"
      },
      "signing_keys": {
        "k1": "key"
      }
    },
    "selectedKind": "direct",
    "selectedBaseUrl": "https://cell.example",
    "dataCustody": "customer-cell",
    "dataTransit": "direct-tls",
    "direct": true,
    "refreshedAt": 1700000000
  })";

TEST(AccountFile, IsWrittenExactly) {
  Account account;
  // The values mix UTF-8 letters with a quote and a line feed: the letters must reach the file as
  // raw bytes, while the other two are escaped.
  CoordinatorSettings full{"https://coordinator.example", "zo\xC3\xAB@example.com", "Zo\xC3\xAB \"Z\"\n",
                           sample_route()};
  ASSERT_TRUE(account::save_coordinator_settings(account.config(), full));
  // The file ends at the closing brace, without a line feed. ROUTE_TEXT opens on the key's own
  // line, so its first brace has no indent and its members have four spaces.
  EXPECT_EQ(account.settings_bytes(),
            "{\n"
            "  \"baseUrl\": \"https://coordinator.example\",\n"
            "  \"email\": \"zo\xC3\xAB@example.com\",\n"
            "  \"name\": \"Zo\xC3\xAB \\\"Z\\\"\\n\",\n"
            "  \"cellRoute\": " +
                ROUTE_TEXT + "\n}");
  EXPECT_EQ(account::load_coordinator_settings(account.config()), full);
  EXPECT_FALSE(fs::exists(account.config() / "coordinator.json.tmp"));

  // Absent e-mail and route are written as null, an absent name not at all.
  ASSERT_TRUE(
      account::save_coordinator_settings(account.config(), {"", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(account.settings_bytes(),
            "{\n  \"baseUrl\": \"\",\n  \"email\": null,\n  \"cellRoute\": null\n}");
}

TEST(AccountFile, IsReadLeniently) {
  // Some cases cut this text by position. Removing refreshedAt takes 31 characters: comma, line
  // feed, four spaces, the quoted key (13), colon, space and ten digits. A change to the
  // indentation or the number in ROUTE_TEXT must be carried into those cases.
  const std::string route = ROUTE_TEXT;
  // The route is spliced in as raw text, not as a parsed value, so a case can also insert JSON
  // that is broken.
  auto with_route = [&](std::string route_text) {
    return R"({"baseUrl":"https://c.example","email":"e@x","name":"N","cellRoute":)" + route_text + "}";
  };
  const CoordinatorSettings plain{"https://c.example", "e@x", "N", std::nullopt};
  const CoordinatorSettings routed{"https://c.example", "e@x", "N", sample_route()};
  // Expected when "direct" appears twice inside the route: the later false wins. A known top-level
  // member given twice refuses the whole text instead.
  account::CachedCellRoute indirect = sample_route();
  indirect.direct = false;

  struct Case {
    const char* what;
    std::string text;
    std::optional<CoordinatorSettings> expected;
  };
  // An unknown member is ignored, even when repeated. Settings may also be an array read by
  // position, as base, e-mail, name, route: missing tail values take their defaults, but a fifth
  // value refuses the text. Null is accepted for the e-mail, name and route, never for the base.
  // Broken JSON inside the route spoils the whole text, since the object around it cannot be
  // parsed either.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"white space only", " \n\t", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"baseUrl\":\"https://c.example\"}", std::nullopt},
      {"not UTF-8", "{\"baseUrl\":\"https://c.ex\xFF\"}", std::nullopt},
      {"text after the object", R"({"baseUrl":"a"}{"baseUrl":"b"})", std::nullopt},
      {"trailing line feed", "{\"baseUrl\":\"a\"}\r\n", CoordinatorSettings{"a"}},
      {"no members", "{}", CoordinatorSettings{}},
      {"extra member", R"({"theme":"dark","baseUrl":"a","theme":{"x":[1]}})", CoordinatorSettings{"a"}},
      {"null base", R"({"baseUrl":null})", std::nullopt},
      {"numeric e-mail", R"({"baseUrl":"a","email":5})", std::nullopt},
      {"e-mail twice", R"({"baseUrl":"a","email":"x","email":"x"})", std::nullopt},
      {"route twice", R"({"cellRoute":null,"cellRoute":null})", std::nullopt},
      {"null e-mail and name", R"({"baseUrl":"a","email":null,"name":null})", CoordinatorSettings{"a"}},
      {"not an object", R"("a")", std::nullopt},
      {"array form", R"(["a","e@x"])", CoordinatorSettings{"a", "e@x"}},
      {"empty array", "[]", CoordinatorSettings{}},
      {"array of five", R"(["a",null,null,null,1])", std::nullopt},
      {"array with a null base", "[null]", std::nullopt},
      // The route on its own: what it refuses is dropped, the rest stands.
      {"route", with_route(route), routed},
      {"numeric route", with_route("5"), plain},
      {"route string", with_route(R"("direct")"), plain},
      {"route without refreshedAt",
       with_route(std::string(route).erase(route.find(",\n    \"refreshedAt\""), 31)), plain},
      {"fractional refreshedAt", with_route(std::string(route).replace(route.find("1700000000"), 10, "1.5")),
       plain},
      {"negative refreshedAt", with_route(std::string(route).replace(route.find("1700000000"), 10, "-1")),
       plain},
      {"route with an unknown key", with_route("{\"extra\":1," + route.substr(1)), routed},
      {"direct twice keeps the last",
       with_route(std::string(route).insert(route.rfind('}'), ",\"direct\":false")),
       CoordinatorSettings{"https://c.example", "e@x", "N", indirect}},
      {"broken JSON inside the route", with_route(R"({"discovery":)"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account::read_coordinator_settings(c.text), c.expected) << c.what;
  }
}

TEST(AccountFile, RouteArrayForm) {
  auto route = account::read_coordinator_settings(R"({"cellRoute":)" + ROUTE_TEXT + "}")->cellRoute;
  ASSERT_TRUE(route);
  // Lists the route's values without their keys, in the order they are serialized, then trims the
  // list or pads it with 1 until it holds n values.
  auto as_array = [&](std::size_t n) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    // Kept in a variable because items() merely refers to its object; a temporary in the loop
    // header could be gone before the first pass.
    const auto members = account::serialize_cached_cell_route(*route);
    for (const auto& [key, value] : members.items()) values.push_back(value);
    while (values.size() > n) values.erase(values.size() - 1);
    while (values.size() < n) values.push_back(1);
    return account::read_coordinator_settings(R"({"baseUrl":"a","cellRoute":)" + values.dump() + "}");
  };
  // A route has seven members, so exactly seven values are accepted. With six or eight the route
  // is dropped, yet the base "a" survives, as with other unusable routes.
  EXPECT_EQ(as_array(7)->cellRoute, route);
  EXPECT_EQ(as_array(6), (CoordinatorSettings{"a"}));
  EXPECT_EQ(as_array(8), (CoordinatorSettings{"a"}));
}

TEST(AccountFile, AFailedWriteKeepsTheOldFile) {
  Account account;
  const CoordinatorSettings old{"https://old.example", "e@x"};
  account.put_settings(old);
  const std::string before = account.settings_bytes();

  // A folder in the temporary file's place makes the write fail before the rename.
  fs::create_directory(account.config() / "coordinator.json.tmp");
  // With something inside it, the folder cannot be removed as an empty leftover, so the name stays
  // blocked.
  fs::create_directory(account.config() / "coordinator.json.tmp" / "keep");
  auto saved = account::save_coordinator_settings(account.config(), {"https://new.example"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Is a directory") << "the system's text alone";
  EXPECT_EQ(saved.error().system_errno, EISDIR) << "taken from the errno, not cut from a text";
  EXPECT_EQ(account.settings_bytes(), before);

  // A file where the directory should be.
  write_file(account.root.path() / "plain", "x");
  // "plain" is a file, so no directory can exist below it and the save fails before it has
  // anywhere to write.
  auto blocked = account::save_coordinator_settings(account.root.path() / "plain" / "sub", old);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Not a directory");
  EXPECT_EQ(blocked.error().system_errno, ENOTDIR);
  // An empty directory is refused with a message of its own rather than taken to mean the current
  // directory.
  EXPECT_EQ(account::save_coordinator_settings("", old).error().message, "empty path");
}

TEST(AccountFile, UpdateAccountProfileOnlyForTheSameAccount) {
  Account account;
  const std::string base = "https://c.example";
  const std::string token = fresh_token("profile");
  account.put_session(base, token);
  account.put_settings({base, "e@x", std::nullopt, sample_route()});
  const std::string before = account.settings_bytes();

  // A mismatch must be a successful false, not an error, so the lambda checks the result before
  // unwrapping it. value_or keeps a failed call from ending the test early.
  auto update = [&](std::optional<std::string> email, std::string_view t) {
    auto r = account::update_account_profile(*account.vault, account.config(), email, base, t, "New Name");
    EXPECT_TRUE(r);
    return r.value_or(false);
  };
  // Each call differs from the stored account in one respect: another e-mail, no e-mail, another
  // token. One difference is enough to leave the file's bytes alone.
  EXPECT_FALSE(update("other@x", token));
  EXPECT_FALSE(update(std::nullopt, token));
  EXPECT_FALSE(update("e@x", "another-token"));
  EXPECT_EQ(account.settings_bytes(), before);

  EXPECT_TRUE(update("e@x", token));
  EXPECT_EQ(account::load_coordinator_settings(account.config()),
            (CoordinatorSettings{base, "e@x", "New Name", sample_route()}));

  // This account has a matching session but no settings file. An absent e-mail must not be taken
  // as a match with the missing file, or the update would create one.
  Account empty;
  empty.put_session(base, token);
  auto none = account::update_account_profile(*empty.vault, empty.config(), std::nullopt, base, token, "N");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(empty.config() / "coordinator.json"));
}

TEST(AccountFile, RewriteSettingsBase) {
  Account account;
  // The fallback supplies the other members when there is no file. Its base is never used: the
  // default base replaces it too.
  const CoordinatorSettings fallback{"ignored", "f@x"};
  ASSERT_TRUE(account::rewrite_settings_base(account.config(), fallback));
  EXPECT_EQ(account::load_coordinator_settings(account.config()),
            (CoordinatorSettings{std::string(account::DEFAULT_COORDINATOR_BASE), "f@x"}));

  // A readable file wins over the fallback, so e@x stays and f@x is not used. The base is replaced
  // even though it is the user's own choice and not the legacy one.
  account.put_settings({"https://mine.example", "e@x", "N", sample_route()});
  ASSERT_TRUE(account::rewrite_settings_base(account.config(), fallback));
  EXPECT_EQ(
      account::load_coordinator_settings(account.config()),
      (CoordinatorSettings{std::string(account::DEFAULT_COORDINATOR_BASE), "e@x", "N", sample_route()}));
}

TEST(AccountFile, ClearAccountFiles) {
  Account account;
  ASSERT_TRUE(account::clear_account_files(account.config())) << "no file present";

  account.put_settings({"https://c.example"});
  write_file(account.config() / "roster.json", "{}");
  ASSERT_TRUE(account::clear_account_files(account.config()));
  EXPECT_FALSE(fs::exists(account.config() / "coordinator.json"));
  // This test installs no resets, so the call has just coordinator.json to remove.
  EXPECT_TRUE(fs::exists(account.config() / "roster.json")) << "the roster is its owner's to clear";
}

}  // namespace
}  // namespace session_test
