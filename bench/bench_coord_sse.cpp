// Decoder throughput of the coordinator stream on large synthetic bodies fed in network-sized
// chunks: many small JSON events (with comments, CRLF ends and non-ASCII text), and few large
// events spread over many data lines. Prints the median of several rounds in MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "coordinator/coord_sse.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t TARGET_BYTES = 64u * 1024 * 1024;
constexpr int ROUNDS = 7;

std::string small_events() {
  std::string body;
  for (std::size_t i = 0; body.size() < TARGET_BYTES; ++i) {
    body += "data: {\"type\":\"room.message\",\"room\":\"room_" + std::to_string(i % 97) +
            "\",\"seq\":" + std::to_string(i) +
            ",\"text\":\"Gr\xc3\xbc\xc3\x9f"
            "e aus K\xc3\xb6ln \xe2\x80\x94 a short line of chat text\"}";
    body += (i % 2) ? "\r\n\r\n" : "\n\n";
    if (i % 50 == 0) body += ": keepalive-every 15\n";
  }
  return body;
}

// One JSON string per event, its text split over 256 data lines of 1000 bytes.
std::string large_events() {
  std::string body;
  const std::string piece(1000, 'a');
  while (body.size() < TARGET_BYTES) {
    body += "data: \"";
    for (int k = 0; k < 256; ++k) body += piece + "\ndata: ";
    body += "\"\n\n";
  }
  return body;
}

void run(const char* name, const std::string& body, std::size_t chunk) {
  std::vector<double> rates;
  std::size_t events_seen = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    coordinator::CoordSseDecoder decoder;
    std::vector<nlohmann::json> events;
    std::size_t count = 0;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      events.clear();
      if (!decoder.feed(std::string_view(body).substr(at, chunk), events)) {
        std::printf("%s: refused at byte %zu\n", name, at);
        return;
      }
      count += events.size();
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    rates.push_back(static_cast<double>(body.size()) / (1024.0 * 1024.0) / secs);
    events_seen = count;
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%-28s chunk %6zu B  %8.1f MB/s (median of %d, min %.1f, max %.1f)  %zu events\n", name, chunk,
              rates[rates.size() / 2], ROUNDS, rates.front(), rates.back(), events_seen);
}

}  // namespace

int main() {
  const std::string small = small_events();
  const std::string large = large_events();
  std::printf("coordinator stream decoder, %zu MiB bodies\n", TARGET_BYTES / (1024 * 1024));
  for (std::size_t chunk : {1460u, 16384u}) run("small JSON events", small, chunk);
  run("256 KB events, 1 KB lines", large, 16384);
  return 0;
}
