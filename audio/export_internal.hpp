// The cut of an MP3 byte copy, which the export plans for each track and the tests check on its
// own; not part of the export's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/mp3index.hpp"
#include "core/error.hpp"

namespace korvanta::audio::export_ {

// How a run of MPEG frames is cut out for the frames [start, end) of the decoded stream.
struct Mp3Cut {
  size_t first = 0;        // first source frame copied
  size_t last = 0;         // the frame after the last one copied
  bool reservoir = false;  // a silent frame holding the bit reservoir goes in front
  uint64_t delay = 0;      // samples a LAME-aware decoder drops in front, besides its own 529
  uint64_t padding = 0;    // samples it drops at the end (at most 4095)
  uint64_t total = 0;      // samples the copy decodes to
  friend bool operator==(const Mp3Cut&, const Mp3Cut&) = default;
};

// The cut of [start, end) from an index; "empty track" when it starts at or past the last frame
// or is empty.
Result<Mp3Cut> plan_mp3_cut(const Mp3Index& index, uint64_t start, uint64_t end);

}  // namespace korvanta::audio::export_
