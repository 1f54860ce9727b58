// Whole-file WAV writers: the cleaned render of "Apply cuts" (`render_kept`) and the conversion
// of a download (`decode_to_wav`). Both write a "wav.part" file beside the output, force it to
// disk and rename it into place; they differ in what a failure leaves behind: a failed render
// removes its temporary file (a copy that cannot take its name is of no use), a failed
// conversion keeps it. The
// render never replaces a file: its name was chosen free when the job started, and a file that
// took it meanwhile (a recording renamed to it) belongs to someone else.
#include <algorithm>
#include <functional>
#include <memory>

#include "audio/transcode.hpp"
#include "audio/wav.hpp"
#include "core/file.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::audio::transcode {

namespace {

// Writes `out` through "NAME.wav.part", forced to disk; `keep` says what a failure leaves and
// `existing` what becomes of a file already at `out`.
Result<void> write_wav_file(const std::filesystem::path& out, core::KeepTemp keep,
                            const std::function<Result<void>(core::BufferedWriter&)>& write,
                            core::Existing existing = core::Existing::replace) {
  const std::filesystem::path tmp = with_extension(out, "wav.part");
  return core::replace_file(
      out, tmp, write, core::Durability::synced, keep,
      {fmt::format("creating {}", tmp.string()), "", fmt::format("renaming to {}", out.string())},
      existing);
}

// Reports done / total when a total is known, never above 1.
void report(const ProgressFn& progress, uint64_t done, uint64_t total) {
  if (!progress || total == 0) return;
  progress(
      static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total))));
}

// The kept ranges of a PCM or float WAV file, byte for byte. Ranges are cut at the end of the
// data chunk and the sizes in the header are those of the bytes actually copied, so a range
// reaching past the recording never leaves a header that promises more than the file holds.
Result<void> copy_kept(core::File& file, const export_::WavLayout& wav,
                       std::span<const core::SampleRange> kept, core::BufferedWriter& w,
                       const ProgressFn& progress) {
  const uint64_t total = wav.data_len / wav.block_align;
  auto within = [&](const core::SampleRange& r) {
    const uint64_t a = std::min(r.start, total);
    return std::pair{a, std::max(a, std::min(r.end, total))};
  };
  uint64_t frames = 0;
  for (const core::SampleRange& r : kept) {
    const auto [a, b] = within(r);
    frames += b - a;
  }
  if (frames == 0) return Error("nothing to keep");
  const uint64_t bytes = sat_mul(frames, wav.block_align);
  if (export_::wav_riff_size(wav.fmt.size(), bytes) > UINT32_MAX) {
    return Error("the result is larger than 4 GB, which WAV can't hold");
  }
  KORVANTA_TRY(w.write(export_::wav_header(wav.fmt, bytes)));
  uint64_t done = 0;
  for (const core::SampleRange& r : kept) {
    const auto [a, b] = within(r);
    if (b == a) continue;
    KORVANTA_TRY(export_::copy_bytes(file, wav.data_offset + a * wav.block_align,
                                     (b - a) * wav.block_align, w));
    done += b - a;
    report(progress, done, frames);
  }
  if (bytes & 1) KORVANTA_TRY(w.write(std::array<uint8_t, 1>{0}));
  return ok();
}

// The kept ranges decoded and written as 16-bit PCM.
Result<void> decode_kept(const std::filesystem::path& path, const Scan& scan,
                         std::span<const core::SampleRange> kept, uint64_t frames,
                         core::BufferedWriter& w, const ProgressFn& progress) {
  std::shared_ptr<const Mp3Index> index;
  if (scan.mp3) index = std::make_shared<const Mp3Index>(*scan.mp3);
  const std::unique_ptr<Source> src = KORVANTA_TRY(source::open(path, std::move(index)));
  const unsigned channels = std::max(src->channels(), 1u);
  KORVANTA_TRY(write_wav16_header(w, channels, src->sample_rate(), sat_mul(frames, 2 * channels)));
  uint64_t done = 0;
  for (const core::SampleRange& r : kept) {
    if (r.end <= r.start) continue;
    KORVANTA_TRY(write_pcm16(*src, r.start, r.end - r.start, w, [&](uint64_t n) {
      done += n;
      report(progress, done, frames);
    }));
  }
  return ok();
}

}  // namespace

Result<void> render_kept(const std::filesystem::path& source, const Scan& scan,
                         std::span<const core::SampleRange> kept, const std::filesystem::path& out,
                         const ProgressFn& progress) {
  uint64_t frames = 0;
  for (const core::SampleRange& r : kept) frames = sat_add(frames, sat_sub(r.end, r.start));
  if (frames == 0) return Error("nothing to keep");

  return write_wav_file(
      out, core::KeepTemp::never,
      [&](core::BufferedWriter& w) -> Result<void> {
        core::File src = KORVANTA_TRY(core::File::open(source));
        // Only plain samples can be cut as bytes; an MP3 that happens to sit in a RIFF file, or
        // ADPCM, is decoded.
        auto wav = export_::read_wav_layout(src);
        if (wav && !scan.mp3 && export_::sample_per_code(wav->fmt))
          return copy_kept(src, *wav, kept, w, progress);
        return decode_kept(source, scan, kept, frames, w, progress);
      },
      core::Existing::refuse);
}

Result<void> decode_to_wav(const std::filesystem::path& source, const std::filesystem::path& out,
                           const ProgressFn& progress) {
  FileSource src = KORVANTA_TRY(FileSource::open(source));
  TrackDecoder& decoder = src.decoder();
  const uint64_t total = decoder.track().frames.value_or(0);
  const unsigned channels = src.channels();

  return write_wav_file(out, core::KeepTemp::always, [&](core::BufferedWriter& w) -> Result<void> {
    // The length is known only at the end; the header is written again then.
    KORVANTA_TRY(write_wav16_header(w, channels, src.sample_rate(), 0));
    std::vector<float> samples;
    samples.reserve(kReadSamples);
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * kReadSamples);
    uint64_t frames = 0;
    for (;;) {
      samples.clear();
      if (!KORVANTA_TRY(decoder.read(samples))) break;
      bytes.clear();
      to_pcm16(samples, bytes);
      KORVANTA_TRY_CTX(w.write(bytes), "writing WAV");
      frames += samples.size() / channels;
      report(progress, frames, total);
    }
    KORVANTA_TRY(w.flush());
    KORVANTA_TRY(w.file().seek(0));
    return write_wav16_header(w, channels, src.sample_rate(), sat_mul(frames, 2 * channels));
  });
}

}  // namespace korvanta::audio::transcode
