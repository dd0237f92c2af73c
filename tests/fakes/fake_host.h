// A scripted local Host on a Unix socket, for tests. It reads one HTTP/1.1 request per
// connection, records it, and answers from a queue of scripted answers, then from a handler,
// then from its own small model of the Host (agent, window list, window grants), then with 404.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef VANTOR_WINDOW_GRANT_PREFIX
#error "VANTOR_WINDOW_GRANT_PREFIX comes from the build (cmake/Vantor.cmake)"
#endif

namespace fakes {

inline constexpr std::string_view FAKE_HOST_GRANT_PREFIX = VANTOR_WINDOW_GRANT_PREFIX;
// The picture a window frame answers until set_frame_image, and its standard base64.
inline constexpr std::string_view FAKE_HOST_FRAME_JPEG{"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\xFF\xD9", 14};
inline constexpr std::string_view FAKE_HOST_FRAME_BASE64 = "/9j/4AAQSkZJRgAB/9k=";

struct HostRecorded {
  using Clock = std::chrono::steady_clock;
  std::string raw;  // every byte the client sent
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Clock::time_point at;

  // The first value of `name`, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// One answer to a poll of a pending grant: its "status" member (none: left out) after `delay`.
struct PendingStep {
  std::optional<nlohmann::json> status;
  std::chrono::milliseconds delay{0};
};

struct HostAnswer {
  enum class Kind {
    Reply,   // read the request, write `bytes`, close
    Hang,    // read the request, then neither answer nor close until released or the client leaves
    Stall,   // read the request, write `bytes`, then hang like Hang
    Close,   // close at once, reading nothing
    Unread,  // once the request starts arriving, write `bytes` without reading it, close
  };
  Kind kind = Kind::Reply;
  std::string bytes;
  std::chrono::milliseconds delay{0};  // after the request is read, before anything is written

  // "HTTP/1.1 {status} {reason}" with content headers and the compact body.
  static HostAnswer json(int status, const nlohmann::json& body);
  // The status line and the empty line, nothing more.
  static HostAnswer empty(int status);
  static HostAnswer raw(std::string bytes);
  // A 200 answer of exactly `total` bytes whose body is one JSON string of filler.
  static HostAnswer of_size(std::size_t total);
  static HostAnswer hang();
  static HostAnswer stall(std::string bytes);
  static HostAnswer close();
  static HostAnswer unread(std::string bytes);
};

class FakeHost {
 public:
  using Handler = std::function<std::optional<HostAnswer>(const HostRecorded&)>;

  // Listens on `socket_path` (which must not exist yet).
  explicit FakeHost(std::filesystem::path socket_path);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const std::filesystem::path& path() const;

  // Answers for the next connections, in the order they connect.
  void push(HostAnswer answer);
  void set_handler(Handler handler);
  // Lets every hung connection go (they close without answering).
  void release_hangs();

  // The model. GET /host-agent answers these members; without set_agent it answers 404.
  void set_agent(std::string agent_name, bool as_person = true, bool installed = true);
  // GET /desktop/windows answers {"windows": rows, "order": order, "stale": stale}.
  void set_windows(nlohmann::json rows, std::string order = "known", bool stale = false);
  // A grant of `window_id` to `agent`; its token is the build's prefix and 64 hex digits.
  // GET /desktop/window-grants lists them, GET .../for/{agent} those of one agent, and
  // DELETE .../{token} revokes one.
  std::string add_grant(std::uint64_t window_id, std::string agent);
  nlohmann::json grants() const;
  // POST /desktop/window-grants adds a grant of the body's "window_id" to its "agent_id" (its
  // "control" kept) and answers {"grant": {"window_id", "token", "control", "acting_until"}}.
  // With a pending id it answers {"pending": id} instead, and GET .../pending/{id} answers the
  // steps in turn, then "asking"; an "allowed" answer carries the grant made then.
  void set_consent(std::optional<std::string> pending_id, std::vector<PendingStep> steps = {});
  // GET /desktop/front-window and .../front-window/for/{agent} answer {"window": window}; without
  // one, 404 "no_front_window".
  void set_front_window(std::optional<nlohmann::json> window);
  // For a listed grant, POST .../{token}/control sets its "control" to the body's "on" and answers
  // {"grant": grant}; with a pending id (set_consent) it answers {"pending": id} instead, and the
  // poll that says "allowed" switches it and carries it. POST .../{token}/frame answers
  // {"image": image}, FAKE_HOST_FRAME_BASE64 until set. An unlisted token gets 404 "unknown_grant".
  void set_frame_image(nlohmann::json image);

  std::vector<HostRecorded> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted, and connections whose handling has ended (closed on our side).
  std::size_t connection_count() const;
  bool wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const;
  // When the client closed each hung connection, in the order they were closed.
  std::vector<HostRecorded::Clock::time_point> hang_closes() const;
  bool wait_for_hang_closes(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace fakes
