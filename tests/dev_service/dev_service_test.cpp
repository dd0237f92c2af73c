/*
 * Runs the dev service in-process and talks to its coordinator and cell over HTTP. The development
 * session opens coordinator routes; cell routes need a separate session, which is obtained by
 * trading a coordinator assertion at the cell. State that outlives a service object sits in the
 * fixture's folder, so starting again on that folder after the first object is destroyed acts as a
 * restart. Starting while the first object still lives is refused.
 */
#include "dev_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "account/cell_assignment.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "coordinator/cell_verify.h"
#include "environment/environment.h"

namespace {

namespace fs = std::filesystem;
using dev_service::DevService;
using nlohmann::json;

// A status of 0 means no HTTP answer arrived, so a check against a real status code fails in the
// ordinary way.
struct Fetched {
  int status = 0;
  std::string body;
  std::string content_type;
};

// Any method other than "GET" is sent as a JSON POST, and a GET drops the body. An empty token
// leaves out the Authorization header altogether.
Fetched send(const std::string& method, const std::string& base, const std::string& path,
             const std::string& token, const std::string& body = {}) {
  httplib::Client client(base);
  client.set_read_timeout(std::chrono::seconds(10));
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::Result r =
      method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

class DevServiceTest : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart. The folder is cleared, since a crashed run
  // with the same id may have left one, but it is not created: one test checks that it stays
  // absent.
  DevServiceTest() {
    dir_ = fs::temp_directory_path() / ("vantor-dev-service-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  // The fixture is destroyed after the test body, so services held in the body's locals are gone
  // before their folder is deleted.
  ~DevServiceTest() override { fs::remove_all(dir_); }

  // A failed start is reported and becomes null, because ASSERT cannot be used in a function that
  // returns a value. Callers must check the pointer first.
  std::unique_ptr<DevService> start() {
    auto service = DevService::start({dir_});
    EXPECT_TRUE(service) << (service ? "" : service.error().message);
    return service ? std::move(*service) : nullptr;
  }

  // A cell session the way the client gets one: an assertion from the coordinator, exchanged at the cell.
  static std::string cell_session(DevService& s) {
    // The assertion's response body is passed on unchanged as the exchange request, which carries
    // no bearer token.
    Fetched assertion = send("POST", s.coordinator().base_url(), "/v1/cells/session-assertion",
                             s.development_session(), "{}");
    EXPECT_EQ(assertion.status, 200);
    Fetched exchanged = send("POST", s.cell().base_url(), "/v1/cell/sessions/exchange", {}, assertion.body);
    EXPECT_EQ(exchanged.status, 200) << exchanged.body;
    // A missing member gives an empty string, and send would then omit the header.
    return json::parse(exchanged.body).value("session_token", "");
  }

  fs::path dir_;
};

TEST_F(DevServiceTest, AnswersTheDemoAccountAndAVerifiableDiscoveryOfItsCell) {
  auto s = start();
  ASSERT_TRUE(s);
  const std::string& token = s->development_session();
  EXPECT_TRUE(token.starts_with(environment::SESSION_TOKEN_PREFIX)) << token;

  Fetched me = send("GET", s->coordinator().base_url(), "/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json::parse(me.body)["email"], dev_service::DEMO_EMAIL);
  EXPECT_EQ(json::parse(me.body)["name"], dev_service::DEMO_NAME);
  EXPECT_EQ(send("GET", s->coordinator().base_url(), "/me", "vses_not_issued").status, 401);

  Fetched found = send("GET", s->coordinator().base_url(), "/v1/cells/discovery", token);
  ASSERT_EQ(found.status, 200);
  auto discovery = account::read_cell_discovery(found.body);
  ASSERT_TRUE(discovery) << discovery.error().message;
  auto verified = coordinator::verify_cell_discovery(*discovery, nullptr, coordinator::unix_now_seconds());
  ASSERT_TRUE(verified) << verified.error().text();
  // This has to stop the test on a mismatch, because routes[0] is read next.
  ASSERT_EQ(verified->assignment.routes.size(), 1u);
  EXPECT_EQ(verified->assignment.routes[0].url, s->cell().base_url());

  std::string session = cell_session(*s);
  Fetched agents = send("GET", s->cell().base_url(), "/me/agents", session);
  ASSERT_EQ(agents.status, 200);
  EXPECT_EQ(json::parse(agents.body)["agents"][0]["name"], dev_service::DEMO_AGENT);
  Fetched card = send("GET", s->cell().base_url(), "/a/demo/.well-known/agent-card.json", session);
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(json::parse(card.body)["url"], s->cell().url("/a/demo/"));
}

TEST_F(DevServiceTest, ARestartKeepsPortsKeySessionsAndToken) {
  std::string token, cell_token, signed_in, key, coordinator_base, cell_base;
  {
    // The block ends this service's life before the second start; while it lived, the folder would
    // be refused as in use.
    auto s = start();
    ASSERT_TRUE(s);
    token = s->development_session();
    coordinator_base = s->coordinator().base_url();
    cell_base = s->cell().base_url();
    cell_token = cell_session(*s);
    key = s->coordinator().signed_discovery()["signing_keys"].dump();
    // A browser sign-in: the login page hands out a code, the exchange turns it into a session.
    std::string verifier(43, 'v');
    std::string challenge = base::base64url_encode(base::sha256(verifier));
    httplib::Client c(coordinator_base);
    // The client does not follow redirects by default, so the 302 can be read here and nothing has
    // to listen on port 1.
    auto login =
        c.Get("/auth/google/login?redirect=http%3A%2F%2F127.0.0.1%3A1%2Fcb&code_challenge=" + challenge +
              "&code_challenge_method=S256");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 302);
    // Everything after the 27-character prefix is taken as the code, so the code must be the last
    // thing in the Location.
    std::string code =
        login->get_header_value("Location").substr(std::string("http://127.0.0.1:1/cb?code=").size());
    Fetched exchanged = send("POST", coordinator_base, "/auth/app/token", {},
                             json{{"code", code},
                                  {"code_verifier", verifier},
                                  {"device_label", "windows"},
                                  {"redirect_uri", "http://127.0.0.1:1/cb"},
                                  {"surface", "client"}}
                                 .dump());
    ASSERT_EQ(exchanged.status, 200) << exchanged.body;
    signed_in = json::parse(exchanged.body)["session"];
  }
  auto s = start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->development_session(), token);
  EXPECT_EQ(s->coordinator().base_url(), coordinator_base);
  EXPECT_EQ(s->cell().base_url(), cell_base);
  EXPECT_EQ(s->coordinator().signed_discovery()["signing_keys"].dump(), key);
  // Both sessions date from before the restart and are used without signing in or exchanging
  // again.
  EXPECT_EQ(send("GET", cell_base, "/v1/cell/me", cell_token).status, 200);
  EXPECT_EQ(send("GET", coordinator_base, "/me", signed_in).status, 200);

  // What the client is handed is private to the user.
  for (const char* name : {dev_service::STATE_FILE, dev_service::SESSION_FILE}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
    // The mask drops the file type bits; 0600 leaves read and write to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  std::ifstream f(dir_ / dev_service::SESSION_FILE);
  std::string stored((std::istreambuf_iterator<char>(f)), {});
  // The whole file is compared, so even a trailing newline would fail.
  EXPECT_EQ(stored, token);
}

TEST_F(DevServiceTest, RefusesAFolderInUseAndAStateFileThatDoesNotRead) {
  {
    auto first = start();
    ASSERT_TRUE(first);
    auto second = DevService::start({dir_});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another dev service is using " + dir_.string());
  }
  // The first service is gone by now, so the refusal below comes from the file's content and not
  // from the folder being in use. The temporary stream closes at the end of this statement, which
  // flushes the text before the next start.
  std::ofstream(dir_ / dev_service::STATE_FILE) << "{not json";
  auto broken = DevService::start({dir_});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            (dir_ / dev_service::STATE_FILE).string() +
                " does not read as the dev service's state; remove it to start afresh");
}

TEST_F(DevServiceTest, WithoutAFolderNothingIsKept) {
  auto a = DevService::start({});
  ASSERT_TRUE(a);
  auto b = DevService::start({});
  ASSERT_TRUE(b);
  // Two services without a folder can run side by side, each with a token of its own.
  EXPECT_NE((*a)->development_session(), (*b)->development_session());
  EXPECT_TRUE((*a)->describe()["development_session_file"].is_null());
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(DevServiceTest, TheStreamOpensWithItsKeepaliveForASessionOnly) {
  auto s = start();
  ASSERT_TRUE(s);
  std::string session = cell_session(*s);
  EXPECT_EQ(send("GET", s->cell().base_url(), "/stream", "no-such-session").status, 401);

  httplib::Client client(s->cell().base_url());
  std::string seen;
  httplib::Headers headers = {{"Authorization", "Bearer " + session}};
  // Returning false from the receiver ends a request that would otherwise wait on an open stream.
  // Get then reports a cancelled request, so the check is on the text collected.
  auto r = client.Get("/stream", headers, [&](const char* data, size_t n) {
    seen.append(data, n);
    return seen.find("\n\n") == std::string::npos;  // stop after the first block
  });
  // Equality demands that the keepalive comment comes first and that nothing else arrives in the
  // same piece.
  EXPECT_EQ(seen, ":keepalive-every 15\n\n");
}

// Both ways an app opens mint at the cell and probe the page, which carries no Authorization:
// its token is its credential. The list still comes from the agent.
TEST_F(DevServiceTest, TheDemoAgentsAppsMintAndServeTheirPagesAtTheCell) {
  auto s = start();
  ASSERT_TRUE(s);
  const std::string session = cell_session(*s);
  const std::string apps = std::string("/a/") + dev_service::DEMO_AGENT + "/apps";

  Fetched list = send("GET", s->cell().base_url(), apps, session);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(json::parse(list.body)["apps"][0]["slug"], "notes");

  EXPECT_EQ(send("POST", s->cell().base_url(), apps + "/notes/token", "no-such-session", "{}").status, 401);
  Fetched minted = send("POST", s->cell().base_url(), apps + "/notes/token", session, "{}");
  ASSERT_EQ(minted.status, 200) << minted.body;
  const std::string token = json::parse(minted.body).value("token", "");
  ASSERT_FALSE(token.empty());

  // The empty token makes send leave out the header, so the token in the path is all the page has
  // to go by.
  Fetched page = send("GET", s->cell().base_url(), apps + "/notes/t/" + token + "/", {});
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.content_type, "text/html");
}

}  // namespace
