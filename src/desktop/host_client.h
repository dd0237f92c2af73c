// The client of the local Host: a tiny HTTP/1.1 dialogue over its socket, one request per
// connection, and the two reads the rest of the client asks of the Host most often.
//
// Every call blocks its thread for up to its limit, so none runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "desktop/window_row.h"
#include "platform/host_socket.h"

namespace desktop {

inline constexpr std::chrono::seconds HOST_AGENT_TIMEOUT{2};
inline constexpr std::chrono::seconds HOST_WINDOWS_TIMEOUT{4};

inline constexpr std::string_view INVALID_HOST_RESPONSE = "invalid Host response";
inline constexpr std::string_view HOST_UNAVAILABLE = "host_unavailable";

struct HostResponse {
  std::uint16_t status = 0;
  base::Json body;  // null when the body is empty or not one JSON value
};

struct HostWindows {
  std::vector<WindowRow> windows;  // in the Host's order
  bool order_known = false;
  bool stale = false;
};

// The bytes of one request. A method or path holding a blank or a control character is refused
// (it would let the text write further header lines), as is a body that is not valid UTF-8.
base::Result<std::string> host_request_bytes(std::string_view method, std::string_view path,
                                             const std::optional<base::Json>& body);

// Splits an answer into its status and JSON body; every malformed answer gives
// INVALID_HOST_RESPONSE.
base::Result<HostResponse> parse_host_response(std::string_view answer);

// One exchange with the Host on a thread of its own; waits for at most `limit`, after which the
// answer is "the Host didn't answer" and the exchange itself ends too. The status is not checked.
base::Result<HostResponse> host_request(std::string_view method, std::string_view path,
                                        const std::optional<base::Json>& body, std::chrono::nanoseconds limit,
                                        const platform::HostSocket& host = platform::host_socket());

// A 2xx answer's body (null when it holds no JSON); any other status fails with the answer's
// "error" text verbatim, else HOST_UNAVAILABLE.
base::Result<base::Json> host_answer_body(HostResponse answer);

// The trimmed name of the agent the Host runs for this person, when one is installed; none for
// any failure.
std::optional<std::string> host_agent_name(const platform::HostSocket& host = platform::host_socket());

// The Host's native windows; a failed status as host_answer_body says.
base::Result<HostWindows> host_windows(const platform::HostSocket& host = platform::host_socket());

}  // namespace desktop
