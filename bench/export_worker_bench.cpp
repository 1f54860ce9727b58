// One long MP3 recording (its path in KORVANTA_BENCH_FILE) exported as 12 tracks of equal length
// into the folder KORVANTA_BENCH_OUT, two ways:
//   worker_NAME   one job through the export thread, timed from the job's send to its Exported
//                 status (the thread is started before the clock)
//   direct_NAME   one export_tracks call for the same tracks on the calling thread
// for NAME flac (FLAC), mp3_v2 (MP3 VBR V2) and copy (byte copies of the MP3 frames). The frame
// index is built once beforehand, as the scan would have. bench/export_worker.sh runs each in
// fresh processes and prints the ratio of the two ways.
#include <benchmark/benchmark.h>

#include <chrono>
#include <variant>

#include "app/jobs/exporting.hpp"
#include "audio/export.hpp"
#include "bench/export_data.hpp"

namespace {

using namespace korvanta;
using bench::env;

void run(benchmark::State& state, const core::Profile& profile, const char* ext, bool worker) {
  const audio::SharedScan& scan = bench::recording_scan();
  if (!scan->mp3) {
    state.SkipWithError("no MP3 frame index for KORVANTA_BENCH_FILE");
    return;
  }
  const auto tracks = bench::twelve_tracks(scan->info.frames, ext);
  const exporting::ExportWorker thread = exporting::ExportWorker::spawn();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (worker) {
      exporting::ExportJob job;
      job.name = "bench.mp3";
      job.source = env("KORVANTA_BENCH_FILE");
      job.tracks = tracks;
      job.folder = env("KORVANTA_BENCH_OUT");
      job.scan = scan;
      job.profile = profile;
      thread.jobs.send(std::move(job));
      for (;;) {
        auto e = thread.events->recv();
        if (!e) return state.SkipWithError("the export thread is gone");
        const auto* s = std::get_if<exporting::ExportEvent::Status>(&e->payload);
        if (!s || s->status.is_running()) continue;
        if (const auto* f = std::get_if<exporting::ExportStatus::Failed>(&s->status.value))
          return state.SkipWithError(f->message.c_str());
        break;
      }
    } else if (auto r = audio::export_::export_tracks(env("KORVANTA_BENCH_FILE"), *scan, tracks,
                                                      profile, [](size_t) {});
               !r) {
      return state.SkipWithError(r.error().message().c_str());
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void worker_flac(benchmark::State& s) { run(s, core::Profile::flac(), "flac", true); }
void direct_flac(benchmark::State& s) { run(s, core::Profile::flac(), "flac", false); }
void worker_mp3_v2(benchmark::State& s) { run(s, core::Profile::mp3_vbr(2), "mp3", true); }
void direct_mp3_v2(benchmark::State& s) { run(s, core::Profile::mp3_vbr(2), "mp3", false); }
void worker_copy(benchmark::State& s) { run(s, core::Profile::original(), "mp3", true); }
void direct_copy(benchmark::State& s) { run(s, core::Profile::original(), "mp3", false); }

}  // namespace

BENCHMARK(worker_flac)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(direct_flac)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(worker_mp3_v2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(direct_mp3_v2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(worker_copy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(direct_copy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
