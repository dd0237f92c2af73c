// embed_assets <build output dir> <generated dir>
// Writes assets.bin and asset_table.cpp for vantor::context; fails on any file it cannot embed.
#include <cstdio>

#include "embed.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <build output dir> <generated dir>\n");
    return 2;
  }
  auto table = embed::build_table(argv[1]);
  if (table) {
    auto written = embed::write_outputs(*table, argv[2]);
    if (written) return 0;
    std::fprintf(stderr, "embed_assets: %s\n", written.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "embed_assets: %s\n", table.error().message.c_str());
  return 1;
}
