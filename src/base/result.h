// Failures are values: every fallible operation returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace base {

// The text the caller shows. Command errors are exact texts, so nothing is added to it.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return fail(fmt::format(f, std::forward<Args>(args)...));
}

// "operation: cause", the shape of every internal error text.
inline Error context(std::string_view operation, const Error& cause) {
  return Error(fmt::format("{}: {}", operation, cause.message));
}

}  // namespace base

// Early return of the error of a Result; evaluates to its value otherwise.
//   auto n = TRY(read_u32(j, "n"));
#define TRY(...)                                                         \
  ({                                                                     \
    auto&& try_result_ = (__VA_ARGS__);                                  \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                      \
  })

// The same, prefixing the error with "operation: ".
#define TRY_CTX(op, ...)                                                              \
  ({                                                                                  \
    auto&& try_result_ = (__VA_ARGS__);                                               \
    if (!try_result_) return std::unexpected(::base::context((op), try_result_.error())); \
    std::move(try_result_).value();                                                   \
  })
