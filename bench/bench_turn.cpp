// A whole streaming turn against a local agent, and the same bytes read by a bare libcurl loop
// that only counts events: how much the frame reading, the result and the UI events cost.
//
// Throughput: one long answer sent as fast as the agent can write, one event per write; the two
// readers take turns in blocks, each going first in every other block, and the ratio is the
// median of the blocks' ratios. Latency: an answer paced at one event every PACE, each event
// stamped with the moment it was written, measured where each reader has the event in hand.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "a2a/connection.h"
#include "a2a/turn.h"
#include "bare_curl.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Even, so each reader goes first in exactly half of the blocks.
constexpr int BLOCKS = 10;
constexpr int EVENTS = 20000;
// At 250 us apart, 4000 events make the paced answer last at least one second.
constexpr int PACED_EVENTS = 4000;
constexpr auto PACE = 250us;

// Only differences between two of these values mean anything. Agent and readers share this process
// and its steady clock, so a stamp can be subtracted directly.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The blank line ends a server-sent event, and the bare reader cuts on it, so result must not
// contain a raw line break.
std::string frame(const std::string& result) {
  return "data: {\"jsonrpc\":\"2.0\",\"id\":\"b\",\"result\":" + result + "}\n\n";
}
// A chunk of the answer whose text carries the moment it was written.
std::string chunk_frame(std::int64_t stamp) {
  // The stamp is followed by a space, where stamp_in stops, and no "t=" occurs earlier in the
  // frame, so a search over the whole event finds it too.
  return frame(
      R"({"kind":"artifact-update","taskId":"task-b","contextId":"ctx-b","artifact":{"artifactId":"a","name":"answer","parts":[{"kind":"text","text":"t=)" +
      std::to_string(stamp) + R"( lorem ipsum dolor sit amet "}]},"append":true,"lastChunk":false})");
}
// Neither this frame nor the closing one contains "t=", which is how the bare reader leaves them
// out of the latencies.
const std::string OPENING =
    frame(R"({"kind":"task","id":"task-b","contextId":"ctx-b","status":{"state":"working"}})");
const std::string CLOSING = frame(
    R"({"kind":"status-update","taskId":"task-b","contextId":"ctx-b","status":{"state":"completed"},"final":true})");

