// The HTTP client's error value. Callers put it behind their own operation prefix.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/result.h"

namespace http {

enum class ErrorKind {
  Builder,    // the request could not be built; nothing was sent
  Connect,    // no connection (resolve, connect, TLS handshake, proxy)
  Timeout,    // the request's own time-out or the connect time-out passed
  Cancelled,  // the caller's stop token fired
  Redirect,   // a redirect that is not followed (too many, or to a refused scheme)
  Body,       // the response head arrived, reading its body failed
  Deadline,   // a body read gave up at the caller's deadline; the transfer is still usable
  Transport,  // anything else that ended the exchange without a usable response
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string message;
  int code = 0;          // the transport's own code, where the transport failed
  int system_errno = 0;  // errno of the socket call under it, where one failed

  Error() = default;
  Error(ErrorKind k, std::string m, int c = 0, int sys = 0)
      : kind(k), message(std::move(m)), code(c), system_errno(sys) {}

  bool is(ErrorKind k) const { return kind == k; }
  // So that TRY carries an HTTP error out of a function returning base::Result.
  operator base::Error() const {
    return base::Error(message,
                       code != 0 || system_errno != 0 ? base::ErrorKind::Transport : base::ErrorKind::Plain,
                       code, system_errno);
  }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}

}  // namespace http
