/*
 * Keeps the client version behind a mutex and turns it into the identity headers that HTTP clients
 * send by default. The headers are read when a client is built, so the shared client carries only
 * a version that was set before its first use. When a build with these settings fails, simpler
 * clients take its place.
 */
#include "coordinator/client.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "base/url.h"

namespace coordinator {

namespace {

std::mutex version_mutex;
std::optional<std::string> version_value;

// Unicode White_Space at both ends, read code point by code point.

}  // namespace

void set_client_version(std::string_view version) {
  std::lock_guard lock(version_mutex);
  // A version of nothing but white space is stored as an empty string, which counts as set and
  // later yields no headers.
  if (!version_value) version_value = std::string(base::trim_unicode_white_space(version));
}

std::optional<std::string> client_version() {
  std::lock_guard lock(version_mutex);
  return version_value;
}

http::Headers identity_headers_for(std::optional<std::string_view> version) {
  if (!version || version->empty()) return {};
  bool control = std::any_of(version->begin(), version->end(), [](char ch) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
    // control characters.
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
