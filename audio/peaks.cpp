/*
 * Reduces a stream of interleaved samples to two summaries at once: 16-bit (min, max) pairs per
 * bin of frames, and a decibel level per block. Bins and blocks have independent lengths, so push
 * cuts its input at whichever boundary comes first and carries unfinished ones over to the next
 * call. finish closes what is still open, then derives each coarser level from the one below; it
 * moves the accumulated data out, so it comes last. Drawing needs only the finished levels:
 * columns picks one level and reduces its entries to the requested number of columns.
 */
#include "audio/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace korvanta::audio {

namespace {

constexpr uint32_t kBin = static_cast<uint32_t>(PeakPyramid::kFramesPerEntry0);
constexpr float kStartMin = std::numeric_limits<float>::max();
constexpr float kStartMax = -std::numeric_limits<float>::max();

int16_t to_i16(float v) {
  const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return sat_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// The span in frames of one entry of level k: 256 x 4^k.
double entry_span(size_t k) {
  // Adding 2k to the binary exponent multiplies by 4^k exactly: k = 2 gives 256 x 16 = 4096.
  return std::ldexp(static_cast<double>(PeakPyramid::kFramesPerEntry0), static_cast<int>(2 * k));
}

}  // namespace

PeakBuilder::PeakBuilder(unsigned channels, uint64_t block)
    : channels_(std::max(channels, 1u)),
      block_len_(std::max<uint64_t>(block, 1)),
      min_(kStartMin),
      max_(kStartMax) {}

void PeakBuilder::push(std::span<const float> samples) {
  const size_t c = channels_;
  size_t frames = samples.size() / c;
  const float* p = samples.data();
  // The running state lives in locals while a stretch of frames is summed, so that it stays in
  // registers; a stretch never crosses the end of a bin or of a block.
  float mn = min_;
  float mx = max_;
  double sum = block_sum_;
  // Comparisons with NaN are false, so a NaN leaves the extremes untouched.
  auto extremes = [&](float v) {
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
  };
  while (frames > 0) {
    // With blocks of 441 frames and enough input, the runs are 256 (bin full), 185 (block full),
    // then 71 (next bin full). Both counters stay below their limits between passes, so a run is
    // never zero and the loop always advances.
    const size_t run = static_cast<size_t>(
        std::min<uint64_t>({frames, kBin - bin_frames_, block_len_ - block_frames_}));
    if (c == 1) {
      for (size_t f = 0; f < run; ++f) {
        const float a = p[f];
        extremes(a);
        sum += static_cast<double>(a * a);
      }
    } else if (c == 2) {
      // The right channel's extremes are kept apart so that the two chains run side by side.
      float mn1 = mn, mx1 = mx;
      for (size_t f = 0; f < run; ++f) {
        const float a = p[2 * f], b = p[2 * f + 1];
        extremes(a);
        mn1 = b < mn1 ? b : mn1;
        mx1 = b > mx1 ? b : mx1;
        sum += static_cast<double>((a * a + b * b) * 0.5f);  // the same as dividing by 2
      }
      mn = mn1 < mn ? mn1 : mn;
      mx = mx1 > mx ? mx1 : mx;
    } else {
      const float per_channel = static_cast<float>(c);
      for (size_t f = 0; f < run; ++f) {
        float s = 0;
        for (size_t i = 0; i < c; ++i) {
          const float v = p[f * c + i];
          extremes(v);
          s += v * v;
        }
        sum += static_cast<double>(s / per_channel);
      }
    }
    p += run * c;
    frames -= run;
    bin_frames_ += static_cast<uint32_t>(run);
    block_frames_ += run;
    // close_bin reads and resets the members, so the locals are written back before the call and
    // reloaded after it.
    if (bin_frames_ == kBin) {
      min_ = mn;
      max_ = mx;
      close_bin();
      mn = min_;
      mx = max_;
    }
    if (block_frames_ == block_len_) {
      block_sum_ = sum;
      close_block();
      sum = 0;
    }
  }
  min_ = mn;
  max_ = mx;
  block_sum_ = sum;
}

void PeakBuilder::close_bin() {
  level0_.emplace_back(to_i16(min_), to_i16(max_));
  bin_frames_ = 0;
  min_ = kStartMin;
  max_ = kStartMax;
}

void PeakBuilder::close_block() {
  // Divides by the frames actually summed, since the last block may be short; callers close a
  // block only when it holds at least one frame.
  const double rms = std::sqrt(block_sum_ / static_cast<double>(block_frames_));
  db_.push_back(static_cast<float>(20.0 * std::log10(std::max(rms, 1e-9))));
  block_sum_ = 0;
  block_frames_ = 0;
}

std::pair<PeakPyramid, core::Loudness> PeakBuilder::finish() && {
  if (bin_frames_ > 0) close_bin();
  if (block_frames_ > 0) close_block();
  PeakPyramid pyramid;
  pyramid.levels[0] = std::move(level0_);
  for (size_t k = 1; k < PeakPyramid::kLevels; ++k) {
    pyramid.levels[k] = peaks::merge4(pyramid.levels[k - 1]);
  }
  return {std::move(pyramid), core::Loudness{block_len_, std::move(db_)}};
}

namespace peaks {

PeakLevel merge4(std::span<const PeakPair> level) {
  PeakLevel out;
  // Rounds up so that a short last run gets its entry: 9 entries give 3.
  out.reserve((level.size() + 3) / 4);
  for (size_t i = 0; i < level.size(); i += 4) {
    PeakPair m = level[i];
    for (size_t j = i + 1; j < std::min(i + 4, level.size()); ++j) {
      m.first = std::min(m.first, level[j].first);
      m.second = std::max(m.second, level[j].second);
    }
    out.push_back(m);
  }
  return out;
}

std::vector<std::pair<float, float>> columns(std::span<const PeakLevel> levels, uint64_t from,
                                             uint64_t to, size_t n) {
  std::vector<std::pair<float, float>> out(n, {0.0f, 0.0f});
  if (from >= to || n == 0 || levels.empty()) return out;

  const double per_column = static_cast<double>(to - from) / static_cast<double>(n);
  size_t k = 0;
  // Searches from the coarsest level down; if even level 0 is wider than a column, k stays 0 and
  // neighbouring columns share entries.
  for (size_t j = levels.size(); j-- > 0;) {
    if (entry_span(j) <= per_column) {
      k = j;
      break;
    }
  }
  const PeakLevel& level = levels[k];
  const double span = entry_span(k);
  const uint64_t len = level.size();
  for (size_t i = 0; i < n; ++i) {
    // Computed from i rather than by repeated addition, so rounding errors do not build up across
    // columns.
    const double x = static_cast<double>(from) + static_cast<double>(i) * per_column;
    const uint64_t lo = sat_u64(std::floor(x / span));
    if (lo >= len) continue;
    // At 6.25 frames per column on level 0, column 40 starts at 250: lo is 0 and hi is ceil(256.25
    // / 256) = 2, so it reads entries 0 and 1. The bounds ensure at least one entry and none past
    // the level's end.
    const uint64_t hi =
        std::min(std::max(sat_u64(std::ceil((x + per_column) / span)), lo + 1), len);
    int16_t mn = level[lo].first;
    int16_t mx = level[lo].second;
    for (uint64_t e = lo + 1; e < hi; ++e) {
      mn = std::min(mn, level[e].first);
      mx = std::max(mx, level[e].second);
    }
    out[i] = {static_cast<float>(mn) / 32767.0f, static_cast<float>(mx) / 32767.0f};
  }
  return out;
}

}  // namespace peaks

}  // namespace korvanta::audio
