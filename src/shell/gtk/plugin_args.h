// The argument object of an extension call, read with the framework's argument error texts
// ("invalid args `{key}` for command `{cmd}`: {cause}"). Internal to shell/gtk.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "shell/shell.h"

namespace shell::gtk {

// The argument object of a call, with the framework's argument error texts.
class Args {
 public:
  using json = nlohmann::json;

  // Keeps a reference to the call, so the call must outlive this object.
  explicit Args(const IpcCall& call) : call_(call) {}

  // Gives a pointer into the call's own payload, good only while that payload stays unchanged. An
  // absent key, a JSON null and a payload that is not an object all come back as nullptr without
  // an error; only a bytes payload, held as a string, fails.
  base::Result<const json*> value(std::string_view key) const {
    if (std::holds_alternative<std::string>(call_.payload)) {
      return wrap(key,
                  fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              call_.command, key));
    }
    const json& payload = std::get<json>(call_.payload);
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() || it->is_null() ? nullptr : &*it;
  }

  base::Result<std::string> text(std::string_view key) const {
    const json* v = TRY(value(key));
    if (!v) return wrap(key, fmt::format("command {} missing required key {}", call_.command, key));
    return check(key, base::as_text(*v));
  }

  // Only absence or null gives nullopt; a value that does not convert is still an error.
  base::Result<std::optional<std::string>> opt_text(std::string_view key) const {
    const json* v = TRY(value(key));
    if (!v) return std::nullopt;
    return TRY(check(key, base::as_text(*v)));
  }

  base::Result<std::optional<bool>> opt_bool(std::string_view key) const {
    const json* v = TRY(value(key));
    if (!v) return std::nullopt;
    return TRY(check(key, base::as_bool(*v)));
  }

  base::Result<std::uint32_t> u32(std::string_view key) const {
    const json* v = TRY(value(key));
    if (!v) return wrap(key, fmt::format("command {} missing required key {}", call_.command, key));
    return check(key, base::as_u32(*v));
  }

  // A coordinate or a size in logical pixels, rounded to whole pixels.
  base::Result<std::optional<int>> opt_pixels(std::string_view key, double min, double max) const {
    const json* v = TRY(value(key));
    if (!v) return std::nullopt;
    double d = TRY(check(key, base::as_double(*v)));
    // The range applies before rounding: with a minimum of 1, 0.6 is refused although it would
    // round to 1, while 1.5 passes and becomes 2. NaN needs the finite test, since both
    // comparisons are false for it.
    if (!std::isfinite(d) || d < min || d > max) {
      return wrap(key, fmt::format("invalid value: {} must be from {} to {}", key, min, max));
    }
    return static_cast<int>(std::lround(d));
  }

  // Range and rounding come from opt_pixels; this adds only the error for a missing key.
  base::Result<int> pixels(std::string_view key, double min, double max) const {
    auto v = TRY(opt_pixels(key, min, max));
    if (!v) return wrap(key, fmt::format("command {} missing required key {}", call_.command, key));
    return *v;
  }

  // Drops the error of value(), so a bytes payload reads as null here, just like a missing key.
  // The result is a copy.
  json payload_or_null(std::string_view key) const {
    auto v = value(key);
    return v && *v ? **v : json();
  }

  // An argument error of `key` with this cause.
  std::unexpected<base::Error> invalid(std::string_view key, std::string_view cause) const {
    return wrap(key, cause);
  }

 private:
  std::unexpected<base::Error> wrap(std::string_view key, std::string_view cause) const {
    return base::failf("invalid args `{}` for command `{}`: {}", key, call_.command, cause);
  }
  // Passes a good value through and rewords a converter's plain message with the key and command.
  template <class T>
  base::Result<T> check(std::string_view key, base::Result<T> r) const {
    if (!r) return wrap(key, r.error().message);
    return r;
  }

  const IpcCall& call_;
};

}  // namespace shell::gtk
