// The layout shared by the embed_assets build tool, which writes asset_table.cpp, and the
// lookup in assets.cpp. Not for use outside vantor::context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace context::detail {

// Offsets into the blob; each path's bytes lie immediately before its stream.
struct AssetRecord {
  std::uint32_t path_offset;
  std::uint32_t path_size;
  std::uint32_t data_offset;
  std::uint32_t data_size;
  std::uint32_t plain_size;
};

struct AssetIndex {
  const unsigned char* blob;
  std::size_t blob_size;
  std::span<const AssetRecord> records;             // ascending byte order of path
  std::span<const std::string_view> script_hashes;  // ascending byte order
};

extern const AssetIndex ASSET_INDEX;

}  // namespace context::detail
