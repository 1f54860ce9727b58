// The peak pyramid the waveforms are drawn from, and the columns one waveform view draws.
//
// Level 0 holds the (min, max) sample over all channels of every 256 frames, as 16-bit values
// (the sample clamped to [-1, 1], times 32767, truncated toward zero); level k holds one pair per
// four entries of level k - 1, so its entries span 256 x 4^k frames. A view of any zoom reads
// the coarsest level whose entries still fit in one column: a column never reads more than a few
// entries.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "audio/scan.hpp"
#include "core/loudness.hpp"

namespace korvanta::audio {

using PeakPair = std::pair<int16_t, int16_t>;  // (min, max)
using PeakLevel = std::vector<PeakPair>;

// The streaming accumulator of a scan: takes interleaved samples as they are decoded and keeps
// only the level-0 pairs and the level envelope, never the samples.
class PeakBuilder {
 public:
  // `block`: frames per envelope level (max(1, sample rate / 20)); 0 counts as 1.
  PeakBuilder(unsigned channels, uint64_t block);

  // Adds whole frames of `channels` samples; a trailing partial frame is ignored. A NaN sample
  // does not move the min and max of its bin.
  void push(std::span<const float> samples);

  // Closes the last partial bin and block and builds the coarser levels.
  std::pair<PeakPyramid, core::Loudness> finish() &&;

 private:
  void close_bin();
  void close_block();

  PeakLevel level0_;
  std::vector<float> db_;
  unsigned channels_;
  uint32_t bin_frames_ = 0;
  uint64_t block_len_;
  double block_sum_ = 0;  // sum over the block's frames of the frame's mean square
  uint64_t block_frames_ = 0;
  float min_;
  float max_;
};

namespace peaks {

// The next coarser level: each run of four entries (the last run may be shorter) becomes
// (smallest min, largest max).
PeakLevel merge4(std::span<const PeakPair> level);

// `n` (min, max) columns in [-1, 1] for the frames [from, to), drawn from the coarsest level
// whose entry span is at most the frames per column. Columns past the end of the data, and all
// columns of an empty range or an empty pyramid, are (0, 0).
std::vector<std::pair<float, float>> columns(std::span<const PeakLevel> levels, uint64_t from,
                                             uint64_t to, size_t n);

}  // namespace peaks

}  // namespace korvanta::audio
