// Silence detection and split suggestion over the level envelope of a 12-hour recording at
// 44.1 kHz (bench/envelope_data.hpp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/envelope_data.hpp"
#include "core/detect.hpp"

namespace {

using korvanta::bench::kEnvelopeBlock;
using korvanta::bench::kEnvelopeRate;

// The envelope is built before the loop and so stays out of the timing; one iteration is the sum
// of both detection passes over the same levels, including the release of their results.
void BM_DetectTwelveHours(benchmark::State& state) {
  const std::vector<float> levels = korvanta::bench::twelve_hour_envelope();
  const korvanta::core::DetectParams params;
  // These outlive the loop's s and p, so the counters below report the last iteration's counts.
  size_t silences = 0, splits = 0;
  for (auto _ : state) {
    auto s = korvanta::core::detect::find_silences(levels, kEnvelopeBlock, kEnvelopeRate, params);
    auto p = korvanta::core::detect::suggest_splits(levels, kEnvelopeBlock, kEnvelopeRate, params);
    silences = s.size();
    splits = p.size();
    // Only the sizes are read later, so this marks the result buffers themselves as used.
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["blocks"] = static_cast<double>(levels.size());
  state.counters["silences"] = static_cast<double>(silences);
  state.counters["splits"] = static_cast<double>(splits);
}
BENCHMARK(BM_DetectTwelveHours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
