// The cost of the App's save path over writing the cut list directly: on the large cut list
// (1000 recordings), one change to the App's cut list followed by `App::save`, against
// `Cutlist::save` of the same list, interleaved round by round so that both see the same disk.
// bench/app_state.sh runs it and prints the ratio.
//
//   bench_app_state DIR [RUNS]   writes into DIR/app and DIR/plain, then prints the median
//                                seconds of RUNS (default 9) rounds of each: "APP PLAIN"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "audio/player.hpp"
#include "audio/scanner.hpp"
#include "bench/cutlist_data.hpp"

namespace {

using korvanta::state::App;
using korvanta::state::AppDeps;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_app_state DIR [RUNS]\n");
    return 2;
  }
  const std::filesystem::path app_dir = std::filesystem::path(argv[1]) / "app";
  const std::filesystem::path plain_dir = std::filesystem::path(argv[1]) / "plain";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::filesystem::create_directories(app_dir);
  std::filesystem::create_directories(plain_dir);

  // The workers are far ends without threads: only the save path is measured.
  AppDeps deps;
  deps.player = [] { return korvanta::audio::Player::unconnected().player; };
  deps.scanner = [] {
    return std::make_shared<korvanta::audio::Scanner>(
        korvanta::audio::Scanner::unconnected().scanner);
  };
  deps.exporter = [] { return korvanta::exporting::ExportWorker::unconnected().worker; };
  deps.now = [] { return Clock::now(); };
  const App app = App::new_(std::move(deps));
  app.folder.set(app_dir);
  app.cutlist.set(korvanta::bench::large_cutlist());

  std::vector<double> app_secs;
  std::vector<double> plain_secs;
  const auto app_round = [&](int i) {
    app.cutlist.update([i](korvanta::core::Cutlist& c) {
      c.recordings.begin()->second.head.title = "Opening, take " + std::to_string(i);
    });
    app.mark_dirty();
    const auto t0 = Clock::now();
    app.save();
    app_secs.push_back(seconds_since(t0));
    if (app.error.peek()) std::fprintf(stderr, "%s\n", app.error.peek()->c_str());
    return !app.error.peek();
  };
  const auto plain_round = [&] {
    const auto t0 = Clock::now();
    const auto r = app.cutlist.peek().save(plain_dir);
    plain_secs.push_back(seconds_since(t0));
    if (!r) std::fprintf(stderr, "Cutlist::save failed: %s\n", r.error().message().c_str());
    return r.has_value();
  };
  for (int i = 0; i < runs; ++i) {
    // Each takes the lead in every other round, so that neither always pays for the other's
    // writes still on their way to the disk.
    const bool ok = i % 2 ? plain_round() && app_round(i) : app_round(i) && plain_round();
    if (!ok) return 1;
  }
  std::printf("%.6f %.6f\n", median(app_secs), median(plain_secs));
  return 0;
}
