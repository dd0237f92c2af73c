/*
 * Sends single HTTP requests to the local Host and reads the replies under a time limit.
 * host_request builds the bytes, gives them to a detached worker thread and waits on a shared slot
 * until the worker is done or the deadline passes. The worker does the socket exchange and parses
 * the status and JSON body. The agent name and window list reads sit on top and pick out the
 * fields they need. Failures travel as results; an exception during the exchange is reported and
 * reaches the caller as no answer.
 */
#include "desktop/host_client.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/record.h"
#include "base/text.h"
#include "base/url.h"
#include "desktop/window_row.h"
#include "http/status.h"
#include "rt/rt.h"

// The writer only: rows are read by the command layer's reader, whose texts the UI relies on.
template <>
struct base::record::Fields<desktop::WindowRow> {
  using T = desktop::WindowRow;
  static constexpr std::string_view NAME = "WindowRow";
  static constexpr std::array LIST = {
      field<&T::id>("id"),         field<&T::app>("app"),       field<&T::title>("title"),
      field<&T::z>("z"),           field<&T::vantor>("vantor"), field<&T::application_id>("application_id"),
      field<&T::x>("x"),           field<&T::y>("y"),           field<&T::width>("width"),
      field<&T::height>("height"),
  };
};

namespace desktop {

void to_json(nlohmann::ordered_json& j, const WindowRow& w) { j = base::record::write(w); }

namespace {

// Unicode white space off both ends of valid UTF-8 (as every parsed JSON string is).

// A blank or control character would end the request line early or start a header of its own.
bool safe_request_word(std::string_view word) {
  // Read as unsigned char because, where char is signed, UTF-8 bytes above 0x7F would be negative
  // and fail the control character test. An empty word passes.
  for (unsigned char c : word) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The second word of the status line: an optional "+" and ASCII digits worth at most 65535.
std::optional<std::uint16_t> status_of(std::string_view first_line) {
  std::u32string line = base::decode_utf8(first_line);
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && base::is_unicode_white_space(line[i])) ++i;
  };
  skip_blanks();
  while (i < line.size() && !base::is_unicode_white_space(line[i])) ++i;  // the protocol, not looked at
  skip_blanks();
  // For "HTTP/1.1 200 OK" the scan has passed the protocol and the blank, so start is at the 2 and
  // the word becomes "200".
  std::size_t start = i;
  while (i < line.size() && !base::is_unicode_white_space(line[i])) ++i;
  std::u32string_view word(line.data() + start, i - start);
  if (!word.empty() && word.front() == U'+') word.remove_prefix(1);
  // Reached by a line with a single word and by a lone "+".
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char32_t c : word) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - U'0');
    // Checked after each digit, so value never exceeds 655359 and a long run of digits cannot
    // overflow it.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

base::Json body_of(std::string_view body) {
  // The parser would skip a byte-order mark; the answer allows only blanks around the value.
  if (body.starts_with("\xEF\xBB\xBF")) return nullptr;
  auto value = base::parse_json(body);
  return value ? std::move(*value) : base::Json();
}

base::Result<HostResponse> host_pipe_exchange(const platform::HostSocket& host, std::string_view request,
                                              rt::Deadline deadline) {
  auto answer = TRY(platform::host_socket_exchange(host, request, deadline));
  return parse_host_response(answer);
}

// The one-message channel between a request and its worker.
struct Slot {
  std::mutex mutex;
  std::condition_variable cv;
  // The condition the caller waits on, so a spurious wake-up, or a worker that finishes before the
  // wait begins, is handled correctly.
  bool done = false;
  // Still empty once done is set when the exchange threw.
  std::optional<base::Result<HostResponse>> result;
};

base::Result<HostResponse> no_answer() { return base::fail(std::string(platform::HOST_DID_NOT_ANSWER)); }

