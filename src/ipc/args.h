// Reading a command's arguments from its payload: one reader per argument type, each failing with
// the framework's text "invalid args `{key}` for command `{cmd}`: {cause}". Causes name JSON kinds
// and expected types (base/json.h), never the value found, so a secret sent with the wrong type
// does not come back in the error. The one exception is the channel cause, whose text is fixed.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace shell {
class States;
}

namespace ipc {

using Json = nlohmann::json;

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// One call after the dispatcher took it over: everything but the answer channel.
struct Call {
  std::string command;
  std::string window_label;
  std::variant<Json, std::string> payload;  // the arguments object, or a raw byte body
  std::vector<std::pair<std::string, std::string>> headers;
  shell::App* app = nullptr;
  shell::States* states = nullptr;
  std::vector<std::string> repeated_keys;  // JSON pointers into the arguments
  std::uint64_t page = 0;                  // the calling webview's page load
};

// The window that made the call; window-restricted handlers check its label.
struct CallingWindow {
  std::string label;
};

// The body and headers of a call, for the one command that takes a byte body.
struct RawRequest {
  std::optional<std::string> body;  // none when the call carried JSON
  std::vector<std::pair<std::string, std::string>> headers;

  // Header names compare without regard to ASCII case, as in HTTP.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A channel the calling page created; messages reach its callback in order.
class Channel {
 public:
  Channel(shell::App& app, std::string window_label, std::uint64_t page, std::uint32_t id)
      : app_(&app), label_(std::move(window_label)), page_(page), id_(id) {}

  std::uint32_t id() const { return id_; }
  const std::string& window_label() const { return label_; }
  // False once the page that made the channel is gone; the message is then dropped.
  bool send(const Json& message) const { return app_->channel_send(label_, page_, id_, message); }
  // The same for a message already written as JSON text.
  bool send_text(std::string message_json) const {
    return app_->channel_send_text(label_, page_, id_, std::move(message_json));
  }

 private:
  shell::App* app_;
  std::string label_;
  std::uint64_t page_;
  std::uint32_t id_;
};

// The channel id of "__CHANNEL__:{id}", or none for any other value.
std::optional<std::uint32_t> parse_channel_ref(const Json& value);

// The three texts of a failed argument.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_cause(std::string_view command, std::string_view key);
std::string bytes_payload_cause(std::string_view command, std::string_view key);
std::string invalid_channel_cause(const Json& value);

// ---------------------------------------------------------------------------------------------
// Records: command arguments that are JSON objects with named fields, or arrays of the fields in
// declared order. A record type declares
//   static constexpr std::string_view RECORD_NAME = "WindowRow";
//   static constexpr auto fields() { return std::tuple{ipc::defaulted("id", &WindowRow::id), ...}; }
// Members the record does not name are ignored.

enum class FieldRule {
  required,   // must be present in both forms
  nullable,   // a std::optional: absent or null is none in the object form; the array form needs
              // the element (null allowed)
  defaulted,  // absent keeps the member's initial value, in both forms (trailing array elements)
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  FieldRule rule;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, FieldRule::required};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> nullable(std::string_view key, std::optional<M> R::*member) {
  return {key, member, FieldRule::nullable};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, FieldRule::defaulted};
}

template <class T>
concept Record = requires {
  { T::RECORD_NAME } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The reader of one argument type. `token` is the type's name in the command table.
template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static std::string token() { return "text"; }
  static base::Result<std::string> read(const Json& v, const Call*) { return base::as_text(v); }
};
template <>
struct ArgType<bool> {
  static std::string token() { return "bool"; }
  static base::Result<bool> read(const Json& v, const Call*) { return base::as_bool(v); }
};
template <>
struct ArgType<std::uint32_t> {
  static std::string token() { return "u32"; }
  static base::Result<std::uint32_t> read(const Json& v, const Call*) { return base::as_u32(v); }
};
template <>
struct ArgType<std::uint64_t> {
  static std::string token() { return "u64"; }
  static base::Result<std::uint64_t> read(const Json& v, const Call*) { return base::as_u64(v); }
};
template <>
struct ArgType<std::int64_t> {
  static std::string token() { return "i64"; }
  static base::Result<std::int64_t> read(const Json& v, const Call*) { return base::as_i64(v); }
};
template <>
struct ArgType<double> {
  static std::string token() { return "number"; }
  static base::Result<double> read(const Json& v, const Call*) { return base::as_double(v); }
};
template <>
struct ArgType<Json> {
  static std::string token() { return "json"; }
  static base::Result<Json> read(const Json& v, const Call*) { return v; }
};
template <>
struct ArgType<std::vector<std::string>> {
  static std::string token() { return "list<text>"; }
  static base::Result<std::vector<std::string>> read(const Json& v, const Call*) {
    return base::as_strings(v);
  }
};
template <>
struct ArgType<std::map<std::string, std::string>> {
  static std::string token() { return "map<text>"; }
  static base::Result<std::map<std::string, std::string>> read(const Json& v, const Call*);
};
// Two numbers, e.g. an aspect ratio.
template <>
struct ArgType<std::pair<double, double>> {
  static std::string token() { return "pair"; }
  static base::Result<std::pair<double, double>> read(const Json& v, const Call*);
};
template <>
struct ArgType<Channel> {
  static std::string token() { return "channel"; }
  // The channel belongs to the calling window, so it needs the call.
  static base::Result<Channel> read(const Json& v, const Call* call);
};

template <class T>
base::Result<T> read_value(const Json& v, const Call* call) {
  if constexpr (is_optional_v<T>) {
    if (v.is_null()) return T{};
    return T{TRY(ArgType<typename T::value_type>::read(v, call))};
  } else {
    return ArgType<T>::read(v, call);
  }
}

template <Record R>
base::Result<R> read_record(const Json& v) {
  constexpr auto fields = R::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  R out{};
  base::Result<void> status;
  if (v.is_object()) {
    auto read_field = [&](const auto& f) {
      auto it = v.find(f.key);
      if (it == v.end()) {
        if (f.rule == FieldRule::required) status = base::failf("missing field `{}`", f.key);
        return status.has_value();
      }
      auto value = read_value<std::remove_cvref_t<decltype(out.*(f.member))>>(*it, nullptr);
      if (!value) {
        status = std::unexpected(value.error());
        return false;
      }
      out.*(f.member) = std::move(*value);
      return true;
    };
    std::apply([&](const auto&... f) { (read_field(f) && ...); }, fields);
  } else if (v.is_array()) {
    const std::size_t n = v.size();
    if (n > count) return base::failf("invalid length {}, expected fewer elements in array", n);
    std::size_t i = 0;
    auto read_element = [&](const auto& f) {
      const std::size_t at = i++;
      if (at >= n) {
        if (f.rule != FieldRule::defaulted) {
          status =
              base::failf("invalid length {}, expected struct {} with {} elements", n, R::RECORD_NAME, count);
        }
        return status.has_value();
      }
      auto value = read_value<std::remove_cvref_t<decltype(out.*(f.member))>>(v[at], nullptr);
      if (!value) {
        status = std::unexpected(value.error());
        return false;
      }
      out.*(f.member) = std::move(*value);
      return true;
    };
    std::apply([&](const auto&... f) { (read_element(f) && ...); }, fields);
  } else {
    return std::unexpected(base::json_invalid_type(v, fmt::format("struct {}", R::RECORD_NAME)));
  }
  if (!status) return std::unexpected(status.error());
  return out;
}

template <Record R>
struct ArgType<R> {
  static std::string token() { return std::string(R::RECORD_NAME); }
  static base::Result<R> read(const Json& v, const Call*) { return read_record<R>(v); }
};

template <Record R>
struct ArgType<std::vector<R>> {
  static std::string token() { return fmt::format("list<{}>", R::RECORD_NAME); }
  static base::Result<std::vector<R>> read(const Json& v, const Call*) {
    if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, "a sequence"));
    std::vector<R> out;
    out.reserve(v.size());
    for (const Json& item : v) out.push_back(TRY(read_record<R>(item)));
    return out;
  }
};

