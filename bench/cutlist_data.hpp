// The large cut list the benchmarks read and write: about 10 MB, 1000 recordings with 100 splits
// each.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "core/cutlist.hpp"

namespace korvanta::bench {

// Deterministic content: splits every 3 to 5 minutes at 44.1 kHz, every other one suggested with
// its silence length and the others confirmed, one in ten titled, a cut silence at every tenth
// split and one kept silence running to the end.
inline core::Cutlist large_cutlist() {
  using namespace korvanta::core;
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

}  // namespace korvanta::bench
