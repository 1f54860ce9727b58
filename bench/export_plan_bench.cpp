// The export plan of a recording cut into 100,000 tracks (12 hours, the default naming template,
// untitled tracks, the loudness known), alone and through the export bar on a page in memory:
// - the plan itself, without silences and with a cut silence around each split (every track
//   trimmed at both ends);
// - a change of what the plan reads (a track left out or taken back in, written into the cut
//   list as the part commands write it, without their undo step and save), the flush rendering
//   the bar with its new counts (the bar builds the kept ranges from the tracks the views share,
//   not the named plan), goal under 50 ms; again with a cut silence around each split;
// - a change beside it (another recording's edit), the flush rendering the bar again;
// - one status event of a running export through the export poll, the flush rendering the bar
//   with the ranges it has.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/views/export_bar.hpp"
#include "app/views/testing.hpp"
#include "bench/export_bar_data.hpp"
#include "core/export.hpp"

namespace {

using namespace korvanta;
using exporting::ExportStatus;

constexpr uint64_t kFrames = bench::kTwelveHoursFrames;
constexpr size_t kTracks = 100'000;
const std::string kName = "twelve hours.mp3";
const std::string kOther = "other.mp3";

enum class Silences { None, CutAtEachSplit };

core::RecordingEdit cut_into_tracks(Silences silences) {
  constexpr uint64_t kTrackFrames = kFrames / kTracks;
  core::RecordingEdit e;
  e.splits.reserve(kTracks - 1);
  for (uint64_t s = 1; s < kTracks; ++s) {
    core::Split& split = e.splits.emplace_back();
    split.at = kTrackFrames * s;
    split.state = core::SplitState::Confirmed;
    if (silences == Silences::CutAtEachSplit)
      e.silences.push_back({split.at - kTrackFrames / 8, split.at + kTrackFrames / 8, false});
  }
  return e;
}

// The bar's component, with the analysis it is shown for.
testing::ViewTest::Component bar_of_twelve_hours() {
  testing::shown_scan() = bench::twelve_hours_scan();
  return testing::with_scan<views::ExportBar>;
}

// The export bar of the selected recording, alone on a page in memory.
struct Bar {
  testing::ViewTest v{bar_of_twelve_hours()};
  uint64_t changes = 0;

  explicit Bar(Silences silences) {
    const std::filesystem::path path = "/music/sets/" + kName;
    v.app.folder.set(path.parent_path());
    v.app.recordings.set({path, path.parent_path() / kOther});
    v.app.cutlist.update([silences](core::Cutlist& l) {
      l.export_.profile = core::Profile::mp3_vbr(2);
      l.recordings[kName] = cut_into_tracks(silences);
      l.recordings[kOther] = {};
    });
    v.app.loudness.set({{path, bench::twelve_hours_loudness()}});
    v.app.selected.set(0);
    v.app.exports.set({{kName, ExportStatus{ExportStatus::Queued{}}}});
    v.ops();
  }

  // A track of the selected recording left out, or taken back in.
  void kept_change() {
    v.app.cutlist.update([](core::Cutlist& l) {
      core::TrackMeta& meta = l.recordings[kName].splits[kTracks / 2].track;
      meta.drop = !meta.drop;
    });
    v.dom.flush();
  }
  // An edit of the other recording: the cut list changes, the plan's inputs do not.
  void other_change() {
    v.app.cutlist.update([&](core::Cutlist& l) {
      l.recordings[kOther].head.title = fmt::format("Opening {}", ++changes);
    });
    v.dom.flush();
  }
  // The export thread starts the next track; the tick's export poll takes the event.
  void status_event() {
    const size_t track = ++changes % kTracks;
    v.exporter.events.send(exporting::ExportEvent{
        exporting::ExportEvent::Status{kName, {ExportStatus::Exporting{track, kTracks, 0}}}});
    v.app.poll_exports();
    v.dom.flush();
  }
};

template <Silences S>
void plan(benchmark::State& st) {
  const core::RecordingEdit edit = cut_into_tracks(S);
  const core::ExportSettings settings;
  size_t items = 0;
  for (auto _ : st) {
    const auto plan = core::export_::plan(edit, kFrames, "twelve hours", settings);
    items = plan.size();
    benchmark::DoNotOptimize(plan.data());
  }
  if (items != kTracks) st.SkipWithError(fmt::format("{} items", items).c_str());
}
void BM_Plan(benchmark::State& st) { plan<Silences::None>(st); }
void BM_PlanSilences(benchmark::State& st) { plan<Silences::CutAtEachSplit>(st); }
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanSilences)->Unit(benchmark::kMillisecond);

// The time of a step and its flush, and the batches it sends: one for a change that the bar
// shows (its counts, its status), none for one that it does not.
template <void (Bar::*Step)(), Silences S = Silences::None>
void bar_step(benchmark::State& st) {
  Bar bar(S);
  (bar.*Step)();
  bar.v.bridge.clear();
  size_t batches = 0;
  for (auto _ : st) {
    (bar.*Step)();
    batches += bar.v.bridge.batches().size();
    bar.v.bridge.clear();
  }
  st.counters["batches_per_step"] =
      benchmark::Counter(static_cast<double>(batches) / static_cast<double>(st.iterations()));
}

void BM_KeptChange(benchmark::State& st) { bar_step<&Bar::kept_change>(st); }
void BM_OtherRecordingChange(benchmark::State& st) { bar_step<&Bar::other_change>(st); }
void BM_StatusEvent(benchmark::State& st) { bar_step<&Bar::status_event>(st); }
void BM_KeptChangeSilences(benchmark::State& st) {
  bar_step<&Bar::kept_change, Silences::CutAtEachSplit>(st);
}
BENCHMARK(BM_KeptChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptChangeSilences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OtherRecordingChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
