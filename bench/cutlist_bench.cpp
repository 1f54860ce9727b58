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

#include "bench/cutlist_data.hpp"
#include "core/cutlist.hpp"

using korvanta::core::Cutlist;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_cutlist DIR [RUNS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::filesystem::create_directories(dir);
  if (!std::filesystem::exists(dir / Cutlist::kFileName)) {
    if (auto r = korvanta::bench::large_cutlist().save(dir); !r) {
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
