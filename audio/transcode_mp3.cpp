// The MP3 encoder: LAME over the range (at most two channels), the stream in memory with LAME's
// final tag frame in place of its placeholder.
#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "audio/transcode.hpp"
#include "audio/transcode_internal.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio::transcode {

namespace {

// Runs on each return from `encode_mp3`, including the early ones that `KORVANTA_TRY` takes.
struct LameFree {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};

// A LAME setting or initialisation call: 0 is success, anything else its named failure.
Result<void> lame_setup(int code, std::string_view what) {
  // Positive codes pass as well; only negative ones become errors.
  if (code >= 0) return ok();
  if (what.empty()) return Error(lame_setup_error(code));
  return Error::format("{}: {}", what, lame_setup_error(code));
}

}  // namespace

// Kept apart from `lame_encode_error` because the numbers overlap: -1 is "Generic" here and
// "BufferTooSmall" there, and -2 has a name only there.
std::string lame_setup_error(int code) {
  switch (code) {
    case -1:
      return "Generic";
    case -10:
      return "NoMem";
    case -11:
      return "BadBRate";
    case -12:
      return "BadSampleFreq";
    case -13:
      return "InternalError";
    default:
      return fmt::format("Other({})", code);
  }
}

std::string lame_encode_error(int code) {
  switch (code) {
    case -1:
      return "BufferTooSmall";
    case -2:
      return "NoMem";
    case -3:
      return "InvalidState";
    case -4:
      return "PsychoAcoustic";
    default:
      return fmt::format("Other({})", code);
  }
}

// 88200 gives 44100 and 96000 gives 48000. A rate of 0 also gives 44100, as 0 is a multiple of it.
uint32_t mp3_output_rate(uint32_t rate) {
  for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
    if (rate == r) return rate;
  }
  return rate % 44100 == 0 ? 44100 : 48000;
}

// The table must stay ascending, since the first match wins: 100 gives 112, 0 gives 96 and 257
// falls through to 320.
uint32_t mp3_cbr_kbps(uint32_t kbps) {
  for (uint32_t k : {96u, 112u, 128u, 160u, 192u, 224u, 256u}) {
    if (k >= kbps) return k;
  }
  return 320;
}

