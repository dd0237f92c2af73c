/*
 * Builds the JSON-RPC message requests sent to agents and adds the device, time-zone and locale
 * headers. build_message_request gathers metadata from the options and leaves the envelope to
 * json_rpc_message_request. apply_agent_headers works on the HTTP builder separately and takes the
 * zone from process_time_zone unless the caller supplies one. Optional values that fail their
 * checks are left out rather than failing the request. The zone lookup is split so that
 * time_zone_from decides from plain arguments, while system_time_zone gathers them from the
 * environment and the file system.
 */
#include "a2a/request.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "a2a/context_metadata.h"
#include "a2a/text.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"

namespace a2a {

namespace {

// Plain range checks, unlike std::isalpha, depend on no C locale and accept negative char values,
// as bytes above 0x7F may be.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Present, at most 200 bytes and not blank; sent untrimmed.
bool usable_message_reference(const std::optional<std::string>& id) {
  return id && id->size() <= MAX_REFERENCED_MESSAGE_ID_BYTES && !is_blank_unicode(*id);
}

// "Area/Location", possibly with more levels; nothing that could climb out of a folder.
bool is_iana_zone_name(std::string_view name) {
  // Without a slash the name is refused, so "UTC" gives no zone.
  if (name.empty() || name.size() > 255 || name.find('/') == std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound includes name.size() so that a trailing slash yields one more, empty part and is
  // refused. "Europe/Berlin" has 13 bytes: the parts end at 6 and 13, then start becomes 14 and
  // the loop stops.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part) {
      // Dots are not in the set, which rules out "." and ".." as parts.
      if (!is_ascii_alnum(c) && c != '_' && c != '-' && c != '+') return false;
    }
    start = end + 1;
  }
  return true;
}

// The zone name behind ".../zoneinfo/" in a path, without the "posix/" or "right/" variants.
std::optional<std::string> zone_of_path(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  // The last marker counts, so relative link targets work as well:
  // "../usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
  const std::size_t at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + marker.size());
  for (std::string_view variant : {std::string_view("posix/"), std::string_view("right/")}) {
    if (name.starts_with(variant)) name.remove_prefix(variant.size());
  }
  if (!is_iana_zone_name(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> system_time_zone() {
  std::optional<std::string> link;
  std::error_code ec;
  // The error_code overload does not throw on failure. If /etc/localtime is missing or is a
  // regular file instead of a link, link stays empty and the next source gets its turn.
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) link = target.string();
  std::optional<std::string> file;
  if (auto content = base::read_file_capped("/etc/timezone", 4096); content && *content) file = **content;
  return time_zone_from(std::getenv("TZ"), std::move(link), std::move(file));
}

}  // namespace

std::string random_uuid() {
  if (auto id = base::uuid_v4()) return *id;
  // The OS random source through another road, so that a request never goes without an id.
  std::random_device rd;
  std::array<unsigned char, 16> b{};
  for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  // Sets the bits that mark a version 4 UUID: the high half of byte 6 becomes 4, and the top two
  // bits of byte 8 become 10. A random 0xFF turns into 0x4F and 0xBF there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string h;
  for (unsigned char byte : b) h += fmt::format("{:02x}", byte);
  // The 16 bytes give 32 digits, cut at 8, 12, 16 and 20 into groups of 8, 4, 4, 4 and 12.
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

Json json_rpc_message_request(std::string_view method, std::string_view text,
                              const std::vector<Json>& extra_parts, bool blocking,
                              const std::optional<std::string>& context_id, const Json& metadata,
                              std::optional<std::string> message_id, const UuidSource& uuid) {
  Json parts = Json::array();
  parts.push_back(Json{{"kind", "text"}, {"text", std::string(text)}});
  for (const Json& part : extra_parts) parts.push_back(part);

  Json message = Json::object();
  message["kind"] = "message";
  message["role"] = "user";
  // Calls uuid only when no id was given. This draw has to stay ahead of the request id below,
  // because a source with a fixed sequence would otherwise swap the two.
  message["messageId"] = message_id ? std::move(*message_id) : uuid();
  message["parts"] = std::move(parts);
  if (context_id) message["contextId"] = *context_id;
  // Null, any other non-object and an empty object all leave the member out.
  if (metadata.is_object() && !metadata.empty()) message["metadata"] = metadata;

  Json configuration = Json::object();
  configuration["acceptedOutputModes"] = Json::array({"text/plain"});
  // Written only when true; a non-blocking request has no "blocking" member at all.
  if (blocking) configuration["blocking"] = true;

  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = uuid();
  request["method"] = std::string(method);
  request["params"] = Json{{"message", std::move(message)}, {"configuration", std::move(configuration)}};
  return request;
}

Json build_message_request(const MessageRequestOptions& options, std::string_view method,
                           std::string_view text, const std::vector<Json>& extra_parts, bool blocking,
                           std::optional<std::string> message_id, const UuidSource& uuid) {
  Json metadata = Json::object();
  if (options.voice_context) {
    // A context that converts to nothing adds no key, so metadata can stay empty and is then
    // omitted from the message.
    if (auto voice = voice_context_json(*options.voice_context))
      metadata["voice_context"] = std::move(*voice);
  }
  if (options.view_context) {
    if (auto view = view_context_json(*options.view_context)) metadata["view_context"] = std::move(*view);
  }
  if (usable_message_reference(options.resume_of_message_id)) {
    metadata["resume_of_message_id"] = *options.resume_of_message_id;
    // A resumed message is a new message of its own.
    message_id.reset();
  }
  // Independent of the resume id: both references may be sent together, and this one keeps the
  // caller's message id.
  if (usable_message_reference(options.stronger_answer_of_message_id)) {
    metadata["stronger_answer_of_message_id"] = *options.stronger_answer_of_message_id;
  }
  return json_rpc_message_request(method, text, extra_parts, blocking, options.context_id, metadata,
                                  std::move(message_id), uuid);
}

std::optional<std::string> normalize_agent_locale(std::string_view locale) {
  const std::string_view tag = base::trim_unicode_white_space(locale);
  // Measured after trimming, so surrounding white space does not count towards the limit.
  if (tag.empty() || tag.size() > 35) return std::nullopt;
  std::size_t start = 0;
  std::size_t index = 0;
  for (;;) {
    std::size_t end = tag.find('-', start);
    if (end == std::string_view::npos) end = tag.size();
    const std::string_view sub = tag.substr(start, end - start);
    // The first subtag is the language and takes letters only. "zh-Hant-TW" passes with indexes 0
    // to 2, whereas "en_US" fails because without a hyphen it is a single subtag of 5 bytes.
    if (index == 0) {
      if (sub.size() < 2 || sub.size() > 3) return std::nullopt;
      for (char c : sub) {
        if (!is_ascii_alpha(c)) return std::nullopt;
      }
    } else {
      // Index 3 is the last one allowed. The lower bound also refuses the empty subtag left by
      // "en-" or "en--US".
      if (index > 3 || sub.size() < 2 || sub.size() > 8) return std::nullopt;
      for (char c : sub) {
        if (!is_ascii_alnum(c)) return std::nullopt;
      }
    }
    if (end == tag.size()) break;
    start = end + 1;
    ++index;
  }
  return std::string(tag);
}

http::RequestBuilder apply_agent_headers(http::RequestBuilder request, const MessageRequestOptions& options,
                                         const std::optional<std::string>& time_zone) {
  if (options.device_id && !is_blank_unicode(*options.device_id)) {
    // The id is sent as given; the blank check only decides whether there is a header.
    request.header(DEVICE_ID_HEADER, *options.device_id);
  }
  if (time_zone) request.header(TIME_ZONE_HEADER, *time_zone);
  if (options.locale) {
    // Sends the trimmed tag, and no header if the locale is refused.
    if (auto locale = normalize_agent_locale(*options.locale)) request.header(LOCALE_HEADER, *locale);
  }
  return request;
}

http::RequestBuilder apply_agent_headers(http::RequestBuilder request, const MessageRequestOptions& options) {
  return apply_agent_headers(std::move(request), options, process_time_zone());
}

const std::optional<std::string>& process_time_zone() {
  // Initialised once; concurrent first callers wait for the one lookup.
  static const std::optional<std::string> zone = system_time_zone();
  return zone;
}

std::optional<std::string> time_zone_from(const char* tz_variable,
                                          std::optional<std::string> localtime_target,
                                          std::optional<std::string> timezone_file) {
  // An empty TZ counts as unset here and lets the files decide.
  if (tz_variable && *tz_variable) {
    // A set TZ decides the process's zone, usable here or not.
    std::string_view tz = tz_variable;
    // POSIX lets a colon precede the value, so ":Europe/Berlin" reads as "Europe/Berlin".
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (tz.find("zoneinfo/") != std::string_view::npos) return zone_of_path(tz);
    if (is_iana_zone_name(tz)) return std::string(tz);
    // No fallback to the files: with a rule such as "CET-1CEST" they could name a different zone
    // from the one the process runs in.
    return std::nullopt;
  }
  if (localtime_target) {
    // A target that yields no zone name falls through to the file.
    if (auto zone = zone_of_path(*localtime_target)) return zone;
  }
  if (timezone_file) {
    std::string_view first = *timezone_file;
    // Without a line feed, find gives npos and substr keeps the whole text. Trimming then removes
    // a carriage return or spaces.
    first = first.substr(0, first.find('\n'));
    first = base::trim_unicode_white_space(first);
    if (is_iana_zone_name(first)) return std::string(first);
  }
  return std::nullopt;
}

}  // namespace a2a
