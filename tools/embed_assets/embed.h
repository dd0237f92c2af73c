// Build step of the embedded asset table: every file of the web UI's build output becomes one
// Brotli stream in a binary blob, found through a small sorted index that vantor::context
// compiles. The output depends on the files' contents and names alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace embed {

// Every stream declares this window in its header; the decoder of the client expects it.
inline constexpr int BROTLI_QUALITY = 11;
inline constexpr int BROTLI_WINDOW_BITS = 22;

struct Asset {
  std::string key;  // "/" + the path relative to the build output, "/" separated
  std::string plain;
  std::string brotli;
};

struct Table {
  std::vector<Asset> assets;               // ascending byte order of key
  std::vector<std::string> script_hashes;  // one per ".js" asset, ascending byte order
};

// "'sha256-" + base64 of the SHA-256 digest of `bytes` + "'", the policy's hash source.
std::string script_hash_source(std::string_view bytes);

// One Brotli stream of quality 11 and window bits 22.
base::Result<std::string> compress(std::string_view plain, std::string_view key);

// Refuses a page that carries an inline script: the served policy admits scripts only as
// files of the table, so such a script would never run.
base::Result<void> check_page(std::string_view html, std::string_view key);

// Reads and compresses every regular file below `dir`.
base::Result<Table> build_table(const std::filesystem::path& dir);

// The blob: each key's bytes followed by its stream, in key order.
std::string render_blob(const Table& table);

// The C++ source of the index; it links the blob at `blob_path` with .incbin.
base::Result<std::string> render_index(const Table& table, const std::filesystem::path& blob_path);

// Writes "assets.bin" and "asset_table.cpp" into `out_dir`. A file whose bytes would not change
// is left alone, so an unchanged UI rebuilds nothing downstream.
base::Result<void> write_outputs(const Table& table, const std::filesystem::path& out_dir);

}  // namespace embed
