// The 16-bit PCM WAV encoder: a 44-byte header and the range's samples converted one source
// read at a time, written as they are read.
#include <algorithm>

#include "audio/transcode.hpp"
#include "audio/transcode_internal.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio::transcode {

Result<void> write_wav16_header(core::ByteWriter& out, unsigned channels, uint32_t sample_rate,
                                uint64_t data_bytes) {
  // The RIFF size field holds data_bytes + 36, so the largest value accepted is 4294967259, which
  // fills the 32-bit field exactly.
  if (data_bytes > UINT32_MAX - 36) return Error("audio is larger than 4 GB, which WAV can't hold");
  std::vector<uint8_t> h;
  h.reserve(44);
  put_text(h, "RIFF");
  put_le(h, data_bytes + 36, 4);
  put_text(h, "WAVEfmt ");
  put_le(h, 16, 4);
  put_le(h, 1, 2);  // PCM
  put_le(h, channels, 2);
  put_le(h, sample_rate, 4);
  // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400. Widening first keeps the
  // product from wrapping in 32 bits.
  put_le(h, uint64_t{sample_rate} * channels * 2, 4);
  put_le(h, channels * 2, 2);
  put_le(h, 16, 2);
  put_text(h, "data");
  put_le(h, data_bytes, 4);
  return out.write(h);
}

// The callback gets the frames of the run just written, not a running total, and only after the
// write has succeeded. An empty run ends the loop, and check_complete then decides the result.
Result<void> write_pcm16(Source& source, uint64_t start, uint64_t frames, core::ByteWriter& out,
                         const std::function<void(uint64_t)>& written) {
  const unsigned channels = std::max(source.channels(), 1u);
  KORVANTA_TRY(source.seek(start));
  RangeReader reader(source, frames);
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * kReadSamples);
  for (;;) {
    const auto samples = KORVANTA_TRY(reader.next());
    if (samples.empty()) break;
    bytes.clear();
    to_pcm16(samples, bytes);
    KORVANTA_TRY_CTX(out.write(bytes), "writing WAV");
    if (written) written(samples.size() / channels);
  }
  return reader.check_complete();
}

// The header states its sizes before any sample is read, so they come from the range alone. An end
// before start counts as 0 frames, and a saturated byte count is refused by the header's size
// limit.
Result<void> encode_wav16(Source& src, uint64_t start, uint64_t end, core::ByteWriter& out) {
  const unsigned channels = std::max(src.channels(), 1u);
  const uint64_t frames = sat_sub(end, start);
  KORVANTA_TRY(write_wav16_header(out, channels, src.sample_rate(), sat_mul(frames, 2 * channels)));
  return write_pcm16(src, start, frames, out);
}

}  // namespace korvanta::audio::transcode
