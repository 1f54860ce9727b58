// The application's Root with a 12-hour recording of 200 tracks selected while its export runs:
// one status event of the export thread (the next track) reaches the App through the export
// poll, and the view flushes. The figures are the time of the step (the poll and the flush) and
// the size of the one batch it sends, which must change the export bar's status text and
// progress bar and the recording's row label, and nothing else. The bar keeps its plan; it
// measures the loudness of every kept range over the whole loudness map and the size estimate on
// each render.
// Goal: under 2 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "bench/export_bar_data.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using namespace korvanta;
namespace fs = std::filesystem;
using exporting::ExportStatus;
using state::ScanState;

constexpr uint64_t kFrames = bench::kTwelveHoursFrames;
constexpr size_t kTracks = 200;
constexpr size_t kOthers = 20;  // further recordings in the list

struct Export {
  testing::TestDeps far;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<state::App> app;
  const std::string name = "twelve hours.mp3";
  size_t track = 0;

  Export() {
    dom.mount(ui::component(
        views::Root,
        views::RootProps{far.deps(), {"korvanta"}, [this](const state::App& a) { app = a; }}));
    const fs::path folder = "/music/sets";
    const audio::SharedScan scan = bench::twelve_hours_scan();
    const audio::SharedLoudnessMap map = bench::twelve_hours_loudness();

    core::Cutlist cutlist;
    cutlist.export_.profile = core::Profile::mp3_vbr(2);
    cutlist.export_.normalize = core::Normalize::album(-14.0f);
    core::RecordingEdit& e = cutlist.recordings[name];
    e.status = core::Status::Done;
    for (uint64_t s = 1; s < kTracks; ++s) {
      core::Split& split = e.splits.emplace_back();
      split.at = kFrames / kTracks * s;
      split.state = core::SplitState::Confirmed;
      split.track.title = fmt::format("Track {:03}", s + 1);
    }
    std::vector<fs::path> paths{folder / name};
    for (size_t i = 0; i < kOthers; ++i) {
      paths.push_back(folder / fmt::format("other {:02}.mp3", i));
      cutlist.recordings[paths.back().filename().string()].status = core::Status::Done;
    }
    app->folder.set(folder);
    app->cutlist.set(std::move(cutlist));
    app->recordings.set(paths);
    app->scans.set({{paths.front(), ScanState{ScanState::Ready{scan}}}});
    app->loudness.set({{paths.front(), map}});
    app->selected.set(0);
    app->exports.set({{name, ExportStatus{ExportStatus::Queued{}}}});
    bridge.ready();
    dom.flush();
    bridge.clear();
  }

  // The export thread starts the next track; the tick's export poll takes the event.
  void status_event() {
    far.exporter.events.send(exporting::ExportEvent{
        exporting::ExportEvent::Status{name, {ExportStatus::Exporting{track, kTracks, 0}}}});
    track = (track + 1) % kTracks;
    app->poll_exports();
    dom.flush();
  }
};

void BM_StatusEventOfARunningExport(benchmark::State& st) {
  Export e;
  e.status_event();  // Queued turns into Exporting: the progress bar is made once
  e.bridge.clear();
  e.status_event();
  // The event's one batch: the bar's status text, its progress width and the row's label.
  const std::string ops = e.bridge.take_ops();
  const std::regex want(
      R"re(\[(\["set_text",\d+,"(Exporting 2/200…|exporting 1/200)"\]|\["attr",\d+,"style","width: 0\.5%"\]|,)+\])re");
  if (e.bridge.batches().size() != 1 || !std::regex_match(ops, want) ||
      ops.find("Exporting 2/200") == std::string::npos ||
      ops.find("exporting 1/200") == std::string::npos || ops.find("width") == std::string::npos) {
    st.SkipWithError(
        fmt::format("the event sent {} batches: {}", e.bridge.batches().size(), ops).c_str());
    return;
  }
  const size_t bytes = e.bridge.batches().front().size();
  e.bridge.clear();
  size_t batches = 0;
  for (auto _ : st) {
    e.status_event();
    batches += e.bridge.batches().size();
    e.bridge.clear();
  }
  st.counters["batch_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  st.counters["batches_per_event"] =
      benchmark::Counter(static_cast<double>(batches) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_StatusEventOfARunningExport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
