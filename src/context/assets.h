// The embedded asset table: the web UI's build output, compressed at build time and linked into
// the executable. Nothing is read from disk at run time. The shell serves it with serve_asset().
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace context {

// One entry of the table.
struct Asset {
  std::string_view path;    // "/" + the file's path in the UI build output: "/index.html"
  std::string_view brotli;  // the stored Brotli stream (window bits 22)
  std::size_t plain_size = 0;
};

// What the custom scheme answers for one request.
struct AssetResponse {
  int status = 200;  // 200; 404 for a path not in the table; 500 for a stream that does not decode
  std::string_view content_type;
  std::string body;  // the plain bytes
  // The policy header value; set for pages (".html") only.
  std::string_view content_security_policy;
};

// Every entry, in ascending byte order of path.
std::span<const Asset> assets();

// "/index.html?x#y" -> "/index.html".
std::string_view strip_query_and_fragment(std::string_view request_path);

// Exact match on the path after stripping query and fragment; none for anything else.
std::optional<Asset> find_asset(std::string_view request_path);

// The plain bytes of one entry, decompressed in full.
base::Result<std::string> decompress(const Asset& asset);

// By the path's extension: modules must be "text/javascript" or the webview refuses them.
std::string_view content_type_for(std::string_view path);

// Looks up, decompresses and labels one request. Callable from any thread.
AssetResponse serve_asset(std::string_view request_path);

// One "'sha256-…'" source per ".js" entry, in ascending byte order.
std::span<const std::string_view> script_hashes();

// `policy` with `sources` appended to script-src (which is made to hold 'self' first); the
// policy unchanged when there are no sources.
std::string with_script_sources(std::string_view policy, std::span<const std::string_view> sources);

// The production and development policies with the script hashes, built once.
std::string_view page_policy();
std::string_view dev_page_policy();

// Compressed bytes of the blob (paths and streams).
std::size_t asset_blob_size();

}  // namespace context
