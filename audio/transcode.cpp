/*
 * Prepares a frame range for the encoders and picks the one that a profile asks for. A range
 * reader hands out the source's samples one read at a time and counts what is still owed, and one
 * quantizing rule turns floats into integers for all the converters. The dispatcher at the end
 * optionally puts a gain in front of the source and passes it on with the range.
 */
#include "audio/transcode.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/id3.hpp"
#include "audio/transcode_internal.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio {

// The inner source appends to `out`, so scaling starts at the old size; samples from earlier reads
// would otherwise get the gain twice.
Result<bool> GainSource::read(std::vector<float>& out) {
  const size_t before = out.size();
  const bool more = KORVANTA_TRY(inner_.read(out));
  for (size_t i = before; i < out.size(); ++i) out[i] *= gain_;
  return more;
}

namespace transcode {

// --- reading an exact range -----------------------------------------------------------------------

RangeReader::RangeReader(Source& source, uint64_t frames)
    : source_(source),
      channels_(std::max(source.channels(), 1u)),
      remaining_(sat_mul(frames, channels_)) {
  buf_.reserve(kReadSamples);
}

// The view points into the buffer that the next call clears. The count drops only by what is
// handed out, so an early end leaves the shortfall in it.
Result<std::span<const float>> RangeReader::next() {
  if (remaining_ == 0) return std::span<const float>();
  buf_.clear();
  const bool more = KORVANTA_TRY(source_.read(buf_));
  if (!more) return std::span<const float>();
  // Whole frames only, and never past the range.
  const size_t whole = buf_.size() - buf_.size() % channels_;
  // The minimum is taken in 64 bits, before narrowing. With 20 samples wanted and 2304 read, 20
  // are passed on.
  const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, whole));
  remaining_ -= take;
  return std::span<const float>(buf_).first(take);
}

Result<void> RangeReader::check_complete() const {
  if (missing_frames() > 0)
    return Error::format("the recording ended {} samples early", missing_frames());
  return ok();
}

// --- sample converters ------------------------------------------------------------------------------

namespace {

// The rule of the converters with the scale and bounds of one bit depth worked out once.
struct Quantizer {
  explicit Quantizer(unsigned bits)
      : scale(std::ldexp(1.0, static_cast<int>(bits) - 1)),
        hi(static_cast<int32_t>(scale - 1)),
        lo(static_cast<int32_t>(-scale)) {}

  // At 16 bits, 1.5 steps become 2 and -1.5 steps become -2, while an input of 1.0 scales to 32768
  // and is clamped to 32767.
  int32_t operator()(float x) const {
    const double v = static_cast<double>(x) * scale;
    // Exact in double: x * 2^(bits-1) has at most 24 significant bits, so adding 0.5 never rounds.
    const double away = v < 0 ? v - 0.5 : v + 0.5;
    return std::clamp(sat_cast<int32_t>(away), lo, hi);  // sat_cast truncates; NaN gives 0
  }

  // Must stay declared ahead of the bounds: members are initialised in declaration order, and both
  // bounds are computed from it.
  double scale;
  int32_t hi, lo;
};

}  // namespace

int32_t quantize(float x, unsigned bits) { return Quantizer(bits)(x); }

void to_pcm16(std::span<const float> in, std::vector<uint8_t>& out) {
  const Quantizer q16(16);
  const size_t base = out.size();
  out.resize(base + in.size() * 2);
  uint8_t* p = out.data() + base;
  for (float x : in) {
    // The unsigned cast keeps the two's complement bits, so -2 becomes FFFE and is stored as FE
    // FF.
    const auto q = static_cast<uint16_t>(q16(x));
    *p++ = static_cast<uint8_t>(q & 0xFF);
    *p++ = static_cast<uint8_t>(q >> 8);
  }
}

void to_int_samples(std::span<const float> in, unsigned bits, std::vector<int32_t>& out) {
  const Quantizer q(bits);
  const size_t base = out.size();
  out.resize(base + in.size());
  for (size_t i = 0; i < in.size(); ++i) out[base + i] = q(in[i]);
}

void quantize_roundtrip(std::span<const float> in, unsigned bits, std::vector<float>& out) {
  const Quantizer q(bits);
  // The scale is a power of two, so the division adds no rounding of its own.
  const auto scale = static_cast<float>(q.scale);
  out.reserve(out.size() + in.size());
  for (float x : in) out.push_back(static_cast<float>(q(x)) / scale);
}

std::vector<float> first_two_channels(std::span<const float> in, unsigned channels) {
  std::vector<float> out;
  // Mono gives an empty result, so a caller has to handle it separately.
  if (channels < 2) return out;
  const size_t frames = in.size() / channels;
  out.reserve(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    out.push_back(in[f * channels]);
    out.push_back(in[f * channels + 1]);
  }
  return out;
}

Result<void> encode_track(const core::Profile& profile, Source& source, uint64_t start,
                          uint64_t end, bool source_is_pcm, uint32_t pcm_bits, double gain_db,
                          const ExportTrack& track, core::ByteWriter& out) {
  // Declared at function scope because `src` may point into it until the encoder returns.
  std::optional<GainSource> gained;
  Source* src = &source;
  if (std::abs(gain_db) > 1e-6) {
    // Decibels become an amplitude factor: -20 dB gives 0.1.
    gained.emplace(source, static_cast<float>(std::pow(10.0, gain_db / 20.0)));
    src = &*gained;
  }
  using Kind = core::Profile::Kind;
  switch (profile.kind) {
    case Kind::Original:
      return Error("Original is copied, not encoded");
    case Kind::Flac:
      return encode_flac(*src, start, end, source_is_pcm, pcm_bits, track, out);
    case Kind::Wav16:
      return encode_wav16(*src, start, end, out);
    case Kind::Mp3Vbr:
    case Kind::Mp3Cbr: {
      // Encoding finishes before the tag is written, so a failed encode leaves nothing in the
      // output.
      const std::vector<uint8_t> mp3 = KORVANTA_TRY(encode_mp3(profile, *src, start, end));
      KORVANTA_TRY(out.write(export_::id3_tag(track)));
      return out.write(mp3);
    }
  }
  return Error("unknown export format");
}

}  // namespace transcode

}  // namespace korvanta::audio
