// Failures are values: every fallible operation returns Result<T>.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace base {

// What kind of failure an error reports, for callers that act on it; the text never decides.
enum class ErrorKind : std::uint8_t {
  Plain,        // only the text is known
  System,       // a system call failed; `system_errno` holds its errno
  Transport,    // the HTTP transport failed; `code` holds its own code
  TimedOut,     // a wait passed its deadline
  InUse,        // another program holds what was asked for
  Interrupted,  // a stream broke off before its end
  Peer,         // the other side answered with an error of its own
};

// The text the caller shows. Command errors are exact texts, so nothing is added to it.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Plain;
  int code = 0;          // the kind's own code, where it has one
  int system_errno = 0;  // errno of the system call that failed, where one did

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  Error(std::string m, ErrorKind k, int c = 0, int sys = 0)
      : message(std::move(m)), kind(k), code(c), system_errno(sys) {}
  bool is(ErrorKind k) const { return kind == k; }
  bool operator==(const Error&) const = default;
};

// A class rather than an alias so that a dropped result warns; where dropping one is meant, the
// call says so with (void).
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
  // Without it, std::expected's comparison with "any other value" takes the second Result for
  // that value and compares it with the first one's value.
  template <std::same_as<Result> L, std::same_as<Result> R>
  friend bool operator==(const L& a, const R& b) {
    return static_cast<const std::expected<T, Error>&>(a) == static_cast<const std::expected<T, Error>&>(b);
  }
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

// A failed system call: the text, with `err` kept beside it.
inline std::unexpected<Error> fail_system(std::string message, int err) {
  return std::unexpected<Error>(Error(std::move(message), ErrorKind::System, 0, err));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return fail(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
std::unexpected<Error> failf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return fail(kind, fmt::format(f, std::forward<Args>(args)...));
}

// "operation: cause", the shape of every internal error text; the cause's kind stays.
inline Error context(std::string_view operation, const Error& cause) {
  return Error(fmt::format("{}: {}", operation, cause.message), cause.kind, cause.code, cause.system_errno);
}

}  // namespace base

// Early return of the error of a Result; evaluates to its value otherwise.
//   auto n = TRY(read_u32(j, "n"));
#define TRY(...)                                                              \
  ({                                                                          \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })

// The same, prefixing the error with "operation: ".
#define TRY_CTX(op, ...)                                                                  \
  ({                                                                                      \
    auto&& try_result_ = (__VA_ARGS__);                                                   \
    if (!try_result_) return std::unexpected(::base::context((op), try_result_.error())); \
    std::move(try_result_).value();                                                       \
  })
