// The MP3 frame index and full decodes of one long MP3 file (its path in KORVANTA_BENCH_FILE):
//   index_build          Mp3Index::build over the whole file
//   decode_file_source   every sample through FileSource (FFmpeg's demuxer and decoder)
//   decode_mp3_source    every sample through Mp3Source (the indexed frames as packets)
// bench/mp3.sh runs it beside ffprobe and ffmpeg on the same file and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/mp3index.hpp"
#include "audio/source.hpp"

namespace {

using namespace korvanta::audio;

const char* bench_file() {
  const char* p = std::getenv("KORVANTA_BENCH_FILE");
  return p ? p : "";
}

void decode_all(benchmark::State& state, Source& src) {
  std::vector<float> buf;
  buf.reserve(8192);
  uint64_t samples = 0;
  for (;;) {
    buf.clear();
    auto more = src.read(buf);
    if (!more) {
      state.SkipWithError(more.error().message().c_str());
      return;
    }
    if (!*more) break;
    samples += buf.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
}

void index_build(benchmark::State& state) {
  for (auto _ : state) {
    auto index = Mp3Index::build(bench_file());
    if (!index) {
      state.SkipWithError(index.error().message().c_str());
      return;
    }
    state.counters["frames"] = static_cast<double>(index->offsets.size());
  }
}

void decode_file_source(benchmark::State& state) {
  for (auto _ : state) {
    auto src = source::open(bench_file());
    if (!src) {
      state.SkipWithError(src.error().message().c_str());
      return;
    }
    decode_all(state, **src);
  }
}

void decode_mp3_source(benchmark::State& state) {
  auto index = Mp3Index::build(bench_file());
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  auto shared = std::make_shared<const Mp3Index>(std::move(*index));
  for (auto _ : state) {
    auto src = source::open(bench_file(), shared);
    if (!src) {
      state.SkipWithError(src.error().message().c_str());
      return;
    }
    decode_all(state, **src);
  }
}

}  // namespace

BENCHMARK(index_build)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_file_source)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_mp3_source)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
