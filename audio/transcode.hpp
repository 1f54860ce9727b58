// Re-encoding one frame range of a decoding `Source` into a complete output file: FLAC with a
// Vorbis comment block (libFLAC), 16-bit PCM WAV, or MP3 through LAME behind an ID3v2.3 tag.
//
// The whole-file operations beside the track export build on the same pieces: `render_kept`
// (the audio of "Apply cuts": the kept ranges of a recording back to back in one WAV file),
// `ab_preview` (an excerpt as it sounds after export in a format, for A/B listening) and
// `decode_to_wav` (a downloaded file decoded into a 16-bit WAV file). They live in
// transcode_render.cpp and transcode_preview.cpp; the three encoders in transcode_flac.cpp,
// transcode_mp3.cpp and transcode_wav16.cpp, and transcode.cpp holds what they share.
//
// Frames are source frames (one sample per channel); samples are interleaved 32-bit floats in
// [-1, 1]. Everything runs on the caller's thread; nothing is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "audio/source.hpp"
#include "core/edit.hpp"
#include "core/error.hpp"
#include "core/export_settings.hpp"
#include "core/file.hpp"

namespace korvanta::audio {

// A source whose samples are those of another source times a linear gain (no clipping here).
// Borrows the wrapped source, which must outlive it.
class GainSource final : public Source {
 public:
  GainSource(Source& inner, float gain) : inner_(inner), gain_(gain) {}

  unsigned channels() const override { return inner_.channels(); }
  uint32_t sample_rate() const override { return inner_.sample_rate(); }
  Result<void> seek(uint64_t frame) override { return inner_.seek(frame); }
  Result<bool> read(std::vector<float>& out) override;

  float gain() const { return gain_; }

 private:
  Source& inner_;
  float gain_;
};

namespace transcode {

// Float samples per source read: the buffer is cleared and refilled by one read each time. 8192
// samples (32 KiB) stay in the processor's cache while the encoders convert them.
inline constexpr size_t kReadSamples = 8192;

// Reads exactly `frames` frames from the source's current position, one source read at a time.
class RangeReader {
 public:
  RangeReader(Source& source, uint64_t frames);

  // The next samples (whole frames, never more than are still wanted; the view lives until the
  // next call), or an empty view once every frame was delivered or the source ended. A read
  // failure is returned as it is.
  Result<std::span<const float>> next();
  // Frames still wanted after the source ended early; 0 when the range was complete.
  uint64_t missing_frames() const { return remaining_ / channels_; }
  // After the last samples: "the recording ended {} samples early" with the missing frames, or
  // success when the range was complete.
  Result<void> check_complete() const;

