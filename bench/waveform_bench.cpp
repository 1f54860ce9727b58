// The waveform stacks of a 2-hour recording with 50 splits and 50 silences, through the real Root
// on a page in memory: one playback tick inside the detail window (the playhead moves on by 16 ms
// and the view flushes), with the size of the batch it sends; and the columns plus the path text
// of one waveform of 1600 columns, for the whole recording and for a 20 s window. Goals: a tick's
// flush under 1 ms with a batch under 1 KB, a waveform under 2 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "app/views/waveform.hpp"
#include "audio/peaks.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using namespace korvanta;
namespace fs = std::filesystem;
using state::ScanState;

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = uint64_t{kRate} * 7200;
constexpr uint64_t kTickFrames = kRate * 16 / 1000;

std::shared_ptr<const audio::Scan> long_scan() {
  static const auto scan = [] {
    auto s = std::make_shared<audio::Scan>();
    s->info.sample_rate = kRate;
    s->info.frames = kFrames;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 32767);
    auto& l0 = s->peaks.levels[0];
    l0.resize(kFrames / audio::PeakPyramid::kFramesPerEntry0);
    for (auto& p : l0) {
      const int v = level(rng);
      p = {static_cast<int16_t>(-v), static_cast<int16_t>(v)};
    }
    for (size_t k = 1; k < s->peaks.levels.size(); ++k)
      s->peaks.levels[k] = audio::peaks::merge4(s->peaks.levels[k - 1]);
    return s;
  }();
  return scan;
}

struct Editor {
  testing::TestDeps far;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<state::App> app;
  uint64_t window_start = 0;

  Editor() {
    dom.mount(ui::component(
        views::Root,
        views::RootProps{far.deps(), {"korvanta"}, [this](const state::App& a) { app = a; }}));
    const fs::path path = "/music/set.mp3";
    core::Cutlist cutlist;
    core::RecordingEdit& e = cutlist.recordings["set.mp3"];
    for (uint64_t i = 0; i < 50; ++i) {
      const uint64_t at = (i + 1) * (kFrames / 51);
      core::Split& split = e.splits.emplace_back();
      split.at = at;
      split.state = i % 2 ? core::SplitState::Confirmed : core::SplitState::Suggested;
      e.silences.push_back({at - kRate, at + kRate, i % 3 == 0});
    }
    app->folder.set(fs::path("/music"));
    app->cutlist.set(std::move(cutlist));
    app->recordings.set({path});
    app->scans.set({{path, ScanState{ScanState::Ready{long_scan()}}}});
    app->selected.set(0);
    // A 20 s window around the 10th split: the playhead crosses a marker and enters a part.
    window_start = 10 * (kFrames / 51) - 10 * uint64_t{kRate};
    app->view.set({window_start, 20});
    app->position.set(window_start);
    bridge.ready();
    dom.flush();
    bridge.clear();
  }

  // One tick of playback: the playhead moves on by 16 ms, staying inside the window.
  void tick() {
    uint64_t p = app->position.peek() + kTickFrames;
    if (p >= window_start + 20 * uint64_t{kRate}) p = window_start;
    app->position.set(p);
    dom.flush();
  }
};

void BM_PlaybackTickInsideTheWindow(benchmark::State& st) {
  Editor ed;
  size_t bytes = 0, batches = 0;
  for (auto _ : st) {
    ed.tick();
    for (const auto& b : ed.bridge.batches()) bytes = std::max(bytes, b.size());
    batches += ed.bridge.batches().size();
    ed.bridge.clear();
  }
  st.counters["largest_batch_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  st.counters["batches_per_tick"] =
      benchmark::Counter(static_cast<double>(batches) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_PlaybackTickInsideTheWindow)->Unit(benchmark::kMicrosecond);

void BM_WavePath(benchmark::State& st, uint64_t from, uint64_t to) {
  const auto scan = long_scan();
  size_t size = 0;
  for (auto _ : st) {
    const auto columns = audio::peaks::columns(scan->peaks.levels, from, to, views::kWaveColumns);
    const std::string d = views::wave_path(columns);
    size = d.size();
    benchmark::DoNotOptimize(d.data());
  }
  st.counters["path_bytes"] = benchmark::Counter(static_cast<double>(size));
}
BENCHMARK_CAPTURE(BM_WavePath, whole_recording, 0, kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WavePath, window_20s, kFrames / 2, kFrames / 2 + 20 * uint64_t{kRate})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
