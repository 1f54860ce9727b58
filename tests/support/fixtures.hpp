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
#include <vector>

namespace korvanta::testing {

// The path of a generated fixture. Throws when the generator fails or the file does not exist.
std::filesystem::path fixture(std::string_view name);

// The root of the source tree, for tests that read files kept in the repository. (Compiled here
// alone, so that the tests' own objects hold no path of the checkout and a compiler cache serves
// them to every checkout.)
std::filesystem::path source_dir();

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

// The 44-byte header of a PCM WAV file whose data chunk holds `data_bytes` bytes of
// little-endian samples. (Inline: the byte writer uses it too.)
inline std::vector<uint8_t> pcm_wav_header(unsigned channels, uint32_t rate, unsigned bits,
                                           uint32_t data_bytes) {
  std::vector<uint8_t> b;
  auto text = [&](const char* s) {
    while (*s) b.push_back(static_cast<uint8_t>(*s++));
  };
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  text("RIFF");
  le(36 + uint64_t{data_bytes}, 4);
  text("WAVEfmt ");
  le(16, 4);
  le(1, 2);  // PCM
  le(channels, 2);
  le(rate, 4);
  le(uint64_t{rate} * channels * bits / 8, 4);
  le(channels * bits / 8, 2);
  le(bits, 2);
  text("data");
  le(data_bytes, 4);
  return b;
}

}  // namespace korvanta::testing
