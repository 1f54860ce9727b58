// The level envelope of a 12-hour recording at 44.1 kHz that the detection benchmarks run on:
// 864 000 blocks of 2 205 frames imitating a long DJ set, music between -25 and -5 dBFS with
// short dips, and a gap of 2 to 4 s below the threshold every 3 to 5 minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvanta::bench {

constexpr uint32_t kEnvelopeRate = 44100;
constexpr uint64_t kEnvelopeBlock = kEnvelopeRate / 20;
constexpr size_t kEnvelopeBlocks = 12 * 3600 * 20;

inline std::vector<float> twelve_hour_envelope() {
  uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {  // xorshift64*: deterministic, fast, good enough for levels
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Du) >> 32);
  };
  std::vector<float> levels(kEnvelopeBlocks);
  size_t next_gap = 20 * 180;
  for (size_t i = 0; i < kEnvelopeBlocks;) {
    if (i == next_gap) {
      const size_t gap = 40 + next() % 41;  // 2 to 4 s
      for (size_t k = 0; k < gap && i < kEnvelopeBlocks; ++k, ++i)
        levels[i] = -70.0f + static_cast<float>(next() % 100) / 10.0f;
      next_gap = i + 20 * (180 + next() % 121);  // the next in 3 to 5 minutes
      continue;
    }
    // A dip of half a second below the threshold now and then: too short to count.
    const bool dip = next() % 4000 == 0;
    for (size_t k = 0; k < (dip ? 10u : 1u) && i < kEnvelopeBlocks && i != next_gap; ++k, ++i)
      levels[i] = dip ? -50.0f : -25.0f + static_cast<float>(next() % 200) / 10.0f;
  }
  return levels;
}

}  // namespace korvanta::bench
