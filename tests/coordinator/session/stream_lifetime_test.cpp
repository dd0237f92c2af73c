// The coordinator stream's thread never outlives what it reads: each round starts the real stream,
// lets it deliver an event from the fake cell (or not), ends the session and drops the shell and
// the state at once. The stream has ended when the session's end returns; under the sanitizer a
// thread still reading either would be a report.
#include "account/session/support.h"
#include "account/session_store.h"
#include "coordinator/coord_stream.h"
#include "fakes/fake_cell.h"
#include "fakes/fake_coordinator.h"

namespace session_test {
namespace {

using namespace std::chrono_literals;

TEST(StreamLifetime, StartAndEndInALoop) {
  constexpr int ROUNDS = 12;
  Account account;
  account.install();
  account::FRESH_SIGN_IN_REQUIRED = false;
  fakes::FakeCell cell;
  fakes::FakeCoordinator coordinator;
  const std::string token = fresh_token("lifetime");
  coordinator.set_routes({cell.cell_route()});
  coordinator.accept_token(token);
  account.put_settings({coordinator.base_url(), "e@x"});
  account.put_session(coordinator.base_url(), token);
  std::atomic<int> running{0};
  // The running application's stream, counted.
  coordinator::StreamSpawner spawner = [&running](const account::AppHandle& app, std::string base,
                                                  std::filesystem::path dir) {
    ++running;
    return rt::TaskPool::global().spawn([&running, app, base, dir](std::stop_token stop) {
      coordinator::run_coordinator_stream(app, base, dir, stop);
      --running;
    });
  };

  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    auto body = std::make_shared<fakes::ChunkStream>();
    cell.queue_stream(body);
    auto shell = std::make_unique<shell::FakeApp>();
    auto state = std::make_unique<state::AppState>();
    account::AppHandle app{shell.get(), state.get(), std::nullopt};
    ASSERT_TRUE(coordinator::start_coord_stream(app, spawner));
    // Half the rounds end while the stream reads, half while it is still connecting.
    if (round % 2 == 0) {
      ASSERT_TRUE(body->wait_started(10s));
      body->send("data: {\"round\":" + std::to_string(round) + "}\n\n");
      ASSERT_TRUE(shell->wait_for_events("coord://stream", 1, 10s));
    }
    coordinator::end_session(app, "expired", "Your sign-in expired. Sign in again.");
    EXPECT_EQ(running, 0) << "the stream's task ended with the session";
    const auto events = shell->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "coord://session-ended") << "nothing from the stream after its end";
    state.reset();
    shell.reset();
    body->finish();
  }
}

}  // namespace
}  // namespace session_test
