// Reading a dropped file through the grant check at 256 KiB and 4 MiB per call, and building the
// manifest of a dropped folder that holds the most items a manifest may list.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "attach/dropped_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FILE_BYTES = 64ull << 20;

struct Fixture {
  fs::path dir;
  attach::DropGrants grants;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "vantor_bench_drop_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::ofstream(dir / "big.bin", std::ios::binary) << std::string(FILE_BYTES, 'b');
    fs::create_directory(dir / "many");
    // With the folder and big.bin, the most items a manifest may list.
    for (std::size_t i = 2; i < attach::DROP_MANIFEST_MAX_ITEMS; ++i) {
      std::ofstream(dir / "many" / ("f" + std::to_string(i))) << "x";
    }
    attach::record_dropped_files(grants, std::nullopt, "main",
                                 {(dir / "big.bin").string(), (dir / "many").string()});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void ranged_read(benchmark::State& state) {
  auto& f = fixture();
  const auto len = static_cast<std::uint32_t>(state.range(0));
  const std::string source = fs::canonical(f.dir / "big.bin").string();
  std::uint64_t offset = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto r = attach::read_dropped_file(f.grants, "main", source, offset, len);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    bytes += static_cast<std::int64_t>(r->size());
    offset = (offset + len) % FILE_BYTES;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(ranged_read)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

void manifest_of_5000_items(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto m = attach::build_drop_manifest(f.grants, std::nullopt, "main");
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(manifest_of_5000_items)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
