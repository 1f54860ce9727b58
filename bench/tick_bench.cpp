// The cost of the application's heartbeat: `App::tick` followed by a flush of the mounted root,
// with the App and Root in a Dom on a MemoryBridge and a 2-hour recording selected. Its analysis
// and loudness arrive through the scanner's far end as the scan thread sends them, so detection
// gives it splits and silences (a track every 100 s) and the editor draws its marks, bars and
// track list as for a real set. Playing: the player's far end moves the position by 16 ms before
// each tick, as the playback thread would, so each tick writes the position and now and then the
// view. Entering a part: the position crosses the first split, forth and back, so each tick also
// moves the focused part (its bands and the track list's current row). Idle: nothing moves, and
// the tick should write no cell and the flush send no batch. bench/tick.sh runs it.
//
//   bench_tick [TICKS]   runs TICKS (default 10000) ticks of playing and of idling, and 400 of
//                        entering a part, and prints, in microseconds and counts: "PLAY_MEDIAN
//                        PLAY_P95 VIEW_JUMPS JUMP_SLOWEST PLAY_BATCHES TRACKS PART_MEDIAN PART_P95
//                        IDLE_MEDIAN IDLE_P95 IDLE_WRITES IDLE_BATCHES", with the slowest of the
//                        ticks that moved the view
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "audio/scan.hpp"
#include "audio/scanner.hpp"
#include "core/loudness.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using korvanta::state::App;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44'100;
constexpr uint64_t kFrames = uint64_t{kRate} * 7200;  // two hours

// An analysis of the size a 2-hour recording has: a full peak pyramid and level envelope of a
// varying signal, so that views that draw it have as much to read as they would.
std::shared_ptr<const korvanta::audio::Scan> two_hour_scan() {
  auto s = std::make_shared<korvanta::audio::Scan>();
  s->info.codec = "PCM 16-bit";
  s->info.sample_rate = kRate;
  s->info.channels = 2;
  s->info.frames = kFrames;
  s->info.bytes = kFrames * 4;
  s->info.bitrate = korvanta::audio::Bitrate::pcm(16, 1411);
  uint64_t entries = kFrames / korvanta::audio::PeakPyramid::kFramesPerEntry0;
  for (auto& level : s->peaks.levels) {
    level.resize(entries);
    for (size_t i = 0; i < level.size(); ++i) {
      const auto v = static_cast<int16_t>((i * 2654435761u) % 32768);
      level[i] = {static_cast<int16_t>(-v), v};
    }
    entries = std::max<uint64_t>(1, entries / 4);
  }
  s->loudness.block = kRate / 20;
  s->loudness.db.resize(kFrames / s->loudness.block);
  for (size_t i = 0; i < s->loudness.db.size(); ++i) {
    s->loudness.db[i] = i % 2000 < 40 ? -70.0f : -12.0f;  // a silence every 100 s
  }
  return s;
}

// A loudness map of the same recording: loud music with a quiet hop now and then.
std::shared_ptr<const korvanta::core::LoudnessMap> two_hour_loudness() {
  auto m = std::make_shared<korvanta::core::LoudnessMap>();
  m->hop = kRate / 10;
  m->block_energy.resize(kFrames / m->hop);
  m->peak.resize(m->block_energy.size());
  for (size_t i = 0; i < m->block_energy.size(); ++i) {
    m->block_energy[i] = i % 1000 < 20 ? 0.0f : 0.05f + static_cast<float>(i % 7) * 0.01f;
    m->peak[i] = 0.5f + static_cast<float>(i % 5) * 0.1f;
  }
  return m;
}

uint64_t total_writes(const App& app) {
  uint64_t n = 0;
  korvanta::testing::for_each_cell(app, [&](const char*, const auto& cell) { n += cell.writes(); });
  return n;
}

struct Figures {
  double median_us = 0;
  double p95_us = 0;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;

  korvanta::testing::TestDeps far;
  korvanta::state::AppDeps deps = far.deps();
  deps.now = [] { return Clock::now(); };
  std::optional<App> made;
  korvanta::ui::MemoryBridge bridge;
  korvanta::ui::Dom dom(bridge, korvanta::ui::Dom::Schedule::Manual);
  dom.mount(korvanta::ui::component(
      korvanta::views::Root,
      korvanta::views::RootProps{deps, {"korvanta"}, [&](const App& a) { made = a; }}));
  bridge.ready();
  dom.flush();
  if (!made) {
    std::fprintf(stderr, "the root made no App\n");
    return 1;
  }
  const App& app = *made;

  // A 2-hour recording in a folder of its own, selected; its analysis and loudness come from the
  // scan thread's far end, and the tick detects its splits and saves the cut list there.
  char folder_template[] = "/tmp/korvanta-tick-bench-XXXXXX";
  if (!mkdtemp(folder_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_template;
  const std::filesystem::path path = folder / "two hours.wav";
  app.folder.set(folder);
  app.recordings.set({path});
  app.selected.set(0);
  using korvanta::audio::ScanEvent;
  far.scanner.events.send({path, ScanEvent::Scanned{two_hour_scan()}});
  far.scanner.events.send({path, ScanEvent::Loudness{two_hour_loudness()}});
  app.tick();
  dom.flush();
  const size_t tracks = dom.find_class("track").size();
  auto& shared = *far.player.shared;
  shared.length = kFrames;
  shared.loaded = true;
  shared.playing = true;
  app.tick();
  dom.flush();

  std::vector<double> play;
  play.reserve(ticks);
  std::vector<double> jumps;
  const size_t play_batches = bridge.batches().size();
  for (int i = 1; i <= ticks; ++i) {
    shared.base = static_cast<uint64_t>(i * (kRate * 0.016));
    const uint64_t view_writes = app.view.writes();
    const auto t0 = Clock::now();
    app.tick();
    dom.flush();
    play.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (app.view.writes() != view_writes) jumps.push_back(play.back());
  }
  const size_t played_batches = bridge.batches().size() - play_batches;

  // Entering a part: just before and just after the first split, in turns.
  const uint64_t first_split = app.cutlist.peek().recordings.begin()->second.splits.at(0).at;
  std::vector<double> entering;
  for (int i = 0; i < 400; ++i) {
    shared.base = i % 2 ? first_split + 10 : first_split - 10;
    const auto t0 = Clock::now();
    app.tick();
    dom.flush();
    entering.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }

  // Paused where it stands: nothing moves any more.
  shared.playing = false;
  app.tick();
  dom.flush();
  const uint64_t writes_before = total_writes(app);
  const size_t batches_before = bridge.batches().size();
  std::vector<double> idle;
  idle.reserve(ticks);
  for (int i = 0; i < ticks; ++i) {
    const auto t0 = Clock::now();
    app.tick();
    dom.flush();
    idle.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const Figures p = figures(play);
  const Figures e = figures(entering);
  const Figures q = figures(idle);
  const double slowest_jump = jumps.empty() ? 0 : *std::max_element(jumps.begin(), jumps.end());
  std::printf("%.2f %.2f %zu %.2f %zu %zu %.2f %.2f %.2f %.2f %llu %zu\n", p.median_us, p.p95_us,
              jumps.size(), slowest_jump, played_batches, tracks, e.median_us, e.p95_us,
              q.median_us, q.p95_us,
              static_cast<unsigned long long>(total_writes(app) - writes_before),
              bridge.batches().size() - batches_before);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
