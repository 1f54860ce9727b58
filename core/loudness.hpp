// The loudness records that the audio engine fills and the cut-list model reads, and the gated
// loudness and peak of frame ranges measured from a loudness map.
//
// `Loudness` is the level envelope of a scan: one RMS level per block, read by silence detection.
// `LoudnessMap` is the per-hop result of the loudness analysis: the momentary block energy and the
// peak of every tenth of a second, from which any set of ranges is measured without decoding again.
// Both are plain values; a damaged cache may hand over any numbers (a block or hop of 0, NaN or
// infinite entries), and nothing that reads them crashes, wraps or divides by zero.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/edit.hpp"

namespace korvanta::core {

// The level envelope of a recording.
struct Loudness {
  uint64_t block = 0;     // frames per level: max(1, sample rate / 20)
  std::vector<float> db;  // per block: 20 log10(max(RMS over all samples of the block, 1e-9)), dBFS
  friend bool operator==(const Loudness&, const Loudness&) = default;
};

// The per-hop loudness data of a recording. Both lists hold one entry per hop; the last hop may be
// shorter than `hop` frames.
struct LoudnessMap {
  uint64_t hop = 0;  // frames per entry: max(1, sample rate / 10)
  // Per hop: 10^((M + 0.691) / 10) with M the momentary loudness (LUFS, the 400 ms ending with
  // the hop); 0 when M is not finite.
  std::vector<float> block_energy;
  // Per hop: the largest true peak over the channels of the hop's frames, linear.
  std::vector<float> peak;
  friend bool operator==(const LoudnessMap&, const LoudnessMap&) = default;
};

// The block energy of -70 LUFS, the absolute gate: 10^((-70 + 0.691) / 10).
inline constexpr double kAbsoluteGateEnergy = 1.1724653045822981e-7;
// The peak of a range with nothing to measure.
inline constexpr double kNoPeakDb = -200.0;

struct RangeLoudness {
  std::optional<double> lufs;  // gated integrated loudness; absent when no block passes the gates
  double peak_db = kNoPeakDb;  // highest peak in dBFS
  friend bool operator==(const RangeLoudness&, const RangeLoudness&) = default;
};

// The gated integrated loudness (EBU R128 / BS.1770: absolute gate at -70 LUFS, relative gate
// 10 LU below the absolutely gated mean) and the highest peak over all the ranges together.
//
// A range [s, e) uses the momentary values whose whole 400 ms window lies inside it, entries
// ceil(s / hop) + 3 up to floor(e / hop), so a range shorter than four hops adds no loudness; its
// peak comes from the entries floor(s / hop) up to ceil(e / hop). An entry in two ranges counts
// twice. The peak of a range is never below 20 log10(1e-10 as a float) = -199.99999988403093 dB;
// -200 only when there is no range or the hop is 0.
RangeLoudness measure_ranges(const LoudnessMap& map, const std::vector<SampleRange>& ranges);

// `measure_ranges` over the one range [start, end).
RangeLoudness measure_range(const LoudnessMap& map, uint64_t start, uint64_t end);

}  // namespace korvanta::core
