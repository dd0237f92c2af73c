// Cost of answering one asset request (lookup, full decompression, response), and the size the
// table adds to the executable.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "context/assets.h"

namespace {

// The comparison is >=, so of two modules with the same plain size the later one in the table
// wins. If no path ends in ".js", the result is a default-constructed Asset.
context::Asset largest_module() {
  context::Asset best;
  for (const auto& a : context::assets()) {
    if (a.path.ends_with(".js") && a.plain_size >= best.plain_size) best = a;
  }
  return best;
}

// Each iteration produces the whole answer again. Throughput is counted in bytes of the response
// body, not in stored Brotli bytes. A status other than 200 ends the run as an error, so a quick
// refusal is not reported as a good time.
void serve(benchmark::State& state, std::string_view path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = context::serve_asset(path);
    if (r.status != 200) {
      state.SkipWithError("not served");
      return;
    }
    bytes += r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(std::string(path));
}

void BM_serve_index(benchmark::State& state) { serve(state, "/index.html"); }
void BM_serve_largest_module(benchmark::State& state) { serve(state, largest_module().path); }
void BM_lookup_only(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(context::find_asset("/index.html?v=1"));
}

BENCHMARK(BM_serve_index);
BENCHMARK(BM_serve_largest_module);
BENCHMARK(BM_lookup_only);

}  // namespace

int main(int argc, char** argv) {
  std::size_t plain = 0, stored = 0;
  for (const auto& a : context::assets()) {
    plain += a.plain_size;
    stored += a.brotli.size();
  }
  std::error_code ec;
  // The error_code overload does not throw; if the size can't be read, ec is set and the
  // executable's line is left out below.
  auto exe = std::filesystem::file_size("/proc/self/exe", ec);
  auto blob = context::asset_blob_size();
  auto big = largest_module();
  std::printf("assets: %zu entries, %zu script hashes\n", context::assets().size(),
              context::script_hashes().size());
  std::printf("plain files: %zu bytes; Brotli streams: %zu bytes (%.1f %%)\n", plain, stored,
              plain ? 100.0 * static_cast<double>(stored) / static_cast<double>(plain) : 0.0);
  // The precision given to %.*s bounds the print, so the path need not end in a null byte.
  std::printf("largest module: %.*s, %zu bytes in %zu\n", static_cast<int>(big.path.size()), big.path.data(),
              big.plain_size, big.brotli.size());
  if (!ec) {
    // The min keeps the unsigned subtraction from wrapping around if the blob were larger than the
    // file.
    std::printf("this executable: %ju bytes = %zu asset blob + %ju code and other data\n",
                static_cast<std::uintmax_t>(exe), blob,
                static_cast<std::uintmax_t>(exe - std::min<std::uintmax_t>(exe, blob)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