Result<std::vector<uint8_t>> encode_mp3(const core::Profile& profile, Source& source,
                                        uint64_t start, uint64_t end) {
  using Kind = core::Profile::Kind;
  // Without this check the other kinds would land in the constant bit rate branch below.
  if (profile.kind != Kind::Mp3Vbr && profile.kind != Kind::Mp3Cbr) {
    return Error("not an MP3 format");
  }
  // At least 1, because the sample count is divided by it below.
  const unsigned channels = std::max(source.channels(), 1u);
  const uint32_t rate = source.sample_rate();

  std::unique_ptr<lame_global_flags, LameFree> lame(lame_init());
  if (!lame) return Error("could not start the MP3 encoder");
  lame_global_flags* g = lame.get();
  KORVANTA_TRY(lame_setup(lame_set_num_channels(g, static_cast<int>(std::min(channels, 2u))),
                          "MP3 channels"));
  KORVANTA_TRY(
      lame_setup(lame_set_in_samplerate(g, static_cast<int>(std::min<uint32_t>(rate, INT32_MAX))),
                 "MP3 sample rate"));
  KORVANTA_TRY(lame_setup(lame_set_out_samplerate(g, static_cast<int>(mp3_output_rate(rate))),
                          "MP3 output rate"));
  if (profile.kind == Kind::Mp3Vbr) {
    KORVANTA_TRY(lame_setup(lame_set_VBR(g, vbr_default), ""));
    KORVANTA_TRY(lame_setup(lame_set_VBR_q(g, std::min<int>(profile.quality, 9)), ""));
  } else {
    KORVANTA_TRY(lame_setup(lame_set_VBR(g, vbr_off), ""));
    KORVANTA_TRY(lame_setup(lame_set_brate(g, static_cast<int>(mp3_cbr_kbps(profile.kbps))), ""));
  }
  KORVANTA_TRY(lame_setup(lame_set_quality(g, 2), ""));
  // Makes LAME put a placeholder frame at the start of the stream, which the final tag overwrites
  // at the end.
  KORVANTA_TRY(lame_setup(lame_set_bWriteVbrTag(g, 1), ""));
  // Has to follow the settings above, which it checks and puts into effect, and precede the first
  // encoding call.
  KORVANTA_TRY(lame_setup(lame_init_params(g), "MP3 encoder"));

  KORVANTA_TRY(source.seek(start));
  RangeReader reader(source, sat_sub(end, start));
  std::vector<uint8_t> out;
  // Bytes of `out` that hold encoded data; what lies beyond is spare room for the next call.
  size_t used = 0;
  // Room for LAME's worst case, 1.25 bytes per frame plus 7200, counted in the frames it encodes
  // after resampling: a 1 kHz source becomes 48 times as many frames at 48 kHz.
  const uint64_t out_rate = mp3_output_rate(rate);
  // Growing may move the buffer, so write pointers are taken from `out.data()` after this call.
  // For 1000 frames at 1 kHz, `resampled` is 48000 and `need` is 48000 + 12000 + 7200 = 67200.
  auto room = [&](size_t in_frames) {
    const uint64_t resampled = rate == 0 ? in_frames : (in_frames * out_rate + rate - 1) / rate;
    // When the rate goes down, as from 96000 to 48000, the larger input count is kept.
    const size_t frames = static_cast<size_t>(std::max<uint64_t>(in_frames, resampled));
    const size_t need = frames + (frames + 3) / 4 + 7200;
    if (out.size() - used < need) out.resize(used + need);
    return static_cast<int>(std::min<size_t>(out.size() - used, INT32_MAX));
  };
  std::vector<float> two;
  for (;;) {
    const auto samples = KORVANTA_TRY(reader.next());
    if (samples.empty()) break;
    const size_t frames = samples.size() / channels;
    const int free = room(frames);
    int n;
    if (channels == 1) {
      // With one input channel LAME reads the left buffer alone, so the right one may be null.
      n = lame_encode_buffer_ieee_float(g, samples.data(), nullptr, static_cast<int>(frames),
                                        out.data() + used, free);
    } else if (channels == 2) {
      n = lame_encode_buffer_interleaved_ieee_float(g, samples.data(), static_cast<int>(frames),
                                                    out.data() + used, free);
    } else {
      two = first_two_channels(samples, channels);
      n = lame_encode_buffer_interleaved_ieee_float(g, two.data(), static_cast<int>(two.size() / 2),
                                                    out.data() + used, free);
    }
    // Checked before the addition, as a negative count cast to `size_t` would wrap `used`. Zero is
    // normal: LAME holds samples back until it can complete a frame.
    if (n < 0) return Error::format("MP3 encoding: {}", lame_encode_error(n));
    used += static_cast<size_t>(n);
  }
  KORVANTA_TRY(reader.check_complete());

  // With no input frames this still asks for 7200 bytes, for what LAME has buffered.
  const int free = room(0);
  const int n = lame_encode_flush(g, out.data() + used, free);
  if (n < 0) return Error::format("MP3 flush: {}", lame_encode_error(n));
  used += static_cast<size_t>(n);
  // Cuts off the spare room, so that the size is the stream's length for the check below and for
  // the caller.
  out.resize(used);

  // The final LAME tag (frame count, delay and padding, CRCs) over the placeholder frame that
  // LAME wrote first.
  const size_t want = lame_get_lametag_frame(g, nullptr, 0);
  std::vector<uint8_t> tag(want);
  if (tag.size() >= lame_get_lametag_frame(g, nullptr, 0)) {
    const size_t len = lame_get_lametag_frame(g, tag.data(), tag.size());
    // The tag frame is as long as its placeholder, so nothing after it moves. A length of 0 means
    // LAME has no tag to give, and the stream stays as it is.
    if (len > 0 && len <= out.size()) std::memcpy(out.data(), tag.data(), len);
  }
  return out;
}

}  // namespace korvanta::audio::transcode
