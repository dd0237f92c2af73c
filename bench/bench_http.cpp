// The client's overhead over bare libcurl, both on one reused loopback connection in the same run:
// small GETs (requests per second, p50/p99 latency) and one streamed 64 MiB body (throughput).
// The two take turns in short blocks, each going first in every other block, and the ratio is the
// median of the blocks' ratios, so that drift in the machine's load hits both alike.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bare_curl.h"
#include "http/client.h"

namespace {

using Clock = std::chrono::steady_clock;

// 40 blocks of 500 make 20,000 requests for each side.
constexpr int BLOCKS = 40;
constexpr int BLOCK_REQUESTS = 500;
constexpr int BIG_TRANSFERS = 8;
constexpr std::size_t BIG_SIZE = 64u * 1024 * 1024;
constexpr std::size_t BIG_SLICE = 1024 * 1024;

const std::string SMALL_BODY(64, 's');

struct Server {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Initialised before the constructor's body starts the thread, so the handlers find it filled.
  // It is sent 64 times for one big body.
  std::string big = std::string(BIG_SLICE, 'b');

  Server() {
    // A low limit would make the server close the connection every so often, and reconnects would
    // end up in the latencies.
    server.set_keep_alive_max_count(1u << 30);
    // Keeps Nagle's algorithm from holding back the small answers.
    server.set_tcp_nodelay(true);
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(SMALL_BODY, "text/plain");
    });
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(BIG_SIZE, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Called again with a growing offset until the declared size is
                                 // reached; the min stops a slice from running past the end or
                                 // past the buffer.
                                 std::size_t n = std::min({length, BIG_SLICE, BIG_SIZE - offset});
                                 return sink.write(big.data(), n);
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server.stop();
    thread.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// libcurl treats any other return value than the full count as a write error and ends the
// transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The same work with one bare easy handle set as the client sets its own: perform, keep the head's
// lines and the body.
struct Bare {
  // The handle keeps the addresses of body and head, so a Bare must stay in place while it is
  // used. Keeping one handle for all requests is what lets libcurl reuse the connection.
  CURL* easy = curl_easy_init();
  std::string body;
  std::vector<std::string> head;
  Bare() {
    bench::set_client_options(easy);
    bench::keep_headers(easy, head);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  }
  ~Bare() { curl_easy_cleanup(easy); }
  // Both buffers are emptied first, as the callbacks only append. A failed transfer aborts the
  // program, so it can't enter the figures as a fast request.
  std::size_t get(const std::string& url) {
    body.clear();
    head.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(easy) != CURLE_OK) std::abort();
    return body.size();
  }
};

std::size_t ours_get(const http::Client& client, const std::string& url) {
  auto response = client.get(url).send();
  if (!response) std::abort();
  auto body = response->read_all();
  if (!body) std::abort();
  return body->size();
}

// A body that is never kept whole: read chunk by chunk as it arrives.
std::size_t ours_stream(const http::Client& client, const std::string& url) {
  auto response = client.get(url).send();
  if (!response) std::abort();
  std::size_t n = 0;
  std::string chunk;
  for (;;) {
    // Two results in one: the outer one is missing on an error, the inner one is false at the end
    // of the body. The same string is handed in each time and holds only the current chunk.
    auto more = response->read_chunk_into(chunk);
    if (!more) std::abort();
    if (!*more) return n;
    n += chunk.size();
  }
}

// Counts without copying, to match a client that drops each chunk after looking at its size.
size_t count_body(char*, size_t size, size_t count, void* out) {
  *static_cast<std::size_t*>(out) += size * count;
  return size * count;
}

std::size_t bare_stream(Bare& bare, const std::string& url) {
  std::size_t n = 0;
  bare.head.clear();
  curl_easy_setopt(bare.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(bare.easy, CURLOPT_WRITEFUNCTION, &count_body);
  curl_easy_setopt(bare.easy, CURLOPT_WRITEDATA, &n);
  if (curl_easy_perform(bare.easy) != CURLE_OK) std::abort();
  // The handle still points at the local counter, which is gone after the return, so the callbacks
  // that get() relies on are put back.
  curl_easy_setopt(bare.easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(bare.easy, CURLOPT_WRITEDATA, &bare.body);
  return n;
}

struct Figures {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// Needs at least one sample. The index is cut down to a whole number: of 20,000 samples, p50 is
// index 9,999 and p99 index 19,799. The rate divides by the summed request times, not by wall
// time, so the other side's turns don't lower it.
Figures figures(std::vector<double> latencies_us, double total_s) {
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  return {latencies_us.size() / total_s, at(0.50), at(0.99)};
}

template <class Fn>
void timed(Fn fn, std::vector<double>& latencies_us, double& total_s) {
  // Adds the same duration to both outputs, in microseconds to the list and in seconds to the
  // total.
  auto start = Clock::now();
  fn();
  auto took = std::chrono::duration<double>(Clock::now() - start).count();
  latencies_us.push_back(took * 1e6);
  total_s += took;
}

}  // namespace

int main() {
  // Declared first and so destroyed last, after the client and the bare handle.
  Server server;
  auto client = http::Client::build();
  if (!client) return 1;
  Bare bare;
  const auto small = server.url("/small");
  const auto big = server.url("/big");

  // Warm both connections up.
  ours_get(*client, small);
  bare.get(small);

  std::vector<double> ours_lat, bare_lat, ratios;
  double ours_s = 0, bare_s = 0;
  for (int block = 0; block < BLOCKS; ++block) {
    // The totals run on over all blocks; subtracting their values from here gives this block's
    // time alone.
    double ours_before = ours_s, bare_before = bare_s;
    auto run_ours = [&] {
      for (int i = 0; i < BLOCK_REQUESTS; ++i) timed([&] { ours_get(*client, small); }, ours_lat, ours_s);
    };
    auto run_bare = [&] {
      for (int i = 0; i < BLOCK_REQUESTS; ++i) timed([&] { bare.get(small); }, bare_lat, bare_s);
    };
    if (block % 2 == 0) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    // Both sides made the same number of requests, so the times compare directly: 0.030 s against
    // 0.025 s gives 1.2, or 20 % more time per request.
    ratios.push_back((ours_s - ours_before) / (bare_s - bare_before));
  }
  // Of the 40 sorted ratios, index 20 is printed as the median and indices 10 and 30 as the
  // quartiles.
  std::sort(ratios.begin(), ratios.end());
  auto o = figures(ours_lat, ours_s);
  auto b = figures(bare_lat, bare_s);
  std::printf("small GET, %d requests each, one reused connection\n", BLOCKS * BLOCK_REQUESTS);
  std::printf("  %-12s %10s %10s %10s\n", "", "req/s", "p50 us", "p99 us");
  std::printf("  %-12s %10.0f %10.1f %10.1f\n", "http::Client", o.per_second, o.p50_us, o.p99_us);
  std::printf("  %-12s %10.0f %10.1f %10.1f\n", "bare libcurl", b.per_second, b.p50_us, b.p99_us);
  std::printf(
      "  overhead (time per request, ours / bare): median of %d blocks %.2fx (quartiles %.2fx, %.2fx)\n",
      BLOCKS, ratios[ratios.size() / 2], ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
  // The rates are divided the other way round, bare by ours, because time per request is the
  // inverse of the rate. All three figures thus read alike: above 1 the client is slower.
  std::printf("  overall: time per request %.2fx   p50 %.2fx   p99 %.2fx\n", b.per_second / o.per_second,
              o.p50_us / b.p50_us, o.p99_us / b.p99_us);

  std::vector<double> ours_big, bare_big;
  double ours_big_s = 0, bare_big_s = 0;
  for (int i = 0; i < BIG_TRANSFERS; ++i) {
    timed(
        [&] {
          // Checking the full size keeps a body cut short from passing as a quick transfer.
          if (ours_stream(*client, big) != BIG_SIZE) std::abort();
        },
        ours_big, ours_big_s);
    timed(
        [&] {
          if (bare_stream(bare, big) != BIG_SIZE) std::abort();
        },
        bare_big, bare_big_s);
  }
  // What each side moved in total: 64 MiB times 8 is 512 MiB.
  double mib = static_cast<double>(BIG_SIZE) / (1024 * 1024) * BIG_TRANSFERS;
  std::printf("streamed 64 MiB body, %d times each, read chunk by chunk\n", BIG_TRANSFERS);
  std::printf("  http::Client %8.0f MiB/s\n", mib / ours_big_s);
  std::printf("  bare libcurl %8.0f MiB/s\n", mib / bare_big_s);
  // Here a value above 1 means the client is faster, the reverse of the ratios for small requests.
  std::printf("  throughput ratio (ours / bare): %.2f\n", (mib / ours_big_s) / (mib / bare_big_s));
  return 0;
}
