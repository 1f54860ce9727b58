// Media fixtures for tests: real files made at test time by tests/fixtures/generate (sox, lame,
// ffmpeg, flac and our own byte writer) into the build tree, never committed.
//
// `fixture("cbr_44k_stereo.mp3")` answers the path of a generated file; the first call in a
// process runs the generator, which returns at once when the files are already up to date (ctest
// also runs it once before the tests as the setup test "fixtures_generate"). The list of files
// and what each holds is in tests/fixtures/generate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvanta::testing {

// The path of a generated fixture. Throws when the generator fails or the file does not exist.
std::filesystem::path fixture(std::string_view name);

// The counter fixtures ("counter16.wav", "counter16.flac", "counter24.wav") encode each frame's
// own index in its samples: channel 0 holds the index modulo 2^bits, channel 1 the index divided
// by 2^bits, both offset by -2^(bits - 1) into signed sample values. They survive any lossless
// path and tell at once which source frame a decoded frame came from. "counter16_mono.wav" has
// channel 0 alone, "counter16_6ch.wav" four more channels of constants (c x 2^12 in channel c),
// "counter16_8k.wav" and "counter16_48k.wav" run at 8 and 48 kHz.
// (Inline: the byte writer that makes these files uses it too.)
inline int32_t counter_sample(uint64_t frame, unsigned channel, unsigned bits) {
  const uint64_t range = uint64_t{1} << bits;
  const uint64_t part = channel == 0 ? frame % range : (frame >> bits) % range;
  return static_cast<int32_t>(static_cast<int64_t>(part) - static_cast<int64_t>(range / 2));
}

// The frame index that the two decoded samples of a counter frame stand for (samples as floats
// in [-1, 1], scaled back to integers of `bits` bits and rounded).
uint64_t counter_frame(float channel0, float channel1, unsigned bits);

}  // namespace korvanta::testing
