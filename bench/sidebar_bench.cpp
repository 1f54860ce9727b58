// The application's Root on a folder of 10 and of 1000 recordings (analysed, each with reviewed
// and suggested splits), the first one selected: the analysis of another recording advances by
// one progress step, written as the tick writes it (its key noted in the cell's log), and the
// view flushes. The figures are the
// time of the step (the write of `App.scans` and the flush) and the size of the one batch it
// sends, which must change that row's label and nothing else. Goals: under 2 ms at 1000, and
// within 1.5 times the step at 10.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using namespace korvanta;
namespace fs = std::filesystem;
using state::ScanState;

struct Folder {
  testing::TestDeps far;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<state::App> app;
  std::vector<fs::path> paths;
  size_t stepped;  // the recording being analysed, in the middle of the list
  int step = 0;

  explicit Folder(size_t recordings) : stepped(recordings / 2) {
    dom.mount(ui::component(
        views::Root,
        views::RootProps{far.deps(), {"korvanta"}, [this](const state::App& a) { app = a; }}));
    auto scan = std::make_shared<audio::Scan>();
    scan->info.sample_rate = 44100;
    scan->info.frames = 44100ull * 3600;
    core::Cutlist cutlist;
    std::map<fs::path, ScanState> scans;
    for (size_t i = 0; i < recordings; ++i) {
      const std::string name = fmt::format("live set {:04}.mp3", i);
      paths.push_back(fs::path("/music/sets") / name);
      core::RecordingEdit& e = cutlist.recordings[name];
      e.status = core::Status::InProgress;
      for (uint64_t s = 0; s < 12; ++s) {
        core::Split& split = e.splits.emplace_back();
        split.at = (s + 1) * 44100 * 240;
        split.state = s < 8 ? core::SplitState::Confirmed : core::SplitState::Suggested;
      }
      scans.emplace(paths.back(), ScanState{ScanState::Ready{scan}});
    }
    app->folder.set(fs::path("/music/sets"));
    app->cutlist.set(std::move(cutlist));
    app->recordings.set(paths);
    app->scans.set(std::move(scans));
    app->selected.set(0);
    bridge.ready();
    dom.flush();
    bridge.clear();
  }

  // One progress step of the recording being analysed: its percentage moves on by one.
  void progress_step() {
    const float fraction = (static_cast<float>(step++ % 100) + 0.5f) / 100.0f;
    state::write_entry(app->scans, *app->scans_log, paths[stepped], [&](auto& m) {
      m.insert_or_assign(paths[stepped], ScanState{ScanState::Loading{fraction}});
    });
    dom.flush();
  }
};

void BM_ProgressStepOfAnotherRow(benchmark::State& st) {
  Folder f(static_cast<size_t>(st.range(0)));
  f.progress_step();  // the row turns from Ready to Loading: a class and a title change once
  f.bridge.clear();
  f.progress_step();
  // The step's one batch must set the text of that row's label and do nothing else.
  const std::string ops = f.bridge.take_ops();
  if (f.bridge.batches().size() != 1 ||
      !std::regex_match(ops, std::regex(R"(\[\["set_text",\d+,"1%"\]\])"))) {
    st.SkipWithError(
        fmt::format("the step sent {} batches: {}", f.bridge.batches().size(), ops).c_str());
    return;
  }
  size_t bytes = f.bridge.batches().front().size();
  f.bridge.clear();
  size_t batches = 0;
  for (auto _ : st) {
    f.progress_step();
    batches += f.bridge.batches().size();
    f.bridge.clear();
  }
  st.counters["batch_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  st.counters["batches_per_step"] =
      benchmark::Counter(static_cast<double>(batches) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_ProgressStepOfAnotherRow)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
