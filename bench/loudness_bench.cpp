// The loudness analysis of one long MP3 recording (its path in KORVANTA_BENCH_MP3):
//   analyze   loudness::analyze: the whole file decoded through its frame index and metered
//             (momentary loudness, sample and true peak per hop)
// The frame index is built before the clock starts, as the scan would have. Reports the number of
// hops ("hops") and the integrated loudness of the whole map ("lufs"). bench/loudness.sh runs it
// beside ffmpeg's ebur128 filter (and loudgain when installed) on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "audio/loudness.hpp"
#include "audio/mp3index.hpp"

namespace {

using namespace korvanta;
using namespace korvanta::audio;

void analyze(benchmark::State& state) {
  const char* path = std::getenv("KORVANTA_BENCH_MP3");
  if (!path) {
    state.SkipWithError("KORVANTA_BENCH_MP3 names no file");
    return;
  }
  auto index = Mp3Index::build(path);
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  Scan scan;
  scan.info.frames = index->offsets.size() * index->samples_per_frame;
  scan.mp3 = std::move(*index);
  for (auto _ : state) {
    auto map = loudness::analyze(path, scan, nullptr);
    if (!map) {
      state.SkipWithError(map.error().message().c_str());
      return;
    }
    state.counters["hops"] = static_cast<double>(map->peak.size());
    state.counters["lufs"] = core::measure_range(*map, 0, scan.info.frames).lufs.value_or(-999);
  }
}

}  // namespace

BENCHMARK(analyze)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
