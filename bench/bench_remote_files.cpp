// Writing a remote file in 256 KiB chunks: the header checks, the transfer's totals, the open,
// append and close of every chunk, and the mark of each file's last. Each file takes 64 MiB,
// then the next one begins.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "attach/remote_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CHUNK_BYTES = 256 << 10;
constexpr std::size_t CHUNKS_PER_FILE = 256;

void chunk_writes(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "vantor_bench_remote_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  const fs::path dir = tmpl;
  attach::RemoteDrops drops;
  ipc::RawRequest request;
  request.body = std::string(CHUNK_BYTES, 'r');
  std::size_t chunk = 0, file = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const bool first = chunk % CHUNKS_PER_FILE == 0;
    const bool last = chunk % CHUNKS_PER_FILE == CHUNKS_PER_FILE - 1;
    if (first) {
      state.PauseTiming();
      std::error_code ec;
      fs::remove_all(dir / "remote-drops", ec);
      ++file;
      state.ResumeTiming();
    }
    // A transfer of its own per file keeps every id far below its 2 GiB.
    request.headers = {{"x-vantor-id", "bench-transfer-" + std::to_string(file)},
                       {"x-vantor-path", "folder%2Fbig%20file.bin"},
                       {"x-vantor-first", first ? "1" : "0"},
                       {"x-vantor-last", last ? "1" : "0"}};
    auto written = attach::write_remote_chunk(drops, dir / "remote-drops", request);
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
    bytes += static_cast<std::int64_t>(CHUNK_BYTES);
    ++chunk;
  }
  state.SetBytesProcessed(bytes);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(chunk_writes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
