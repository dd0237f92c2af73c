// The cost of turning one spoken answer at the cap (6,000,000 bytes) into the messages of the
// calling window's channel (the JSON text of each chunk's byte values), at a few network chunk
// sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "voice/answers.h"

namespace {

const std::string& body() {
  static const std::string bytes = [] {
    std::string b(voice::SPEECH_CAP, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31 % 256);
    return b;
  }();
  return bytes;
}

void BM_SpeechMessages(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::string_view all = body();
  std::size_t text = 0;
  const voice::ChunkSink sink = [&](std::string message) {
    text += message.size();
    return true;
  };
  for (auto _ : state) {
    voice::SpeechStream speech(sink);
    for (std::size_t at = 0; at < all.size(); at += chunk) {
      if (!speech.chunk(all.substr(at, chunk))) state.SkipWithError("refused");
    }
    benchmark::DoNotOptimize(speech.finish());
  }
  benchmark::DoNotOptimize(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

BENCHMARK(BM_SpeechMessages)
    ->Arg(1024)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
