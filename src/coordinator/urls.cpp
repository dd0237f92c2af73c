/*
 * Builds and rewrites service URLs, and holds the UI language for the whole process. URLs are
 * either joined as plain text or taken apart and serialised again by the URL library, which can
 * fail. The language lives in a mutex-guarded tag set by the UI, with an installed native source
 * as fallback; turning a tag into a header checks it again.
 */
#include "coordinator/urls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "base/text.h"
#include "base/url_segments.h"

namespace coordinator {

namespace {

std::mutex ui_locale_mutex;
std::optional<std::string> ui_locale_tag;

std::atomic<NativeLocaleSource> native_locale_source{nullptr};

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out(base);
  out.push_back('/');
  out += path;
  return out;
}

base::Result<base::Url> coordinator_url_with_path(std::string_view base,
                                                  std::span<const std::string_view> segments) {
  return base::url_with_segments(base, segments, base::TrailingSlash::Keep, "coordinator url",
                                 "coordinator url cannot take a path");
}

base::Result<base::Url> coordinator_url_with_path(std::string_view base,
                                                  std::initializer_list<std::string_view> segments) {
  return coordinator_url_with_path(base, std::span(segments.begin(), segments.size()));
}

base::Result<base::Url> coordinator_url_with_segments(std::string_view base,
                                                      std::span<const std::string_view> segments) {
  return base::url_with_segments(base, segments, base::TrailingSlash::Keep, "invalid coordinator URL",
                                 "coordinator URL cannot hold path segments");
}

base::Result<base::Url> coordinator_url_with_segments(std::string_view base,
                                                      std::initializer_list<std::string_view> segments) {
  return coordinator_url_with_segments(base, std::span(segments.begin(), segments.size()));
}

base::Result<std::string> agent_url_with_segments(std::string_view endpoint) {
  auto url = base::Url::parse(endpoint);
  if (!url) return base::failf("invalid agent endpoint URL: {}", url.error().message);
  if (url->has_opaque_path()) return base::fail("agent endpoint URL cannot hold path segments");
  const auto& path = url->path_segments();
  // A path that ends in "/" has an empty last segment, so "/a" becomes "/a/" while "/a/" gains
  // nothing.
  if (path.empty() || !path.back().empty()) url->push_path_segment("");
  return url->href();
}

std::string relay_to_direct_url(std::string_view text) {
  constexpr std::string_view RELAY_APP_PREFIX = "/v1/cells/proxy/a/";
  constexpr size_t RELAY_PREFIX_LENGTH = 15;  // "/v1/cells/proxy"
  auto url = base::Url::parse(text);
  if (!url) return std::string(text);
  std::string path = url->pathname();
  if (!path.starts_with(RELAY_APP_PREFIX)) return std::string(text);
  // Cutting 15 characters turns "/v1/cells/proxy/a/x" into "/a/x"; the tested prefix is longer
  // than the cut, so "/a/" survives. Failures return the caller's text, not a reserialised form.
  if (!url->set_pathname(std::string_view(path).substr(RELAY_PREFIX_LENGTH))) return std::string(text);
  return url->href();
}

bool is_language_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > LOCALE_TAG_MAX) return false;
  // Only characters and length are checked, not the structure of a tag, so "-" alone passes. The
  // spelled-out ranges do not depend on the C locale.
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void set_ui_locale_value(std::optional<std::string_view> value) {
  std::optional<std::string> tag;
  if (value) {
    std::string_view trimmed = base::trim_unicode_white_space(*value);
    if (is_language_tag(trimmed)) tag = std::string(trimmed);
  }
  std::lock_guard lock(ui_locale_mutex);
  ui_locale_tag = std::move(tag);
}

void set_native_ui_locale_source(NativeLocaleSource source) {
  NativeLocaleSource none = nullptr;
  // The exchange succeeds only while the pointer is null, so a second source is ignored.
  native_locale_source.compare_exchange_strong(none, source);
}

std::optional<std::string> native_ui_locale() {
  NativeLocaleSource source = native_locale_source.load();
  return source ? source() : std::nullopt;
}

std::optional<std::string> ui_locale() {
  // The native language's own lock is taken inside this one, never the other way round.
  std::lock_guard lock(ui_locale_mutex);
  if (ui_locale_tag) return ui_locale_tag;
  // The source runs with the mutex held, so it must not call ui_locale or set_ui_locale_value: the
  // mutex is not recursive.
  return native_ui_locale();
}

HeaderSet ui_locale_header(std::optional<std::string_view> tag) {
  // The tag goes into the header unchanged; this check keeps line breaks and other stray
  // characters out of it.
  if (!tag || !is_language_tag(*tag)) return {};
  return {{std::string(UI_LOCALE_HEADER), std::string(*tag)}};
}

}  // namespace coordinator
