// The cost of turning one spoken answer at the cap (6,000,000 bytes) into the messages of the
// calling window's channel, at a few network chunk sizes: the byte arrays alone, and with the
// JSON text each message becomes on its way to the webview.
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

void stream_body(benchmark::State& state, const voice::ChunkSink& sink) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::string_view all = body();
  for (auto _ : state) {
    voice::SpeechStream speech(sink);
    for (std::size_t at = 0; at < all.size(); at += chunk) {
      if (!speech.chunk(all.substr(at, chunk))) state.SkipWithError("refused");
    }
    benchmark::DoNotOptimize(speech.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_SpeechMessages(benchmark::State& state) {
  std::size_t values = 0;
  stream_body(state, [&](const nlohmann::json& message) {
    values += message.size();
    return true;
  });
  benchmark::DoNotOptimize(values);
}

void BM_SpeechMessagesAsText(benchmark::State& state) {
  std::size_t text = 0;
  stream_body(state, [&](const nlohmann::json& message) {
    text += message.dump().size();
    return true;
  });
  benchmark::DoNotOptimize(text);
}

BENCHMARK(BM_SpeechMessages)
    ->Arg(1024)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeechMessagesAsText)
    ->Arg(1024)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