// The stamp after "t=" in `text`.
std::int64_t stamp_in(std::string_view text) {
  // The text must contain "t=": the callers look for it or pass only chunk texts. For "t=120
  // lorem" the loop builds 1, 12, 120 and stops at the space.
  const auto at = text.find("t=");
  std::int64_t v = 0;
  for (std::size_t i = at + 2; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10 + (text[i] - '0');
  return v;
}

struct Agent {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic because main sets it while a server thread reads it. It is read once as a request
  // arrives, so a change applies from the next answer on.
  std::atomic<bool> paced{false};

  Agent() {
    // The server would otherwise close the connection after a limited number of requests, and
    // reconnecting would then be timed.
    server.set_keep_alive_max_count(1u << 30);
    // Without this, small frames could be held back to be sent together, which would spoil the
    // latencies.
    server.set_tcp_nodelay(true);
    server.Post("/a/bench/", [this](const httplib::Request&, httplib::Response& res) {
      const bool pace = paced.load();
      const int total = pace ? PACED_EVENTS : EVENTS;
      // Shared, since the provider captures by value and can't change its own copies. At -1 it
      // sends the opening, from 0 to total - 1 a chunk, and at total the closing: 20,000 chunks
      // make 20,002 events.
      auto sent = std::make_shared<int>(-1);
      res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
        if (*sent < 0) {
          sink.write(OPENING.data(), OPENING.size());
        } else if (*sent < total) {
          if (pace) {
            // Spins because a sleep could easily overshoot a gap this short.
            const auto until = Clock::now() + PACE;
            while (Clock::now() < until) {
            }
          }
          // Stamped after the wait, so the pacing isn't counted as latency.
          const std::string f = chunk_frame(now_ns());
          sink.write(f.data(), f.size());
        } else {
          sink.write(CLOSING.data(), CLOSING.size());
          sink.done();
        }
        ++*sent;
        return true;
      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Agent() {
    // stop makes the listening call return; without it the join would wait forever.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/a/bench/"; }
};

// A shell that only counts the stream events, and times the chunks when asked to.
class CountingApp : public shell::App {
 public:
  // The counter and the list have no lock, so calls must come one at a time. With timing off, a
  // call costs just the increment, which keeps the throughput blocks free of JSON lookups and
  // clock reads.
  void emit(std::string_view, const nlohmann::json& payload) override {
    ++events;
    if (!timing) return;
    const auto& msg = payload["msg"];
    if (msg["type"] == "chunk")
      latencies_us.push_back((now_ns() - stamp_in(msg["text"].get_ref<const std::string&>())) / 1e3);
  }
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
    emit(event, payload);
  }
  // There are no windows here, and channel messages are dropped but reported as sent.
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  bool channel_send(std::string_view, std::uint64_t, std::uint32_t, const nlohmann::json&) override {
    return true;
  }
  void exit(int) override {}

  std::size_t events = 0;
  bool timing = false;
  std::vector<double> latencies_us;
};

// The count returned is the app's running total, not this turn's share, so callers that add it up
// need a new app for each turn.
std::size_t run_turn(const a2a::AgentConnection& connection, CountingApp& app) {
  a2a::TurnHandle turn;
  a2a::StreamEventContext context{turn, &app, "bench", std::nullopt};
  auto result = a2a::stream_message(context, connection, {}, "tell me a long story", std::nullopt, {}, turn);
  // A turn that ends early would give a false rate, so anything but a completed one stops the
  // whole program.
  if (!result || result->state != "completed") {
    std::fprintf(stderr, "turn failed: %s\n",
                 result ? result->state.c_str() : result.error().message.c_str());
    std::abort();
  }
  return app.events;
}

// The bare loop: the same POST, the body cut into events at blank lines and nothing more.
struct Bare {
  // libcurl holds pointers to this object, its body text and its header list, so it must stay
  // where it is while the handle is in use.
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body =
      R"({"id":"b","jsonrpc":"2.0","method":"message/stream","params":{"message":{"kind":"message","messageId":"m","parts":[{"kind":"text","text":"tell me a long story"}],"role":"user"}}})";
  std::string pending;
  std::size_t events = 0;
  bool timing = false;
  std::vector<double> latencies_us;

  std::vector<std::string> head;

  explicit Bare(const std::string& url) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    // An empty Expect removes that header, so libcurl never waits for a 100-continue answer before
    // sending the body.
    headers = curl_slist_append(headers, "Expect:");
    bench::set_client_options(easy);
    bench::keep_headers(easy, head);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl doesn't copy this text, which is why body is a member.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Bare::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  }
  ~Bare() {
    // The list is freed only after the handle that refers to it is gone.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  // Static, as libcurl calls a plain function; the object comes back through the user pointer.
  // Network pieces needn't match events: with "A\n\nB" pending, A is counted and B stays until its
  // blank line arrives.
  static size_t write(char* data, size_t size, size_t count, void* self_) {
    auto* self = static_cast<Bare*>(self_);
    self->pending.append(data, size * count);
    std::size_t from = 0, end;
    while ((end = self->pending.find("\n\n", from)) != std::string::npos) {
      ++self->events;
      if (self->timing) {
        std::string_view event(self->pending.data() + from, end - from);
        if (event.find("t=") != std::string_view::npos)
          self->latencies_us.push_back((now_ns() - stamp_in(event)) / 1e3);
      }
      from = end + 2;
    }
    // Erased once for each delivery and not for each event, so the remaining bytes are moved just
    // once.
    self->pending.erase(0, from);
    return size * count;
  }
  // Clears what the last answer left, but keeps the latencies. Reusing the handle lets libcurl
  // keep the connection open between runs.
  std::size_t run() {
    events = 0;
    pending.clear();
    head.clear();
    if (curl_easy_perform(easy) != CURLE_OK) std::abort();
    return events;
  }
};

template <class Fn>
double seconds(Fn fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so the caller's samples keep their order, and needs at least one sample. The index
// is rounded down: for 4000 samples, 0.99 gives 3959.
double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

}  // namespace

int main() {
  // Comes before the server thread starts and before any other use of libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Agent agent;
  a2a::AgentCard card;
  card.name = "bench";
  card.url = agent.url();
  auto connection = a2a::new_agent_connection(card, {});
  if (!connection) return 1;
  Bare bare(agent.url());

  // Warm both connections up.
  {
    // This app is thrown away, so the warm-up turn isn't in any total.
    CountingApp app;
    run_turn(**connection, app);
    bare.run();
  }

  std::vector<double> ratios;
  double turn_s = 0, bare_s = 0;
  std::size_t turn_events = 0, bare_events = 0;
  for (int block = 0; block < BLOCKS; ++block) {
    CountingApp app;
    double t = 0, b = 0;
    auto ours = [&] { t = seconds([&] { turn_events += run_turn(**connection, app); }); };
    auto theirs = [&] { b = seconds([&] { bare_events += bare.run(); }); };
    if (block % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
    turn_s += t;
    bare_s += b;
    // Both times come from the same block, so a slow spell of the machine tends to touch both
    // sides of the ratio.
    ratios.push_back(t / b);
  }
  // Sorted for the picks below: of 10 ratios, index 5 serves as the median and 2 and 7 as the
  // quartiles.
  std::sort(ratios.begin(), ratios.end());
  std::printf("long streamed answer: %d chunk events per answer, %d answers each, one loopback connection\n",
              EVENTS, BLOCKS);
  std::printf("  %-15s %12s %10s\n", "", "events/s", "us/event");
  // Each reader is divided by its own event count, as the app counts emitted events and the bare
  // loop counts frames.
  std::printf("  %-15s %12.0f %10.2f\n", "stream_message", turn_events / turn_s, turn_s * 1e6 / turn_events);
  std::printf("  %-15s %12.0f %10.2f\n", "bare libcurl", bare_events / bare_s, bare_s * 1e6 / bare_events);
  std::printf("  time per event, turn / bare: median of %d blocks %.2fx (quartiles %.2fx, %.2fx)\n", BLOCKS,
              ratios[ratios.size() / 2], ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);

  // No request is running at this point, so both answers below are paced from their first event.
  agent.paced = true;
  CountingApp app;
  app.timing = true;
  bare.timing = true;
  run_turn(**connection, app);
  bare.run();
  std::printf("paced answer: one event every %lld us, %d events; write to event in hand\n",
              static_cast<long long>(std::chrono::microseconds(PACE).count()), PACED_EVENTS);
  std::printf("  %-15s %10s %10s %10s\n", "", "p50 us", "p90 us", "p99 us");
  std::printf("  %-15s %10.1f %10.1f %10.1f\n", "stream_message", at(app.latencies_us, 0.5),
              at(app.latencies_us, 0.9), at(app.latencies_us, 0.99));
  std::printf("  %-15s %10.1f %10.1f %10.1f\n", "bare libcurl", at(bare.latencies_us, 0.5),
              at(bare.latencies_us, 0.9), at(bare.latencies_us, 0.99));
  std::printf("  p50 turn / bare: %.2fx\n", at(app.latencies_us, 0.5) / at(bare.latencies_us, 0.5));
  curl_global_cleanup();
  return 0;
}
