/*
 * Turns a recording's per-block levels into frame positions: stretches to cut, places to split,
 * and a quieter spot near a given position. Cutting and splitting share one scan, which passes the
 * block bounds of each long enough silent run to a callback that converts them to frames. Snapping
 * searches the levels itself and ignores the silence threshold. No state outlives a call.
 */
#include "core/detect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/numeric.hpp"

namespace korvanta::core::detect {

namespace {

// __extension__ keeps pedantic builds from warning about this non-standard type.
__extension__ typedef unsigned __int128 u128;

// max(1, ceil(min_silence_secs x rate / block)) blocks.
uint64_t min_run_blocks(uint64_t block, uint32_t rate, const DetectParams& params) {
  // The division needs a non-zero block, which the caller checks first. With 1.5 s at 44100 and
  // blocks of 2205, this gives 30.
  const double blocks = std::ceil(static_cast<double>(params.min_silence_secs) *
                                  static_cast<double>(rate) / static_cast<double>(block));
  return std::max<uint64_t>(1, sat_u64(blocks));
}

// Calls f(t, u) for each silent run [t, u) in order. The end of the list closes a run as a loud
// level would, so a run that reaches the last block ends at u = n.
template <typename F>
void for_each_silent_run(std::span<const float> levels, uint64_t block, uint32_t rate,
                         const DetectParams& params, F&& f) {
  if (block == 0) return;
  const uint64_t min_run = min_run_blocks(block, rate, params);
  const float threshold = params.threshold_db;
  const size_t n = levels.size();
  size_t start = 0;
  bool in_run = false;
  for (size_t i = 0; i <= n; ++i) {
    // The bounds test must come first, since the last pass has i equal to n.
    const bool silent = i < n && levels[i] < threshold;  // NaN is not silent
    if (silent) {
      if (!in_run) start = i;
      in_run = true;
    } else if (in_run) {
      in_run = false;
      if (i - start >= min_run) f(uint64_t{start}, uint64_t{i});
    }
  }
}

// The middle of the run [t, u) in frames, (block x (t + u)) / 2, saturated.
uint64_t run_middle(uint64_t block, uint64_t t, uint64_t u) {
  // Multiplying before halving keeps the half block of an odd sum: block 10 and run [50, 53) give
  // 515, not 510. The product can exceed 64 bits, hence the wider type.
  const u128 mid = static_cast<u128>(block) * (static_cast<u128>(t) + u) / 2;
  return mid > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                    : static_cast<uint64_t>(mid);
}

}  // namespace

std::vector<Silence> find_silences(std::span<const float> levels, uint64_t block, uint32_t rate,
                                   const DetectParams& params) {
  std::vector<Silence> out;
  const uint64_t padding = sat_u64(std::floor(0.25 * static_cast<double>(rate)));
  const uint64_t n = levels.size();
  for_each_silent_run(levels, block, rate, params, [&](uint64_t t, uint64_t u) {
    const uint64_t start = t == 0 ? 0 : sat_add(sat_mul(t, block), padding);
    const uint64_t end = u == n ? kToEnd : sat_sub(sat_mul(u, block), padding);
    // Ten blocks of 2205 at rate 44100 are used up by the two paddings of 11025, so start equals
    // end and an inner run of that length is dropped.
    if (start < end) out.push_back(Silence{start, end, false});
  });
  return out;
}

std::vector<Split> suggest_splits(std::span<const float> levels, uint64_t block, uint32_t rate,
                                  const DetectParams& params) {
  std::vector<Split> out;
  if (rate == 0) return out;
  const uint64_t min_distance =
      sat_u64(static_cast<double>(params.min_track_secs) * static_cast<double>(rate));
  const uint64_t n = levels.size();
  uint64_t last_run = 0;  // length in blocks of the run behind the last candidate
  for_each_silent_run(levels, block, rate, params, [&](uint64_t t, uint64_t u) {
    if (t == 0 || u == n) return;
    const uint64_t at = run_middle(block, t, u);
    const auto secs = static_cast<float>(static_cast<double>(u - t) * static_cast<double>(block) /
                                         static_cast<double>(rate));
    if (out.empty() || sat_sub(at, out.back().at) >= min_distance) {
      out.push_back(Split{at, SplitState::Suggested, secs, TrackMeta{}});
      last_run = u - t;
    } else if (u - t > last_run) {
      // The replacement becomes the point later runs are measured from. With a 30 s minimum, runs
      // at 10, 30 and 50 s lasting 2, 3 and 2 s leave only the one at 30.
      out.back().at = at;
      out.back().silence_secs = secs;
      last_run = u - t;
    }
  });
  return out;
}

uint64_t snap_to_quietest(std::span<const float> levels, uint64_t block, uint32_t rate,
                          uint64_t position, double window_secs) {
  if (levels.empty() || block == 0) return position;
  const uint64_t last = levels.size() - 1;
  const uint64_t centre = std::min(last, position / block);
  // Rounding up lets a partly covered block count; a NaN window gives radius 0, so only the centre
  // is examined.
  const uint64_t radius =
      sat_u64(std::ceil(static_cast<double>(rate) * window_secs / static_cast<double>(block)));
  const uint64_t lo = radius > centre ? 0 : centre - radius;
  const uint64_t hi = std::min(last, sat_add(centre, radius));

  std::optional<uint64_t> best;
  for (uint64_t i = lo; i <= hi; ++i) {
    const float v = levels[i];
    if (std::isnan(v)) continue;
    // Blocks are visited in ascending order, so a full tie keeps the lower one.
    if (!best || v < levels[*best] ||
        (v == levels[*best] && abs_diff(i, centre) < abs_diff(*best, centre)))
      best = i;
  }
  // A NaN centre makes this comparison false, leaving the position alone.
  if (best && levels[*best] < levels[centre]) return sat_add(sat_mul(*best, block), block / 2);
  return position;
}

}  // namespace korvanta::core::detect
