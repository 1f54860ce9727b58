// Track export of one long MP3 recording (its path in KORVANTA_BENCH_FILE) as 12 tracks of equal
// length into the folder KORVANTA_BENCH_OUT:
//   export_flac      FLAC (decode through the frame index, libFLAC)
//   export_mp3_v2    MP3 VBR V2 (decode, LAME)
//   export_copy      byte copies of the MP3 frames
// The frame index is built once beforehand, as the scan would have. bench/export.sh runs it beside
// ffmpeg piped to flac and to lame, and beside cp, on the same file and prints the ratios.
#include <benchmark/benchmark.h>

#include "audio/export.hpp"
#include "bench/export_data.hpp"

namespace {

using namespace korvanta;
using namespace korvanta::audio;
using bench::env;

void run_export(benchmark::State& state, const core::Profile& profile, const char* ext) {
  const Scan& scan = *bench::recording_scan();
  if (!scan.mp3) {
    state.SkipWithError("no MP3 frame index for KORVANTA_BENCH_FILE");
    return;
  }
  const auto tracks = bench::twelve_tracks(scan.info.frames, ext);
  for (auto _ : state) {
    auto r =
        export_::export_tracks(env("KORVANTA_BENCH_FILE"), scan, tracks, profile, [](size_t) {});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
}

void export_flac(benchmark::State& state) { run_export(state, core::Profile::flac(), "flac"); }
void export_mp3_v2(benchmark::State& state) { run_export(state, core::Profile::mp3_vbr(2), "mp3"); }
void export_copy(benchmark::State& state) { run_export(state, core::Profile::original(), "mp3"); }

}  // namespace

BENCHMARK(export_flac)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(export_mp3_v2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(export_copy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
