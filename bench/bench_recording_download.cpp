// A 200 MB transcript body from a loopback server through the recording download's staging and
// final replacement, beside a bare libcurl loop that writes the same body straight to a file:
// the throughput of each, their ratio, and how far peak resident memory rose, which must stay
// near the buffers rather than grow with the body.
#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "coordinator/client.h"
#include "voice/download.h"

namespace {

using Clock = std::chrono::steady_clock;
// This is not a whole number of slices: 762 full ones make 199,753,728 bytes, and the server's
// last write is the remaining 246,272.
constexpr std::size_t BODY_SIZE = 200'000'000;
constexpr std::size_t SLICE = 256 * 1024;

// Linux gives ru_maxrss in KiB and as a high-water mark that never falls, so the difference of two
// readings shows only a new peak. The server runs in this process, so its buffers count too.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double mb_per_s(double seconds) { return static_cast<double>(BODY_SIZE) / 1e6 / seconds; }

// libcurl takes any count other than the bytes it handed over as a write error and ends the
// transfer. fwrite returns items, hence the multiplication by size.
std::size_t write_to(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// The same body with nothing but libcurl and stdio.
double bare_curl(const std::string& url, const std::filesystem::path& target) {
  std::FILE* out = std::fopen(target.c_str(), "wb");
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  // stdio's buffer must reach the kernel before fsync can put it on disk. Both stay inside the
  // timed span, so the time covers more than filling the page cache.
  std::fflush(out);
  ::fsync(::fileno(out));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  std::fclose(out);
  // A failed transfer gives -1, which main's test for a positive time turns into no comparison at
  // all.
  return rc == CURLE_OK ? seconds : -1;
}

}  // namespace

int main() {
  const std::string slice(SLICE, 't');
  httplib::Server server;
  server.Get("/rooms/r/files/f/content", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again until done, and its sent count belongs to one response, so the
    // second GET also gets the body from the start.
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                       if (sent == BODY_SIZE) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::size_t n = std::min(SLICE, BODY_SIZE - sent);
                                       sent += n;
                                       return sink.write(slice.data(), n);
                                     });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rooms/r/files/f/content";

  // The process id keeps runs at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("vantor-bench-recording-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "staging");

  const long before = peak_kib();
  const auto start = Clock::now();
  auto response = coordinator::shared_http_client().get(url).send();
  // It starts as a failure, so a request that never got a response can't count as saved.
  base::Result<void> saved = base::fail("no response");
  if (response) {
    saved = voice::save_recording_stream(*response, folder / "staging" / "transcript.md",
                                         nlohmann::json{{"size_bytes", BODY_SIZE}}, folder / "transcript.md");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Read before the bare loop runs, so that loop can't raise the figure.
  const long after = peak_kib();
  const double curl_seconds = bare_curl(url, folder / "curl.md");

  // The folder goes and the server stops before the results are looked at, so a failed run cleans
  // up too; with ec, a failed removal doesn't throw.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  server.stop();
  thread.join();
  if (!response || !saved) {
    std::fprintf(stderr, "download: %s\n",
                 !response ? response.error().message.c_str() : saved.error().message.c_str());
    return 1;
  }
  std::printf("recording download 200 MB: %.2f s, %.0f MB/s (staged, synced, copied into place)\n", seconds,
              mb_per_s(seconds));
  if (curl_seconds > 0) {
    std::printf("bare libcurl to a file:    %.2f s, %.0f MB/s; the download takes %.2fx its time\n",
                curl_seconds, mb_per_s(curl_seconds), seconds / curl_seconds);
  }
  std::printf("peak resident memory: %ld KiB before, %ld KiB after (+%ld KiB)\n", before, after,
              after - before);
  return 0;
}