 private:
  Source& source_;
  unsigned channels_;
  uint64_t remaining_;  // samples
  std::vector<float> buf_;
};

// Writes one track in a re-encoded profile: FLAC, Wav16, Mp3Vbr or Mp3Cbr (Original fails with
// "Original is copied, not encoded"). `start` and `end` are source frames; `source_is_pcm` and
// `pcm_bits` come from the scan's Pcm bit rate and choose FLAC's bit depth (24 above 16 bits);
// `gain_db` is applied through a `GainSource` unless it is within 1e-6 of 0; the track gives the
// tag texts. The FLAC and MP3 outputs are built in memory and written at the end; WAV is written
// as it is read.
Result<void> encode_track(const core::Profile& profile, Source& source, uint64_t start,
                          uint64_t end, bool source_is_pcm, uint32_t pcm_bits, double gain_db,
                          const ExportTrack& track, core::ByteWriter& out);

// A complete MP3 stream of the frames [start, end) without an ID3 tag: the final LAME tag frame
// stands where LAME put its placeholder. The profile must be Mp3Vbr or Mp3Cbr. More than two
// channels are encoded as their first two.
Result<std::vector<uint8_t>> encode_mp3(const core::Profile& profile, Source& source,
                                        uint64_t start, uint64_t end);

// The frames [start, start + frames) of the source as 16-bit samples (after seeking to `start`),
// converted and written one source read at a time; `written` receives the frames of each write.
// Errors: the source's own, "writing WAV" over a failed write, "the recording ended {} samples
// early".
Result<void> write_pcm16(Source& source, uint64_t start, uint64_t frames, core::ByteWriter& out,
                         const std::function<void(uint64_t)>& written = {});

// The 44-byte header of a 16-bit PCM WAV file. Fails with "audio is larger than 4 GB, which WAV
// can't hold" when data_bytes + 36 does not fit in 32 bits; write errors as they are.
Result<void> write_wav16_header(core::ByteWriter& out, unsigned channels, uint32_t sample_rate,
                                uint64_t data_bytes);

// Sample converters, one rule for all: x becomes round(x * 2^(bits-1)), halves away from zero,
// clamped to [-2^(bits-1), 2^(bits-1) - 1]; NaN becomes 0.
int32_t quantize(float x, unsigned bits);
// Appends each sample as 2 bytes, little-endian.
void to_pcm16(std::span<const float> in, std::vector<uint8_t>& out);
// Appends each sample as a 32-bit integer of `bits` bits (16 or 24), for the FLAC encoder.
void to_int_samples(std::span<const float> in, unsigned bits, std::vector<int32_t>& out);
// Appends each sample quantised to `bits` bits and scaled back to [-1, 1) as a float.
void quantize_roundtrip(std::span<const float> in, unsigned bits, std::vector<float>& out);
// The first and second sample of every whole frame, interleaved; the other channels and a
// partial frame at the end are dropped.
std::vector<float> first_two_channels(std::span<const float> in, unsigned channels);

// --- whole-file operations ---------------------------------------------------------------------

// Writes the kept ranges of a recording back to back into one WAV file at `out`, through the
// temporary file `out` with the extension "wav.part", flushed to disk, renamed into place and
// its folder flushed (core::replace_file).
// A PCM or float WAV source without an MP3 index is copied byte for byte with its own fmt chunk
// (ranges are cut at the end of its data); any other source (an ADPCM WAV included) is decoded
// through `source::open` with the scan's MP3 index and written as 16-bit PCM. `progress` gets
// the kept frames done over all kept frames after each write. Errors: "nothing to keep",
// "creating {tmp}", "the result is larger than 4 GB, which WAV can't hold", "audio is larger
// than 4 GB, which WAV can't hold", "the recording ended {} samples early", "writing WAV", the
// source's and the system's own errors, and "renaming to {out}". Every failure removes the
// temporary file, a failed rename included. A file already at `out` is never replaced: the
// render fails with "renaming to {out}: File exists".
Result<void> render_kept(const std::filesystem::path& source, const Scan& scan,
                         std::span<const core::SampleRange> kept, const std::filesystem::path& out,
                         const ProgressFn& progress);

// The frames [start, end) of a source as they sound after export in `profile`: exactly
// channels x (end - start) interleaved samples at the source's rate, aligned with the source.
// MP3 profiles encode the excerpt with LAME and decode it back in memory with the encoder's
// delay and padding removed; Flac, Wav16 and Original quantise each sample to the bit depth of
// the output (Wav16 16, Flac 24 for PCM above 16 bits and else 16, Original 24). Errors: "A/B
// needs a mono or stereo source" (MP3, more than two channels), "no track", "the encoded preview
// doesn't line up with the source (resampled?)", "the recording ended {} samples early", and the
// source's, LAME's and the decoder's own errors.
Result<std::vector<float>> ab_preview(const core::Profile& profile, Source& source, uint64_t start,
                                      uint64_t end, bool source_is_pcm, uint32_t pcm_bits);

// Brings a decoded MP3 excerpt to the excerpt's `n` samples: a decode within two frames of it
// is cut or padded with zeros; anything further off fails with "the encoded preview doesn't
// line up with the source (resampled?)".
Result<void> line_up(std::vector<float>& samples, uint64_t n, unsigned channels);

// Decodes a whole file (a downloaded M4A) into a 16-bit PCM WAV file at `out`, every decoded
// sample kept (AAC priming included), through the temporary file `out` with the extension
// "wav.part": a provisional header first, rewritten with the real length at the end, then
// flushed to disk, renamed and its folder flushed. `progress` gets min(frames / declared
// frames, 1) after each decoded packet when the container declares a length. Errors: opening
// and decoding errors as they are, "creating {tmp}", "writing WAV", "audio is larger than 4 GB,
// which WAV can't hold", "renaming to {out}". A failure leaves the temporary file where it is.
Result<void> decode_to_wav(const std::filesystem::path& source, const std::filesystem::path& out,
                           const ProgressFn& progress);

}  // namespace transcode

}  // namespace korvanta::audio