// A missing key counts as false, and so does a value that is not a JSON boolean, such as 1 or
// "true".
bool is_true(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

base::Result<std::string> host_request_bytes(std::string_view method, std::string_view path,
                                             const std::optional<base::Json>& body) {
  if (!safe_request_word(method) || !safe_request_word(path)) {
    return base::fail("invalid Host request: the method or path holds a blank or a control character");
  }
  std::string text;
  // A body holding JSON null is still sent, as the four bytes of "null"; only an absent optional
  // means no body.
  if (body) {
    try {
      text = body->dump();
    } catch (const base::Json::exception&) {
      return base::fail("invalid Host request: the body is not valid UTF-8");
    }
  }
  // Content-Length counts bytes, not characters, and is sent as 0 when there is no body.
  std::string out =
      fmt::format("{} {} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: {}\r\n", method,
                  path, text.size());
  if (body) out += "Content-Type: application/json\r\n";
  out += "\r\n";
  out += text;
  return out;
}

base::Result<HostResponse> parse_host_response(std::string_view answer) {
  auto invalid = [] { return base::fail(std::string(INVALID_HOST_RESPONSE)); };
  const std::size_t split = answer.find("\r\n\r\n");
  if (split == std::string_view::npos || split == 0) return invalid();
  std::string_view head = answer.substr(0, split);
  // When the head is the status line alone, find() gives npos and substr() takes all of it.
  std::string_view first_line = head.substr(0, head.find('\n'));
  // A trailing "\r" is part of a line break only when a newline follows, so it is removed only if
  // one was found.
  if (first_line.size() < head.size() && first_line.ends_with('\r')) first_line.remove_suffix(1);
  auto status = status_of(first_line);
  if (!status) return invalid();
  // Everything after the blank line is taken as the body; the answer's own headers are not
  // consulted.
  return HostResponse{*status, body_of(answer.substr(split + 4))};
}

base::Result<HostResponse> host_request(std::string_view method, std::string_view path,
                                        const std::optional<base::Json>& body, std::chrono::nanoseconds limit,
                                        const platform::HostSocket& host) {
  std::string request = TRY(host_request_bytes(method, path, body));
  // The worker keeps to the caller's limit too, so a Host that never answers costs one thread
  // for at most that long.
  const auto deadline = rt::Deadline::after(limit);
  // Shared because, after a timeout, the caller returns while the worker may still write here; the
  // last owner frees it.
  auto slot = std::make_shared<Slot>();
  try {
    // The request and host are captured by value, since the detached thread can outlive this call
    // and its arguments.
    std::thread([slot, host, request = std::move(request), deadline] {
      rt::set_thread_name("host-request");
      std::optional<base::Result<HostResponse>> result;
      try {
        result = host_pipe_exchange(host, request, deadline);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process through std::terminate,
        // so it stops here and result stays empty.
        rt::report_panic({fmt::format("host request: {}", e.what()), "host-request", {}});
      } catch (...) {
        rt::report_panic({"host request: unknown exception", "host-request", {}});
      }
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
      slot->done = true;
      slot->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return no_answer();
  }
  std::unique_lock lock(slot->mutex);
  // False only when done is still unset at the deadline; a late answer then goes into the slot
  // unread.
  if (!slot->cv.wait_until(lock, deadline.at(), [&] { return slot->done; })) return no_answer();
  if (!slot->result) return no_answer();
  return std::move(*slot->result);
}

std::optional<std::string> host_agent_name(const platform::HostSocket& host) {
  auto answer = host_request("GET", "/host-agent", std::nullopt, HOST_AGENT_TIMEOUT, host);
  // Exactly 200 is required here, whereas host_answer_body takes any 2xx status.
  if (!answer || answer->status != 200 || !answer->body.is_object()) return std::nullopt;
  const base::Json& body = answer->body;
  auto name = body.find("agent_name");
  if (name == body.end() || !name->is_string()) return std::nullopt;
  std::string trimmed(base::trim_unicode_white_space(name->get_ref<const std::string&>()));
  if (trimmed.empty() || !is_true(body, "as_person") || !is_true(body, "installed")) return std::nullopt;
  return trimmed;
}

base::Result<base::Json> host_answer_body(HostResponse answer) {
  if (http::is_2xx(answer.status)) return std::move(answer.body);
  if (answer.body.is_object()) {
    auto error = answer.body.find("error");
    // A 503 with {"error": "busy"} fails with "busy"; a numeric "error" or an array body falls
    // through to HOST_UNAVAILABLE.
    if (error != answer.body.end() && error->is_string()) return base::fail(error->get<std::string>());
  }
  return base::fail(std::string(HOST_UNAVAILABLE));
}

base::Result<HostWindows> host_windows(const platform::HostSocket& host) {
  const base::Json body = TRY(host_answer_body(
      TRY(host_request("GET", "/desktop/windows", std::nullopt, HOST_WINDOWS_TIMEOUT, host))));
  HostWindows out;
  // From here on, a 2xx answer of an unexpected shape is no error: whatever is missing or of the
  // wrong type keeps its default, here an empty list.
  if (!body.is_object()) return out;
  if (auto windows = body.find("windows"); windows != body.end() && windows->is_array()) {
    auto cursor = WindowRowCursor::over(*windows);
    while (auto row = next_window_row(cursor)) out.windows.push_back(std::move(*row));
  }
  if (auto order = body.find("order"); order != body.end() && order->is_string()) {
    // Any other text, "Known" included, leaves the order unknown.
    out.order_known = order->get_ref<const std::string&>() == "known";
  }
  if (auto stale = body.find("stale"); stale != body.end() && stale->is_boolean())
    out.stale = stale->get<bool>();
  return out;
}

}  // namespace desktop
