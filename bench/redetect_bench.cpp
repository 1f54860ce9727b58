// "Re-detect" as the review bar runs it, `App::redetect`, on a 12-hour recording: split
// suggestion, the merge with an edit of about 180 splits (one in four Confirmed and titled, the
// Suggested ones a second off and one in three titled), silence detection with kept silences
// carried, the undo step and the save of the cut list, over the envelope of
// bench/envelope_data.hpp. The App runs on far ends without threads. bench/redetect.sh runs it
// beside the decode reference.
//
//   bench_redetect [benchmark options] DIR   writes the cut list into DIR; each iteration
//                                            starts from the same edit
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "audio/scan.hpp"
#include "bench/envelope_data.hpp"
#include "core/cutlist.hpp"
#include "core/detect.hpp"

namespace {

using namespace korvanta;

// The edit a user has worked on since the first detection.
core::RecordingEdit reviewed_edit(const std::vector<float>& levels) {
  core::RecordingEdit e;
  e.status = core::Status::InProgress;
  e.detected = e.silences_detected = true;
  const core::DetectParams params;
  const auto found =
      core::detect::suggest_splits(levels, bench::kEnvelopeBlock, bench::kEnvelopeRate, params);
  for (size_t i = 0; i < found.size(); ++i) {
    core::Split s = found[i];
    if (i % 4 == 0) {
      s.state = core::SplitState::Confirmed;
      s.track.title = fmt::format("Track {}", i + 1);
    } else {
      s.at += bench::kEnvelopeRate;
      if (i % 3 == 0) s.track.title = fmt::format("Suggested {}", i + 1);
    }
    e.insert_split(s);
  }
  e.silences =
      core::detect::find_silences(levels, bench::kEnvelopeBlock, bench::kEnvelopeRate, params);
  for (size_t i = 0; i < e.silences.size(); i += 10) e.silences[i].keep = true;
  return e;
}

// The cut list goes into this folder.
std::filesystem::path g_dir;

void BM_RedetectTwelveHours(benchmark::State& state) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = bench::kEnvelopeRate;
  scan->info.frames = bench::kEnvelopeBlocks * bench::kEnvelopeBlock;
  scan->loudness = core::Loudness{bench::kEnvelopeBlock, bench::twelve_hour_envelope()};
  const core::RecordingEdit start = reviewed_edit(scan->loudness.db);

  testing::TestApp t;
  const state::App& app = t.app;
  const std::string name = "twelve-hours.mp3";
  const std::filesystem::path recording = g_dir / name;
  app.folder.set(g_dir);
  app.recordings.set({recording});
  app.selected.set(0);
  app.scans.update([&](auto& m) {
    m.insert_or_assign(recording, state::ScanState{state::ScanState::Ready{scan}});
  });

  for (auto _ : state) {
    state.PauseTiming();
    app.cutlist.update([&](core::Cutlist& c) { c.recordings.insert_or_assign(name, start); });
    app.history.set({});
    state.ResumeTiming();
    app.redetect();
  }
  if (app.error.peek()) {
    state.SkipWithError(app.error.peek()->c_str());
    return;
  }
  if (app.history.peek().at(name).undo_list.size() != 1) {
    state.SkipWithError("the re-detection recorded no undo step");
    return;
  }
  const core::RecordingEdit& after = app.cutlist.peek().recordings.at(name);
  const auto [confirmed, suggested] = after.split_counts();
  state.counters["before"] = static_cast<double>(start.splits.size());
  state.counters["splits"] = static_cast<double>(confirmed + suggested);
  state.counters["confirmed"] = static_cast<double>(confirmed);
  state.counters["silences"] = static_cast<double>(after.silences.size());
  state.counters["bytes"] =
      static_cast<double>(std::filesystem::file_size(g_dir / core::Cutlist::kFileName));
}
BENCHMARK(BM_RedetectTwelveHours)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_redetect [benchmark options] DIR\n");
    return 2;
  }
  g_dir = argv[1];
  std::filesystem::create_directories(g_dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
