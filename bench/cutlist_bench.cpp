// Loads and saves a cut list of about 10 MB (1000 recordings with 100 splits each), as opening a
// large folder and autosaving it do. bench/cutlist.sh runs it beside python3's json module on the
// same file and prints the ratio of the times.
//
//   bench_cutlist DIR [RUNS]   writes DIR/korvanta.cutlist.json when it is missing, then prints
//                              the median seconds of RUNS (default 9) load + save rounds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cutlist.hpp"

namespace {

using namespace korvanta::core;

// Deterministic content: splits every 3 to 5 minutes at 44.1 kHz, every other one suggested with
// its silence length and the others confirmed, one in ten titled, a cut silence at every tenth split and one kept
// silence running to the end.
Cutlist generate() {
  Cutlist c = Cutlist::default_();
  c.export_.profile = Profile::mp3_vbr(2);
  c.export_.normalize = Normalize::track(-14.0f);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int r = 0; r < 1000; ++r) {
    RecordingEdit e;
    e.status = static_cast<Status>(r % 5);
    e.detected = e.silences_detected = true;
    e.head.title = fmt::format("Opening of set {}", r);
    uint64_t at = 0;
    for (int s = 0; s < 100; ++s) {
      at += 44100ull * (180 + next() % 120);
      Split split;
      split.at = at;
      split.state = s % 2 ? SplitState::Confirmed : SplitState::Suggested;
      if (split.state == SplitState::Suggested)
        split.silence_secs = 1.5f + static_cast<float>(next() % 1000) / 1000.0f;
      if (s % 10 == 1) split.track.title = fmt::format("Track {} of {}", s, r);
      e.splits.push_back(split);
      if (s % 10 == 0)
        e.silences.push_back(Silence{at - 20000, at + 20000 + next() % 40000, false});
    }
    e.silences.push_back(Silence{at + 100000, kToEnd, true});
    c.recordings.emplace(fmt::format("{:04} - live recording.mp3", r), std::move(e));
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_cutlist DIR [RUNS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::filesystem::create_directories(dir);
  if (!std::filesystem::exists(dir / Cutlist::kFileName)) {
    if (auto r = generate().save(dir); !r) {
      std::fprintf(stderr, "cannot write the cut list: %s\n", r.error().message().c_str());
      return 1;
    }
  }
  std::vector<double> secs;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto c = Cutlist::load(dir);
    if (!c) {
      std::fprintf(stderr, "load failed: %s\n", c.error().message().c_str());
      return 1;
    }
    if (auto r = c->save(dir); !r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().message().c_str());
      return 1;
    }
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(secs.begin(), secs.end());
  std::printf("%.6f\n", secs[secs.size() / 2]);
  return 0;
}
