// Silence detection, split suggestion and snapping over a recording's level envelope.
//
// The envelope holds one level in dBFS per block of `block` frames (see `Loudness`); `rate` is the
// recording's sample rate in frames per second. A block is silent when its level is strictly below
// the threshold (a level equal to it, or NaN, is not). A silent run is a maximal stretch [t, u) of
// silent blocks at least max(1, ceil(min_silence_secs x rate / block)) blocks long. Every quantity
// derived from the 32-bit parameters is computed in 64-bit floats and converted to frames with
// saturation (NaN and negatives give 0).
//
// A block of 0 comes only from a damaged cache: then nothing is found and nothing moves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/edit.hpp"

namespace korvanta::core::detect {

// The silences of the recording, sorted, all cut (keep false). A silence leaves floor(0.25 x rate)
// frames of its run to the tracks on either side, except at the very start (a run from block 0
// starts at frame 0) and at the end (a run to the last block ends at kToEnd); a run too short for
// both paddings gives no silence.
std::vector<Silence> find_silences(std::span<const float> levels, uint64_t block, uint32_t rate,
                                   const DetectParams& params);

// Suggested splits, sorted, one in the middle of each inner silent run (runs at the start and at
// the end are passed over). A run closer than min_track_secs to the last suggestion replaces it
// only when the run is strictly longer. Each split carries its silence's length in seconds.
// A rate of 0 suggests nothing: no silence length can be given without it.
std::vector<Split> suggest_splits(std::span<const float> levels, uint64_t block, uint32_t rate,
                                  const DetectParams& params);

// The middle of the quietest block within `window_secs` of `position` (frames), or `position`
// unchanged when no block there is strictly quieter than the position's own block. Ties go to the
// block nearer the position's block, then to the lower one. A position past the envelope's end
// searches around the last block. NaN levels are never chosen.
uint64_t snap_to_quietest(std::span<const float> levels, uint64_t block, uint32_t rate,
                          uint64_t position, double window_secs);

}  // namespace korvanta::core::detect
