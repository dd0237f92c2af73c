// One "download_file" of 1 GiB from a loopback agent into a temporary folder: the throughput and
// how far the process's peak resident memory rose, which must stay near the client's buffers
// rather than grow with the file.
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "a2a/connection.h"
#include "chat/download.h"
#include "shell/fake/fake_app.h"
#include "shell/fake/fake_extensions.h"
#include "state/app_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t FILE_SIZE = std::size_t{1} << 30;
// The file goes out as 2^30 / 2^18 = 4096 slices.
constexpr std::size_t SLICE = 256 * 1024;

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall again, so only the
// difference of two readings shows growth.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  // The server runs in the measured process, so its memory counts too. Sending this one slice
  // again and again keeps its share of the body at 256 KiB instead of 1 GiB.
  const std::string slice(SLICE, 'd');
  httplib::Server server;
  server.Get("/a/bench/files/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                       // The counter lives in the provider's own closure, so each
                                       // request starts from zero. The min below caps the last
                                       // slice, so the count lands exactly on FILE_SIZE and this
                                       // test is sure to end the body.
                                       if (sent == FILE_SIZE) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::size_t n = std::min(SLICE, FILE_SIZE - sent);
                                       sent += n;
                                       return sink.write(slice.data(), n);
                                     });
  });
  // Binding comes before the thread starts, because the port the system picks is needed for the
  // URLs below.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  a2a::AgentCard card;
  card.name = "bench";
  card.url = base + "/a/bench/";
  auto connection = a2a::new_agent_connection(std::move(card), {});
  if (!connection) {
    std::fprintf(stderr, "connection: %s\n", connection.error().message.c_str());
    return 1;
  }
  state::AppState state;
  state.insert_agent_connection("bench", *connection);
  shell::FakeApp app;
  auto dialogs = std::make_shared<shell::FakeDialogs>();
  app.set_dialogs(dialogs);

  const auto folder =
      std::filesystem::temp_directory_path() / ("vantor-bench-download-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto target = folder / "big.bin";
  // The reply is queued before the download starts, so that a file dialog can be answered with no
  // user present.
  dialogs->script_file_dialog(shell::FileReply::paths({target.string()}));

  // Read after the server, the connection and the fakes are set up, so that their memory is
  // already in the starting peak.
  const long before = peak_kib();
  const auto start = Clock::now();
  auto answer = chat::download_file(app, ipc::CallingWindow{"main"}, state, "bench",
                                    base + "/a/bench/files/big", "big.bin");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long after = peak_kib();
  // Cleanup and server shutdown come before the answer is checked, so a failed download leaves
  // neither behind. With the error_code, a failed removal does not throw and lose the measurement.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // Stopping makes the listening call return; without it the join would wait forever.
  server.stop();
  thread.join();

  if (!answer) {
    std::fprintf(stderr, "download: %s\n", answer.error().message.c_str());
    return 1;
  }
  // The byte count is the one the command answered, while the rate uses FILE_SIZE: 2 seconds would
  // print as 512 MiB/s.
  std::printf("download_file 1 GiB: %llu bytes in %.2f s, %.0f MiB/s\n",
              static_cast<unsigned long long>(answer->get<std::uint64_t>()), seconds,
              static_cast<double>(FILE_SIZE) / (1024.0 * 1024.0) / seconds);
  std::printf("peak resident memory: %ld KiB before, %ld KiB after (+%ld KiB)\n", before, after,
              after - before);
  return 0;
}
