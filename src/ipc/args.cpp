/*
 * Finds and converts the arguments of a call, and builds the texts for those that fail. The
 * read_arg template refuses a byte payload, looks the key up with payload_member, checks record
 * arguments for repeated fields and then runs the type's reader. The readers here return only the
 * cause of a failure; read_arg wraps it with the key and the command.
 */
#include "ipc/args.h"

#include <charconv>
#include <limits>

#include "base/json_write.h"

namespace ipc {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The first matching field wins. The view points into this request's headers and lasts no longer
// than they do.
std::optional<std::string_view> RawRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequal(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// "__CHANNEL__:7" gives 7; a missing number, a sign or a trailing letter gives none.
std::optional<std::uint32_t> parse_channel_ref(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(CHANNEL_PREFIX)) return std::nullopt;
  std::string_view digits = text.substr(CHANNEL_PREFIX.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The characters are all digits by now, so this catches numbers beyond 32 bits, such as
  // 4294967296.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

std::string invalid_channel_cause(const Json& value) {
  // The value is shown as sent: a string without its quotes, anything else as JSON.
  std::string shown = value.is_string() ? value.get_ref<const std::string&>() : base::compact_json(value);
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", shown,
                     CHANNEL_PREFIX);
}

base::Result<std::map<std::string, std::string>> ArgType<std::map<std::string, std::string>>::read(
    const Json& v, const Call*) {
  if (!v.is_object()) return std::unexpected(base::json_invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) out.emplace(key, TRY(base::as_text(value)));
  return out;
}

base::Result<std::pair<double, double>> ArgType<std::pair<double, double>>::read(const Json& v, const Call*) {
  if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, "a tuple of size 2"));
  // The size is checked before the elements are read, because indexing a constant array past its
  // end is undefined. [16, 9] gives 16.0 and 9.0, and three elements fail with "invalid length 3".
  if (v.size() != 2) return base::failf("invalid length {}, expected a tuple of size 2", v.size());
  return std::pair{TRY(base::as_double(v[0])), TRY(base::as_double(v[1]))};
}

base::Result<Channel> ArgType<Channel>::read(const Json& v, const Call* call) {
  auto id = parse_channel_ref(v);
  // Record fields are read with a null call, so a channel inside a record fails here even when its
  // text is well formed.
  if (!id || !call || !call->app) return base::fail(invalid_channel_cause(v));
  return Channel(*call->app, call->window_label, call->page, *id);
}

namespace detail {

// Null means the key is absent or the payload is not an object. A member whose value is JSON null
// still gives a pointer, which lets read_arg tell the two apart. The pointer refers into the call.
const Json* payload_member(const Call& call, std::string_view key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

bool is_bytes_payload(const Call& call) { return std::holds_alternative<std::string>(call.payload); }

// The parsed object holds one value per name, so a repeat shows only in the call's repeated_keys.
// With key "rows" and list set, "/rows/2/id" reports "id" if that is a named field. The returned
// view is the entry from fields, not a part of the pointer.
std::optional<std::string_view> repeated_record_field(const Call& call, std::string_view key, bool list,
                                                      std::span<const std::string_view> fields) {
  const std::string prefix = fmt::format("/{}/", key);
  for (const auto& pointer : call.repeated_keys) {
    if (!pointer.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(pointer).substr(prefix.size());
    if (list) {
      auto slash = rest.find('/');
      if (slash == std::string_view::npos || slash == 0) continue;
      // A list element is addressed by its index, so a first segment that is not all digits is
      // passed over.
      if (rest.substr(0, slash).find_first_not_of("0123456789") != std::string_view::npos) continue;
      rest.remove_prefix(slash + 1);
    }
    // A further slash means the repeat lies deeper, inside a field's own value, and is not a field
    // of this record.
    if (rest.find('/') != std::string_view::npos) continue;
    for (std::string_view field : fields) {
      if (rest == field) return field;
    }
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace ipc
