// Answering a call: exactly once, with JSON, raw bytes or an error value.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "shell/shell.h"

namespace ipc {

// A raw byte answer, sent as it is.
struct Bytes {
  std::string data;
};

// The value of a handler that refuses every call on this platform: it can only fail.
struct Never {
  Never() = delete;
};

// An error that reaches the UI as a JSON object rather than a text. The type declares
//   static constexpr std::string_view ERROR_NAME = "DesktopError";
// and a to_json.
template <class E>
concept ErrorObject = requires {
  { E::ERROR_NAME } -> std::convertible_to<std::string_view>;
};

// The answer channel of one call. The first answer goes through and later ones are dropped; a
// responder destroyed unanswered answers an error itself, so the UI is never left waiting.
class Responder {
 public:
  using Respond = std::function<void(shell::IpcAnswer)>;

  Responder() = default;
  Responder(std::string command, Respond respond)
      : command_(std::move(command)), respond_(std::move(respond)) {}
  Responder(Responder&& other) noexcept
      : command_(std::move(other.command_)), respond_(std::exchange(other.respond_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  const std::string& command() const { return command_; }
  bool answered() const { return !respond_; }

  void send(shell::IpcAnswer answer);
  void json_text(std::string text) { send({shell::IpcAnswer::Kind::json, std::move(text)}); }
  void bytes(std::string data) { send({shell::IpcAnswer::Kind::bytes, std::move(data)}); }
  // The error as a JSON string.
  void error_text(std::string_view message);
  // The error as an already written JSON value (an object).
  void error_json(std::string json_text) { send({shell::IpcAnswer::Kind::error, std::move(json_text)}); }

 private:
  std::string command_;
  Respond respond_;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
struct is_expected<base::Result<T>> : std::true_type {};

// Writes a value the way the UI reads it; the error is the writer's message (invalid UTF-8).
template <class T>
base::Result<std::string> write_json(const T& value) {
  try {
    if constexpr (nlohmann::detail::is_basic_json<T>::value) {
      return value.dump();
    } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
      return nlohmann::ordered_json(value).dump();
    } else {
      return nlohmann::json(value).dump();
    }
  } catch (const std::exception& e) {
    return base::fail(e.what());
  }
}

template <class T>
base::Result<std::string> write_json(const std::optional<T>& value) {
  if (!value) return std::string("null");
  return write_json(*value);
}

template <class T>
void answer_value(Responder& r, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Bytes>) {
    r.bytes(std::move(value.data));
  } else {
    auto text = write_json(value);
    if (text) {
      r.json_text(std::move(*text));
    } else {
      r.error_text(text.error().message);
    }
  }
}

template <class E>
void answer_error(Responder& r, E&& error) {
  using V = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<V, base::Error>) {
    r.error_text(error.message);
  } else {
    static_assert(ErrorObject<V>, "an error value other than base::Error must be an ipc::ErrorObject");
    auto text = write_json(error);
    if (text) {
      r.error_json(std::move(*text));
    } else {
      r.error_text(text.error().message);
    }
  }
}

}  // namespace detail

// Sends what a handler returned: a value, a void result, or a std::expected of either.
template <class R>
void answer_result(Responder& r, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (detail::is_expected<V>::value) {
    if (!result) {
      detail::answer_error(r, std::move(result).error());
    } else if constexpr (std::is_void_v<typename V::value_type>) {
      r.json_text("null");
    } else if constexpr (std::is_same_v<typename V::value_type, Never>) {
      // Holds no value, so this branch never runs.
    } else {
      detail::answer_value(r, std::move(*result));
    }
  } else {
    detail::answer_value(r, std::forward<R>(result));
  }
}

// The answer column of the command table for a handler returning R.
template <class R>
std::string answer_kind() {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<V>) {
    return "null";
  } else if constexpr (detail::is_expected<V>::value) {
    using T = typename V::value_type;
    using E = typename V::error_type;
    std::string kind = std::is_void_v<T>          ? "null"
                       : std::is_same_v<T, Never> ? "error"
                       : std::is_same_v<T, Bytes> ? "bytes"
                                                  : "json";
    if constexpr (!std::is_same_v<E, base::Error>) kind += "|" + std::string(E::ERROR_NAME);
    return kind;
  } else if constexpr (std::is_same_v<V, Bytes>) {
    return "bytes";
  } else {
    return "json";
  }
}

}  // namespace ipc
