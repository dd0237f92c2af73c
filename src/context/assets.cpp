/*
 * Looks up, decodes and labels UI files held in one linked-in blob, and builds the script policies
 * for the pages among them. A request passes from serve_asset through find_asset, which strips the
 * query and searches the sorted records, to decompress, which makes a fresh copy of the plain
 * bytes. Paths and compressed streams are handed out as views into the blob. The shared state is
 * constant or a local static built on first use, which C++ initialises once even when threads
 * race.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "context/asset_index.h"
#include "context/description.h"

namespace context {
namespace {

using detail::ASSET_INDEX;

std::string_view path_of(const detail::AssetRecord& r) {
  return {reinterpret_cast<const char*>(ASSET_INDEX.blob) + r.path_offset, r.path_size};
}

Asset asset_of(const detail::AssetRecord& r) {
  return {path_of(r),
          {reinterpret_cast<const char*>(ASSET_INDEX.blob) + r.data_offset, r.data_size},
          r.plain_size};
}

}  // namespace

std::span<const Asset> assets() {
  // Filled in record order, so the result keeps the index's sorting. The vector is never changed
  // afterwards, which keeps the returned span valid.
  static const std::vector<Asset> all = [] {
    std::vector<Asset> v;
    v.reserve(ASSET_INDEX.records.size());
    for (const auto& r : ASSET_INDEX.records) v.push_back(asset_of(r));
    return v;
  }();
  return all;
}

std::string_view strip_query_and_fragment(std::string_view request_path) {
  return request_path.substr(0, request_path.find_first_of("?#"));
}

std::optional<Asset> find_asset(std::string_view request_path) {
  std::string_view path = strip_query_and_fragment(request_path);
  auto records = ASSET_INDEX.records;
  // Relies on the records being sorted by unsigned byte value, which is also how string_view
  // compares. lower_bound gives the first path not less than the request, so equality must still
  // be checked: with "/a.js" and "/c.js" stored, "/b.js" lands on "/c.js" and yields nullopt.
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const detail::AssetRecord& r, std::string_view p) { return path_of(r) < p; });
  if (it == records.end() || path_of(*it) != path) return std::nullopt;
  return asset_of(*it);
}

base::Result<std::string> decompress(const Asset& asset) {
  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded = asset.plain_size;
  // The index records the plain size, so the body is decoded in one call into its final buffer.
  out.resize_and_overwrite(asset.plain_size, [&](char* data, std::size_t) {
    result = BrotliDecoderDecompress(asset.brotli.size(),
                                     reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &decoded,
                                     reinterpret_cast<std::uint8_t*>(data));
    return result == BROTLI_DECODER_RESULT_SUCCESS ? decoded : std::size_t{0};
  });
  // A stream longer than plain_size fails in the decoder for want of room; the second test catches
  // one that decodes well but ends short.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return base::failf("decompress {}: the stored stream does not decode", asset.path);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".woff2", "font/woff2"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
  };
  // Suffixes are matched with case, so "/A.JS" falls through to the octet-stream default.
  // "/a.json" does not end with ".js", so the order of these entries does not matter.
  for (const auto& [ext, type] : TYPES) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(std::string_view request_path) {
  auto asset = find_asset(request_path);
  if (!asset) return {404, "text/plain", {}, {}};
  auto body = decompress(*asset);
  if (!body) return {500, "text/plain", {}, {}};
  AssetResponse response{200, content_type_for(asset->path), std::move(*body), {}};
  if (asset->path.ends_with(".html")) response.content_security_policy = page_policy();
  return response;
}

std::span<const std::string_view> script_hashes() { return ASSET_INDEX.script_hashes; }

// Splits the policy at ";", edits script-src and joins the parts again with "; ". For example,
// "default-src 'self'; script-src https:" with the source 'sha256-x' becomes "default-src 'self';
// script-src https: 'self' 'sha256-x'".
std::string with_script_sources(std::string_view policy, std::span<const std::string_view> sources) {
  if (sources.empty()) return std::string(policy);
  std::vector<std::string> directives;
  bool found = false;
  // Since start moves to end + 1, the loop ends once the last piece is done: "a;b" runs with start
  // 0 and 2, then stops at 4. Blank pieces, as after a trailing ";", are dropped.
  for (std::size_t start = 0; start <= policy.size();) {
    std::size_t end = std::min(policy.find(';', start), policy.size());
    std::string_view directive = base::trim_blanks(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    std::string_view name = directive.substr(0, directive.find(' '));
    // The whole name is compared, so script-src-elem is left alone.
    if (name == "script-src") {
      found = true;
      std::string_view rest = directive.substr(name.size());
      bool has_self = false;
      for (std::size_t p = 0; p < rest.size();) {
        std::size_t q = std::min(rest.find(' ', p), rest.size());
        if (rest.substr(p, q - p) == "'self'") has_self = true;
        p = q + 1;
      }
      if (!has_self) text += " 'self'";
      for (auto s : sources) (text += ' ') += s;
    }
    directives.push_back(std::move(text));
  }
  // Without script-src a browser falls back to default-src for scripts. The new directive ends
  // that fallback, so 'self' is stated along with the sources.
  if (!found) {
    std::string text = "script-src 'self'";
    for (auto s : sources) (text += ' ') += s;
    directives.push_back(std::move(text));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string_view page_policy() {
  // The returned view points into this static string, so a response or context may hold it for as
  // long as the program runs.
  static const std::string policy = with_script_sources(CSP, script_hashes());
  return policy;
}

std::string_view dev_page_policy() {
  static const std::string policy = with_script_sources(DEV_CSP, script_hashes());
  return policy;
}

std::size_t asset_blob_size() { return ASSET_INDEX.blob_size; }

}  // namespace context
