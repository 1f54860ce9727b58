#include "core/loudness.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"

namespace korvanta::core {

namespace {

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The loudness entries of one range: those whose 400 ms window (the hop and the three before it)
// lies inside [start, end).
std::pair<size_t, size_t> loudness_entries(const LoudnessMap& map, const SampleRange& r) {
  const uint64_t first = sat_add(ceil_div(r.start, map.hop), 3);
  const uint64_t last = std::min<uint64_t>(r.end / map.hop, map.block_energy.size());
  return {static_cast<size_t>(std::min(first, last)), static_cast<size_t>(last)};
}

// Sum and count of the energies strictly above `gate` over the loudness entries of all ranges.
std::pair<double, uint64_t> gated_sum(const LoudnessMap& map,
                                      const std::vector<SampleRange>& ranges, double gate) {
  double sum = 0.0;
  uint64_t count = 0;
  for (const SampleRange& r : ranges) {
    const auto [first, last] = loudness_entries(map, r);
    for (size_t i = first; i < last; ++i) {
      const double e = map.block_energy[i];
      if (e > gate) {  // NaN never passes
        sum += e;
        ++count;
      }
    }
  }
  return {sum, count};
}

}  // namespace

RangeLoudness measure_ranges(const LoudnessMap& map, const std::vector<SampleRange>& ranges) {
  RangeLoudness out;
  if (map.hop == 0 || ranges.empty()) return out;
  const uint64_t h = map.hop;

  for (const SampleRange& r : ranges) {
    const uint64_t first = r.start / h;
    const uint64_t last = std::min<uint64_t>(ceil_div(r.end, h), map.peak.size());
    float p = 0.0f;
    for (uint64_t i = first; i < last; ++i) {
      const float v = map.peak[static_cast<size_t>(i)];
      if (v > p) p = v;  // NaN is passed over
    }
    const double db = 20.0 * std::log10(static_cast<double>(std::max(p, 1e-10f)));
    out.peak_db = std::max(out.peak_db, db);
  }

  const auto [abs_sum, abs_count] = gated_sum(map, ranges, kAbsoluteGateEnergy);
  if (abs_count == 0) return out;
  const double mean_lufs = 10.0 * std::log10(abs_sum / static_cast<double>(abs_count)) - 0.691;
  const double rel = std::pow(10.0, (mean_lufs - 10.0 + 0.691) / 10.0);
  const auto [sum, count] = gated_sum(map, ranges, std::max(rel, kAbsoluteGateEnergy));
  if (count == 0) return out;
  out.lufs = 10.0 * std::log10(sum / static_cast<double>(count)) - 0.691;
  return out;
}

RangeLoudness measure_range(const LoudnessMap& map, uint64_t start, uint64_t end) {
  return measure_ranges(map, {SampleRange{start, end}});
}

}  // namespace korvanta::core
