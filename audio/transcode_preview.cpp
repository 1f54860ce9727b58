// A/B previews: an excerpt of a recording as it sounds after export in a format. MP3 is encoded
// with LAME and decoded back by FFmpeg from memory; unlike every other decode in the engine this
// one has gapless handling on, so that the LAME tag's delay and padding are dropped and the
// result lines up with the source sample for sample. The lossless formats only quantise.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "audio/ffmpeg_util.hpp"
#include "audio/transcode.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio::transcode {

namespace {

// Bytes of each read of the encoded preview from memory; the same size as the file reads of
// source.cpp, which FFmpeg's demuxer works well with.
constexpr int kIoBuffer = 64 * 1024;

// The encoded bytes as FFmpeg's input.
struct Memory {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int memory_read(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const size_t n = std::min(static_cast<size_t>(std::max(size, 0)), m->bytes.size() - m->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

int64_t memory_seek(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  whence &= ~AVSEEK_FORCE;
  const auto size = static_cast<int64_t>(m->bytes.size());
  if (whence == AVSEEK_SIZE) return size;
  const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m->pos)
                       : whence == SEEK_END ? size
                                            : 0;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size)
    return AVERROR(EINVAL);
  m->pos = static_cast<size_t>(target);
  return target;
}

// Everything FFmpeg allocates for one decode, released in the right order.
struct MemoryDecode {
  Memory memory;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  ~MemoryDecode() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

// Appends a decoded frame as interleaved floats. The MP3 decoder is asked for packed floats and
// gives packed or planar floats.
Result<void> append_floats(const AVFrame* f, std::vector<float>& out) {
  const auto channels = static_cast<size_t>(std::max(f->ch_layout.nb_channels, 0));
  const auto n = static_cast<size_t>(std::max(f->nb_samples, 0));
  const auto format = static_cast<AVSampleFormat>(f->format);
  if (format == AV_SAMPLE_FMT_FLT) {
    const auto* p = reinterpret_cast<const float*>(f->extended_data[0]);
    out.insert(out.end(), p, p + n * channels);
  } else if (format == AV_SAMPLE_FMT_FLTP) {
    const size_t base = out.size();
    out.resize(base + n * channels);
    for (size_t c = 0; c < channels; ++c) {
      const auto* p = reinterpret_cast<const float*>(f->extended_data[c]);
      for (size_t i = 0; i < n; ++i) out[base + i * channels + c] = p[i];
    }
  } else {
    const char* name = av_get_sample_fmt_name(format);
    return Error::format("unexpected sample format {}", name ? name : "unknown");
  }
  return ok();
}

// Receives every frame the decoder has ready.
Result<void> drain(MemoryDecode& d, std::vector<float>& out) {
  for (;;) {
    const int err = avcodec_receive_frame(d.codec, d.frame);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return ok();
    if (err < 0) return Error(ffmpeg::error_text(err));
    const Result<void> appended = append_floats(d.frame, out);
    av_frame_unref(d.frame);
    KORVANTA_TRY(appended);
  }
}

// Decodes an MP3 stream held in memory, with the delay and padding its LAME tag states dropped.
Result<std::vector<float>> decode_mp3(std::span<const uint8_t> bytes) {
  ffmpeg::quiet();

  MemoryDecode d;
  d.memory.bytes = bytes;
  auto* buf = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buf) return Error("out of memory");
  d.io = avio_alloc_context(buf, kIoBuffer, 0, &d.memory, memory_read, nullptr, memory_seek);
  if (!d.io) {
    av_free(buf);
    return Error("out of memory");
  }
  d.format = avformat_alloc_context();
  if (!d.format) return Error("out of memory");
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // No hint: the stream is probed from its bytes.
  if (int err = avformat_open_input(&d.format, "", nullptr, nullptr); err < 0) {
    return Error(ffmpeg::error_text(err));
  }
  if (int err = avformat_find_stream_info(d.format, nullptr); err < 0)
    return Error(ffmpeg::error_text(err));
  const int track = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return Error("no track");
  const AVCodecParameters* par = d.format->streams[track]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return Error::format("no decoder for {}", avcodec_get_name(par->codec_id));
  d.codec = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.codec || !d.packet || !d.frame) return Error("out of memory");
  if (int err = avcodec_parameters_to_context(d.codec, par); err < 0)
    return Error(ffmpeg::error_text(err));
  // Gapless handling stays on (no AV_CODEC_FLAG2_SKIP_MANUAL): the decoder drops the samples
  // that the demuxer marks from the LAME tag.
  d.codec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
  d.codec->thread_count = 1;
  if (int err = avcodec_open2(d.codec, codec, nullptr); err < 0)
    return Error(ffmpeg::error_text(err));

  std::vector<float> out;
  for (;;) {
    const int got = av_read_frame(d.format, d.packet);
    if (got == AVERROR_EOF) break;
    if (got < 0) return Error(ffmpeg::error_text(got));
    if (d.packet->stream_index != track) {
      av_packet_unref(d.packet);
      continue;
    }
    const int sent = avcodec_send_packet(d.codec, d.packet);
    av_packet_unref(d.packet);
    if (sent < 0) return Error(ffmpeg::error_text(sent));
    KORVANTA_TRY(drain(d, out));
  }
  if (int err = avcodec_send_packet(d.codec, nullptr); err < 0)
    return Error(ffmpeg::error_text(err));
  KORVANTA_TRY(drain(d, out));
  return out;
}

// The bit depth a lossless export of the source would have.
unsigned lossless_bits(const core::Profile& profile, bool source_is_pcm, uint32_t pcm_bits) {
  using Kind = core::Profile::Kind;
  if (profile.kind == Kind::Wav16) return 16;
  if (profile.kind == Kind::Flac) return source_is_pcm && pcm_bits > 16 ? 24 : 16;
  return 24;
}

}  // namespace

Result<void> line_up(std::vector<float>& samples, uint64_t n, unsigned channels) {
  const uint64_t got = samples.size();
  const uint64_t off = got > n ? got - n : n - got;
  if (off > 2 * uint64_t{channels}) {
    return Error("the encoded preview doesn't line up with the source (resampled?)");
  }
  samples.resize(static_cast<size_t>(n), 0.0f);
  return ok();
}

Result<std::vector<float>> ab_preview(const core::Profile& profile, Source& source, uint64_t start,
                                      uint64_t end, bool source_is_pcm, uint32_t pcm_bits) {
  const unsigned channels = std::max(source.channels(), 1u);
  const uint64_t frames = sat_sub(end, start);
  using Kind = core::Profile::Kind;
  if (profile.kind == Kind::Mp3Vbr || profile.kind == Kind::Mp3Cbr) {
    if (channels > 2) return Error("A/B needs a mono or stereo source");
    const std::vector<uint8_t> mp3 = KORVANTA_TRY(encode_mp3(profile, source, start, end));
    std::vector<float> samples = KORVANTA_TRY(decode_mp3(mp3));
    KORVANTA_TRY(line_up(samples, sat_mul(frames, channels), channels));
    return samples;
  }

  const unsigned bits = lossless_bits(profile, source_is_pcm, pcm_bits);
  KORVANTA_TRY(source.seek(start));
  RangeReader reader(source, frames);
  std::vector<float> out;
  for (;;) {
    const auto samples = KORVANTA_TRY(reader.next());
    if (samples.empty()) break;
    quantize_roundtrip(samples, bits, out);
  }
  KORVANTA_TRY(reader.check_complete());
  return out;
}

}  // namespace korvanta::audio::transcode
