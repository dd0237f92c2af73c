// An inline file read of the largest file the client returns (16 MiB) from a local agent: the
// time of each read and how much the process's peak memory grew, as a multiple of the file size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "a2a/connection.h"
#include "agents/file_read.h"
#include "fakes/fake_agent.h"
#include "state/app_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int READS = 5;

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  fakes::FakeAgent agent("/a/fake/");
  agent.add_file("/a/fake/files/big", std::string(agents::INLINE_FILE_CAP, 'z'));
  a2a::AgentCard card;
  card.url = agent.endpoint();
  auto connection = a2a::new_agent_connection(card, a2a::AgentAuth{});
  if (!connection) {
    std::fprintf(stderr, "connection: %s\n", connection.error().message.c_str());
    return 1;
  }
  state::AppState state;
  state.insert_agent_connection("bench", *connection);
  const std::string uri = agent.endpoint() + "files/big";

  const long before = peak_kib();
  for (int i = 0; i < READS; ++i) {
    const auto start = Clock::now();
    auto content = agents::read_file_b64(state, "bench", uri);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!content) {
      std::fprintf(stderr, "read: %s\n", content.error().message.c_str());
      return 1;
    }
    std::printf("read %d: %.1f ms, %zu base64 characters\n", i + 1, took, content->b64.size());
  }
  const double grown = static_cast<double>(peak_kib() - before) * 1024.0;
  std::printf("peak memory grew by %.1f MiB, %.2f times the file size\n", grown / (1 << 20),
              grown / static_cast<double>(agents::INLINE_FILE_CAP));
  return 0;
}
