// The one-pass scan of long recordings and a hit of the scan cache:
//   scan_mp3     scan::scan_file of KORVANTA_BENCH_MP3 (index, decode through it, pyramid, envelope)
//   scan_wav     scan::scan_file of KORVANTA_BENCH_WAV
//   cache_hit    scan::load_or_scan of KORVANTA_BENCH_MP3 once its entry is written (the cache
//                folder is the one XDG_DATA_HOME names; bench/scan.sh points it into the bench data)
//   first_hit    one such hit, the first in the process (its memory not yet faulted in); run it
//                alone in a fresh process after cache_hit wrote the entry
// Each reports the bytes of data its Scan holds ("scan_bytes"). bench/scan.sh runs it beside
// ffmpeg, and under /usr/bin/time -v for the peak memory of one scan.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "audio/cache.hpp"
#include "audio/scan.hpp"

namespace {

using namespace korvanta::audio;

const char* env(const char* name) {
  const char* p = std::getenv(name);
  return p ? p : "";
}

// Bytes of data a Scan holds, its lists included.
double scan_bytes(const Scan& s) {
  size_t n = sizeof s + s.info.codec.size() + s.loudness.db.size() * sizeof(float);
  if (s.mp3) n += s.mp3->offsets.size() * sizeof(uint64_t);
  for (const auto& level : s.peaks.levels) n += level.size() * sizeof(level[0]);
  return static_cast<double>(n);
}

void report(benchmark::State& state, const korvanta::Result<Scan>& s) {
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  state.counters["scan_bytes"] = scan_bytes(*s);
  state.counters["frames"] = static_cast<double>(s->info.frames);
}

void scan_mp3(benchmark::State& state) {
  for (auto _ : state) report(state, scan::scan_file(env("KORVANTA_BENCH_MP3"), nullptr));
}

void scan_wav(benchmark::State& state) {
  for (auto _ : state) report(state, scan::scan_file(env("KORVANTA_BENCH_WAV"), nullptr));
}

void cache_hit(benchmark::State& state) {
  const char* path = env("KORVANTA_BENCH_MP3");
  int reports = 0;
  auto first = scan::load_or_scan(path, nullptr);  // writes the entry when it is missing
  if (!first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto hit = scan::load_or_scan(path, [&](float) { ++reports; });
    report(state, hit);
  }
  if (reports != 0) state.SkipWithError("the cache missed");
}

void first_hit(benchmark::State& state) {
  int reports = 0;
  for (auto _ : state)
    report(state, scan::load_or_scan(env("KORVANTA_BENCH_MP3"), [&](float) { ++reports; }));
  if (reports != 0) state.SkipWithError("the cache missed");
}

}  // namespace

BENCHMARK(scan_mp3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scan_wav)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cache_hit)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(first_hit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
