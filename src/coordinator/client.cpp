#include "coordinator/client.h"

#include <algorithm>
#include <mutex>

#include "base/url.h"

namespace coordinator {

namespace {

std::mutex version_mutex;
std::optional<std::string> version_value;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Unicode White_Space at both ends, read code point by code point.
std::string_view trim(std::string_view text) {
  auto width = [](unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; };
  while (!text.empty()) {
    auto n = std::min<std::size_t>(width(static_cast<unsigned char>(text.front())), text.size());
    auto cps = base::decode_utf8(text.substr(0, n));
    if (cps.size() != 1 || !is_white_space(cps[0])) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto cps = base::decode_utf8(text.substr(start));
    if (cps.size() != 1 || !is_white_space(cps[0])) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

void set_client_version(std::string_view version) {
  std::lock_guard lock(version_mutex);
  if (!version_value) version_value = std::string(trim(version));
}

std::optional<std::string> client_version() {
  std::lock_guard lock(version_mutex);
  return version_value;
}

http::Headers identity_headers_for(std::optional<std::string_view> version) {
  if (!version || version->empty()) return {};
  bool control = std::any_of(version->begin(), version->end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
  if (control) return {};
  return {{std::string(CLIENT_VERSION_HEADER), std::string(*version)},
          {std::string(CLIENT_PLATFORM_HEADER), std::string(CLIENT_PLATFORM)}};
}

http::Headers client_identity_headers() {
  auto version = client_version();
  return identity_headers_for(version ? std::optional<std::string_view>(*version) : std::nullopt);
}

http::Client build_shared_http_client() {
  http::ClientConfig config;
  config.connect_timeout = SERVICE_CONNECT_TIMEOUT;
  config.default_headers = client_identity_headers();
  if (auto client = http::Client::build(std::move(config))) return *client;
  if (auto plain = http::Client::build()) return *plain;
  return http::Client();
}

http::Client shared_http_client() {
  static const http::Client CLIENT = build_shared_http_client();
  return CLIENT;
}

}  // namespace coordinator