// The command-table name of an argument type, "?" marking an optional one.
template <class T>
std::string arg_token() {
  if constexpr (is_optional_v<T>) {
    return ArgType<typename T::value_type>::token() + "?";
  } else {
    return ArgType<T>::token();
  }
}

namespace detail {
const Json* payload_member(const Call& call, std::string_view key);
bool is_bytes_payload(const Call& call);

template <class T>
struct without_optional {
  using type = T;
};
template <class T>
struct without_optional<std::optional<T>> {
  using type = T;
};

template <class T>
struct record_arg {
  static constexpr bool is_record = false;
};
template <Record R>
struct record_arg<R> {
  using type = R;
  static constexpr bool is_record = true;
  static constexpr bool list = false;
};
template <Record R>
struct record_arg<std::vector<R>> {
  using type = R;
  static constexpr bool is_record = true;
  static constexpr bool list = true;
};

// A named field of the record argument `key` (of each element, for a list) that the call's text
// wrote twice; members the record ignores may repeat.
std::optional<std::string_view> repeated_record_field(const Call& call, std::string_view key, bool list,
                                                      std::span<const std::string_view> fields);
}  // namespace detail

// Reads the argument `key` of `call` as a T (std::optional<T> for an optional one).
template <class T>
base::Result<T> read_arg(const Call& call, std::string_view key) {
  if (detail::is_bytes_payload(call)) {
    return base::fail(invalid_args_text(key, call.command, bytes_payload_cause(call.command, key)));
  }
  const Json* v = detail::payload_member(call, key);
  if (!v) {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      return base::fail(invalid_args_text(key, call.command, missing_key_cause(call.command, key)));
    }
  }
  using Plain = typename detail::without_optional<T>::type;
  if constexpr (detail::record_arg<Plain>::is_record) {
    if (!call.repeated_keys.empty()) {
      constexpr auto fields = detail::record_arg<Plain>::type::fields();
      const auto names =
          std::apply([](const auto&... f) { return std::array{std::string_view(f.key)...}; }, fields);
      if (auto field = detail::repeated_record_field(call, key, detail::record_arg<Plain>::list, names)) {
        return base::fail(invalid_args_text(key, call.command, fmt::format("duplicate field `{}`", *field)));
      }
    }
  }
  auto value = read_value<T>(*v, &call);
  if (!value) return base::fail(invalid_args_text(key, call.command, value.error().message));
  return value;
}

}  // namespace ipc
