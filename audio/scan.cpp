#include "audio/scan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "audio/cache.hpp"
#include "audio/peaks.hpp"
#include "audio/source.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::audio::scan {

namespace {

// Float samples a decoder read delivers at most here: 8192 (4096 stereo frames, about 0.1 s at
// 44.1 kHz) keeps the peak and level builders busy for long runs while the buffer (32 KiB)
// stays in the processor's cache.
constexpr size_t kReadSamples = 8192;

bool is_mp3_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower((*ext)[0]) == 'm' && lower((*ext)[1]) == 'p' && lower((*ext)[2]) == '3';
}

// The codec label and bit rate of a file decoded without an MP3 index.
std::pair<std::string, Bitrate> describe(const TrackParams& track, unsigned channels, uint32_t rate,
                                         uint64_t decoded, uint64_t packet_bytes) {
  if (track.bits_per_sample) {
    const uint32_t b = *track.bits_per_sample;
    const uint64_t kbps = uint64_t{channels} * rate * b / 1000;
    return {fmt::format("PCM {}-bit", b),
            Bitrate::pcm(b, static_cast<uint32_t>(std::min<uint64_t>(kbps, UINT32_MAX)))};
  }
  std::string label = track.codec.empty() ? "Unknown codec" : track.codec;
  const double seconds = static_cast<double>(decoded) / static_cast<double>(rate);
  if (!(seconds > 0)) return {std::move(label), Bitrate::unknown()};
  const uint32_t kbps =
      sat_u32(std::round(static_cast<double>(packet_bytes) * 8.0 / 1000.0 / seconds));
  return {std::move(label), kbps >= 1 ? Bitrate::estimated(kbps) : Bitrate::unknown()};
}

}  // namespace

Result<Scan> scan_file(const std::filesystem::path& path, const ProgressFn& progress) {
  auto report = [&](float f) {
    if (progress) progress(f);
  };
  const uint64_t bytes = KORVANTA_TRY(CacheKey::of(path)).size;

  // An MP3 file is decoded through its index: FFmpeg's own reader resynchronises differently and
  // would shift the frames against the positions the player and the byte copies use.
  std::shared_ptr<Mp3Index> index;
  if (is_mp3_path(path)) index = std::make_shared<Mp3Index>(KORVANTA_TRY(Mp3Index::build(path)));
  report(0.02f);

  std::unique_ptr<Source> mp3;
  std::optional<TrackDecoder> decoder;
  unsigned channels;
  uint32_t rate;
  uint64_t total;
  if (index) {
    mp3 = KORVANTA_TRY(source::open(path, index));
    channels = mp3->channels();
    rate = mp3->sample_rate();
    total = sat_mul(index->offsets.size(), index->samples_per_frame);
  } else {
    decoder.emplace(KORVANTA_TRY(TrackDecoder::open(path)));
    const TrackParams& t = decoder->track();
    channels = t.channels.value_or(1);
    rate = t.sample_rate;
    total = t.frames.value_or(0);
  }
  if (rate == 0) return Error("unknown sample rate");
  channels = std::clamp(channels, 1u, unsigned{std::numeric_limits<uint16_t>::max()});

  PeakBuilder builder(channels, std::max<uint32_t>(1, rate / 20));
  std::vector<float> samples;
  samples.reserve(kReadSamples);
  uint64_t decoded = 0;
  float last = 0.0f;
  for (;;) {
    samples.clear();
    auto more = mp3 ? mp3->read(samples) : decoder->read(samples);
    if (!more) {
      // What was decoded before a damaged stretch is still a recording.
      if (decoded > 0) break;
      return std::move(more).error();
    }
    if (!*more) break;
    builder.push(samples);
    decoded += samples.size() / channels;
    if (total != 0) {
      const float f =
          std::min(static_cast<float>(decoded) / static_cast<float>(total), 1.0f) * 0.98f + 0.02f;
      if (f - last >= 0.01f) {
        report(f);
        last = f;
      }
    }
  }

  Scan result;
  std::tie(result.peaks, result.loudness) = std::move(builder).finish();
  if (index) {
    result.info.codec = "MP3";
    result.info.bitrate = index->min_kbps == index->max_kbps
                              ? Bitrate::cbr(index->avg_kbps)
                              : Bitrate::vbr(index->min_kbps, index->avg_kbps, index->max_kbps);
    mp3.reset();  // the source's share of the index
    result.mp3 = index.use_count() == 1 ? std::move(*index) : *index;
  } else {
    std::tie(result.info.codec, result.info.bitrate) =
        describe(decoder->track(), channels, rate, decoded, decoder->packet_bytes());
  }
  result.info.sample_rate = rate;
  result.info.channels = static_cast<uint16_t>(channels);
  result.info.frames = decoded;
  result.info.bytes = bytes;
  return result;
}

}  // namespace korvanta::audio::scan
