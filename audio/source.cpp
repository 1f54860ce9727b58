#include "audio/source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>

#include "audio/ffmpeg_util.hpp"
#include "audio/wav.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::audio {

namespace {

// Bytes of each read that FFmpeg's demuxer asks of our file: twice FFmpeg's own 32 KiB, so that
// a WAV's plain samples cost half the read calls, for memory that nothing else needs.
constexpr int kIoBuffer = 64 * 1024;

// Adds "opening {path}" unless the error already starts with it (a failed open says it itself).
Error opening(Error e, const std::filesystem::path& path) {
  std::string ctx = fmt::format("opening {}", path.string());
  if (e.chain().front() != ctx) e.context(std::move(ctx));
  return e;
}

// t * mul / div with a 128-bit intermediate product, saturated to the result type.
uint64_t mul_div(uint64_t t, uint64_t mul, uint64_t div) {
  __extension__ using u128 = unsigned __int128;
  const u128 r = static_cast<u128>(t) * mul / div;
  return r > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                  : static_cast<uint64_t>(r);
}

}  // namespace

// Where a TrackDecoder gets its packets. Packets carry the id of their track.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  virtual unsigned track_count() const = 0;
  virtual const AVCodecParameters* params(unsigned track) const = 0;
  virtual TrackParams describe(unsigned track) const = 0;
  // True with a packet in `pkt`, false at the end of the data.
  virtual Result<bool> read_packet(AVPacket* pkt) = 0;
  // Repositions at or before timestamp `ts` of a track.
  virtual Result<void> seek(unsigned track, int64_t ts) = 0;
  // Repositions at byte `pos` of the file.
  virtual Result<void> seek_byte(uint64_t pos) = 0;
  // Frames that every packet stands for when the packets are known frames of a fixed size; a
  // packet the decoder rejects then still takes its place, as silence. 0: no such promise.
  virtual uint64_t frames_per_packet() const { return 0; }
};

namespace {

// --- FFmpeg's demuxer over one of our file handles ---------------------------------------------

struct IoState {
  core::File file;
  uint64_t size = 0;
  uint64_t pos = 0;
};

int io_read(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<IoState*>(opaque);
  auto n = io->file.read({buf, static_cast<size_t>(size)});
  if (!n) return AVERROR(EIO);
  if (*n == 0) return AVERROR_EOF;
  io->pos += *n;
  return static_cast<int>(*n);
}

int64_t io_seek(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<IoState*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(io->size);
  int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<int64_t>(io->pos);
  else if (whence == SEEK_END)
    base = static_cast<int64_t>(io->size);
  else if (whence != SEEK_SET)
    return AVERROR(EINVAL);
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
  if (!io->file.seek(static_cast<uint64_t>(target))) return AVERROR(EIO);
  io->pos = static_cast<uint64_t>(target);
  return target;
}

std::optional<uint32_t> stated_bits(const AVCodecParameters* p) {
  // PCM codecs state their sample size in the container; lossless codecs as the raw sample size.
  const bool pcm = p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
  if (pcm && p->bits_per_coded_sample > 0) return static_cast<uint32_t>(p->bits_per_coded_sample);
  if (p->bits_per_raw_sample > 0) return static_cast<uint32_t>(p->bits_per_raw_sample);
  return std::nullopt;
}

class DemuxReader final : public FormatReader {
 public:
  static Result<std::unique_ptr<DemuxReader>> open(core::File file,
                                                   const std::filesystem::path& path) {
    auto r = std::unique_ptr<DemuxReader>(new DemuxReader);
    const uint64_t size = KORVANTA_TRY(file.size());
    r->io_ = std::make_unique<IoState>(IoState{std::move(file), size, 0});
    auto* buf = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buf) return Error("out of memory");
    r->avio_ = avio_alloc_context(buf, kIoBuffer, 0, r->io_.get(), io_read, nullptr, io_seek);
    if (!r->avio_) {
      av_free(buf);
      return Error("out of memory");
    }
    r->ctx_ = avformat_alloc_context();
    if (!r->ctx_) return Error("out of memory");
    r->ctx_->pb = r->avio_;
    r->ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The extension is the probe's hint; the name is never opened (our I/O context serves it).
    std::string hint;
    if (auto ext = path_extension(path); ext && utf8_valid(*ext)) hint = "probe." + *ext;
    // Keep every sample: the MP4 edit list would drop the AAC priming samples.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    const int err = avformat_open_input(&r->ctx_, hint.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) return Error(ffmpeg::error_text(err)).context("unsupported or corrupt audio file");
    const int info = avformat_find_stream_info(r->ctx_, nullptr);
    if (info < 0)
      return Error(ffmpeg::error_text(info)).context("unsupported or corrupt audio file");
    return r;
  }

  ~DemuxReader() override {
    avformat_close_input(&ctx_);
    if (avio_) {
      av_freep(&avio_->buffer);
      avio_context_free(&avio_);
    }
  }

  unsigned track_count() const override { return ctx_->nb_streams; }
  const AVCodecParameters* params(unsigned t) const override { return ctx_->streams[t]->codecpar; }

  TrackParams describe(unsigned t) const override {
    const AVStream* st = ctx_->streams[t];
    const AVCodecParameters* p = st->codecpar;
    TrackParams out;
    out.codec = avcodec_get_name(p->codec_id);
    out.sample_rate = p->sample_rate > 0 ? static_cast<uint32_t>(p->sample_rate) : 0;
    if (p->ch_layout.nb_channels > 0)
      out.channels = static_cast<unsigned>(p->ch_layout.nb_channels);
    out.bits_per_sample = stated_bits(p);
    if (st->time_base.num > 0 && st->time_base.den > 0) {
      out.time_base = TimeBase{static_cast<uint32_t>(st->time_base.num),
                               static_cast<uint32_t>(st->time_base.den)};
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && out.sample_rate > 0) {
        out.frames = mul_div(static_cast<uint64_t>(st->duration),
                             uint64_t{out.time_base->num} * out.sample_rate, out.time_base->den);
      }
    }
    return out;
  }

  Result<bool> read_packet(AVPacket* pkt) override {
    const int err = av_read_frame(ctx_, pkt);
    if (err == AVERROR_EOF) return false;
    if (err < 0) return Error(ffmpeg::error_text(err));
    return true;
  }

  Result<void> seek(unsigned track, int64_t ts) override {
    const int err = avformat_seek_file(ctx_, static_cast<int>(track), INT64_MIN, ts, ts, 0);
    if (err < 0) return Error(ffmpeg::error_text(err));
    return ok();
  }

  Result<void> seek_byte(uint64_t pos) override {
    if (pos > static_cast<uint64_t>(INT64_MAX)) return Error("seek past the end");
    const int err = av_seek_frame(ctx_, -1, static_cast<int64_t>(pos), AVSEEK_FLAG_BYTE);
    if (err < 0) return Error(ffmpeg::error_text(err));
    return ok();
  }

  // Packets of other tracks are not even read out of the container.
  void keep_only(unsigned track) {
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      if (i != track) ctx_->streams[i]->discard = AVDISCARD_ALL;
    }
  }

 private:
  DemuxReader() = default;
  std::unique_ptr<IoState> io_;
  AVIOContext* avio_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
};

// --- MP3 frames located by our index, as packets ------------------------------------------------

// Reads the indexed frames from `first` on out of a window that starts at that frame. FFmpeg's own
// MP3 reader resynchronises on its own terms and treats the Xing frame and damaged frames
// differently from the index; feeding it exactly the indexed frames keeps MPEG frame i at sample
// frames [i * spf, (i + 1) * spf).
class IndexReader final : public FormatReader {
 public:
  IndexReader(FileWindow window, std::shared_ptr<const Mp3Index> index, size_t first)
      : window_(std::move(window)), index_(std::move(index)), next_(first) {
    base_ = index_->offsets[first];
    par_ = avcodec_parameters_alloc();
    if (par_) {
      par_->codec_type = AVMEDIA_TYPE_AUDIO;
      par_->codec_id = AV_CODEC_ID_MP3;
      par_->sample_rate = static_cast<int>(index_->sample_rate);
      av_channel_layout_default(&par_->ch_layout, index_->channels);
    }
  }
  ~IndexReader() override { avcodec_parameters_free(&par_); }

  bool valid() const { return par_ != nullptr; }
  unsigned track_count() const override { return 1; }
  const AVCodecParameters* params(unsigned) const override { return par_; }

  TrackParams describe(unsigned) const override {
    TrackParams out;
    out.codec = "mp3";
    out.sample_rate = index_->sample_rate;
    out.channels = index_->channels;
    out.frames = sat_mul(index_->offsets.size(), index_->samples_per_frame);
    out.time_base = TimeBase{1, index_->sample_rate};
    return out;
  }

  Result<bool> read_packet(AVPacket* pkt) override {
    if (next_ >= index_->offsets.size()) return false;
    const uint64_t at = index_->offsets[next_] - base_;
    auto head = KORVANTA_TRY(bytes(at, 4));
    const auto h = FrameHeader::parse(head);
    if (!h) return Error("bad frame header in index");
    const auto frame = KORVANTA_TRY(bytes(at, static_cast<size_t>(h->length)));
    if (av_new_packet(pkt, static_cast<int>(frame.size())) < 0) return Error("out of memory");
    std::memcpy(pkt->data, frame.data(), frame.size());
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = static_cast<int64_t>(sat_mul(next_, index_->samples_per_frame));
    ++next_;
    return true;
  }

  uint64_t frames_per_packet() const override { return index_->samples_per_frame; }

  Result<void> seek(unsigned, int64_t) override {
    return Error("an MP3 frame stream does not seek");
  }
  Result<void> seek_byte(uint64_t) override { return Error("an MP3 frame stream does not seek"); }

 private:
  // The window's bytes [at, at + count), through a 64 KiB buffer.
  Result<std::span<const uint8_t>> bytes(uint64_t at, size_t count) {
    if (at < buf_start_ || at + count > buf_start_ + buf_.size()) {
      buf_.resize(std::max<size_t>(kIoBuffer, count));
      KORVANTA_TRY(window_.seek(static_cast<int64_t>(at), FileWindow::Whence::Start));
      const size_t n = KORVANTA_TRY(window_.read(buf_));
      buf_.resize(n);
      buf_start_ = at;
      if (n < count) return Error("bad frame header in index");
    }
    return std::span<const uint8_t>(buf_).subspan(static_cast<size_t>(at - buf_start_), count);
  }

  FileWindow window_;
  std::shared_ptr<const Mp3Index> index_;
  size_t next_;
  uint64_t base_ = 0;
  AVCodecParameters* par_ = nullptr;
  std::vector<uint8_t> buf_;
  uint64_t buf_start_ = 0;
};

// Appends frames [skip, nb_samples) of a decoded frame to `out`, interleaved, as 32-bit floats by
// FFmpeg's usual scaling (integers divided by 2^(bits - 1), unsigned 8-bit centred at 128).
void append_frame(const AVFrame* f, int skip, std::vector<float>& out) {
  const int channels = f->ch_layout.nb_channels;
  const int n = f->nb_samples - skip;
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(n) * static_cast<size_t>(channels));
  float* dst = out.data() + base;
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;

  auto convert = [&](auto tag, auto scale) {
    using T = decltype(tag);
    for (int c = 0; c < channels; ++c) {
      const T* src = planar ? reinterpret_cast<const T*>(f->extended_data[c]) + skip
                            : reinterpret_cast<const T*>(f->extended_data[0]) +
                                  static_cast<ptrdiff_t>(skip) * channels + c;
      const ptrdiff_t step = planar ? 1 : channels;
      for (int i = 0; i < n; ++i)
        dst[static_cast<ptrdiff_t>(i) * channels + c] = scale(src[i * step]);
    }
  };
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      convert(uint8_t{},
              [](uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); });
      break;
    case AV_SAMPLE_FMT_S16:
      convert(int16_t{}, [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
      break;
    case AV_SAMPLE_FMT_S32:
      convert(int32_t{}, [](int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); });
      break;
    case AV_SAMPLE_FMT_S64:
      convert(int64_t{},
              [](int64_t v) { return static_cast<float>(static_cast<double>(v) * 0x1p-63); });
      break;
    case AV_SAMPLE_FMT_FLT:
      convert(float{}, [](float v) { return v; });
      break;
    case AV_SAMPLE_FMT_DBL:
      convert(double{}, [](double v) { return static_cast<float>(v); });
      break;
    default:
      std::fill(dst, dst + static_cast<ptrdiff_t>(n) * channels, 0.0f);
      break;
  }
}

}  // namespace

// --- TrackDecoder ---------------------------------------------------------------------------------

struct DecoderState {
  std::unique_ptr<FormatReader> reader;
  AVCodecContext* codec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  bool pending = false;   // `pkt` holds the packet a seek looked at, not yet decoded
  bool draining = false;  // the reader ended and the decoder was told so
  bool finished = false;  // the decoder gave its last frame
  uint64_t drop = 0;
  uint64_t packet_bytes = 0;
  uint64_t fill = 0;  // frames of silence for a rejected packet (0: it is skipped)
  uint32_t track = 0;
  TrackParams params;

  // Silence in place of a rejected packet of `fill` frames, after the frames still to drop;
  // whether anything was appended.
  bool stand_in(std::vector<float>& out) {
    const uint64_t d = std::min(fill, drop);
    drop -= d;
    if (d == fill) return false;
    out.resize(out.size() + static_cast<size_t>(fill - d) * *params.channels, 0.0f);
    return true;
  }

  // After the reader moved: nothing of the old position stays in the codec or the pending packet.
  void restart() {
    avcodec_flush_buffers(codec);
    av_packet_unref(pkt);
    pending = draining = finished = false;
  }

  ~DecoderState() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&codec);
  }
};

TrackDecoder::TrackDecoder(std::unique_ptr<DecoderState> state) : s_(std::move(state)) {}
TrackDecoder::TrackDecoder(TrackDecoder&&) noexcept = default;
TrackDecoder& TrackDecoder::operator=(TrackDecoder&&) noexcept = default;
TrackDecoder::~TrackDecoder() = default;

uint64_t TrackDecoder::frames_to_drop() const { return s_->drop; }
void TrackDecoder::set_frames_to_drop(uint64_t frames) { s_->drop = frames; }
uint64_t TrackDecoder::packet_bytes() const { return s_->packet_bytes; }
uint32_t TrackDecoder::track_id() const { return s_->track; }
const TrackParams& TrackDecoder::track() const { return s_->params; }

Result<TrackDecoder> TrackDecoder::open(const std::filesystem::path& path) {
  ffmpeg::quiet();
  auto file = core::File::open(path);
  if (!file) return std::move(file).error();
  auto reader = DemuxReader::open(std::move(*file), path);
  if (!reader) return opening(std::move(reader).error(), path);
  DemuxReader* demux = reader->get();
  auto decoder = for_reader(std::move(*reader));
  if (!decoder) return opening(std::move(decoder).error(), path);
  demux->keep_only(decoder->track_id());
  return decoder;
}

Result<TrackDecoder> TrackDecoder::for_reader(std::unique_ptr<FormatReader> reader) {
  ffmpeg::quiet();
  std::optional<unsigned> chosen;
  for (unsigned i = 0; i < reader->track_count(); ++i) {
    const AVCodecParameters* p = reader->params(i);
    if (p && p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE &&
        p->sample_rate > 0) {
      chosen = i;
      break;
    }
  }
  if (!chosen) return Error("no audio track");

  auto s = std::make_unique<DecoderState>();
  const AVCodecParameters* par = reader->params(*chosen);
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    return Error(fmt::format("no decoder for {}", avcodec_get_name(par->codec_id)))
        .context("unsupported codec");
  }
  s->codec = avcodec_alloc_context3(codec);
  s->pkt = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->codec || !s->pkt || !s->frame) return Error("out of memory");
  if (int err = avcodec_parameters_to_context(s->codec, par); err < 0) {
    return Error(ffmpeg::error_text(err)).context("unsupported codec");
  }
  // Deliver every decoded sample: no trimming of encoder delay, padding or priming.
  s->codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  s->codec->thread_count = 1;
  if (int err = avcodec_open2(s->codec, codec, nullptr); err < 0) {
    return Error(ffmpeg::error_text(err)).context("unsupported codec");
  }
  s->track = *chosen;
  s->params = reader->describe(*chosen);
  if (!s->params.channels && s->codec->ch_layout.nb_channels > 0) {
    s->params.channels = static_cast<unsigned>(s->codec->ch_layout.nb_channels);
  }
  s->fill = s->params.channels ? reader->frames_per_packet() : 0;
  s->reader = std::move(reader);
  return TrackDecoder(std::move(s));
}

Result<bool> TrackDecoder::read(std::vector<float>& out) {
  DecoderState& s = *s_;
  while (!s.finished) {
    if (!s.draining) {
      if (!s.pending) {
        auto got = s.reader->read_packet(s.pkt);
        if (!got) return std::move(got).error();
        if (!*got) {
          s.draining = true;
          avcodec_send_packet(s.codec, nullptr);
        }
      }
      s.pending = false;
      if (!s.draining) {
        if (static_cast<uint32_t>(s.pkt->stream_index) != s.track) {
          av_packet_unref(s.pkt);
          continue;
        }
        s.packet_bytes += static_cast<uint64_t>(s.pkt->size);
        const int err = avcodec_send_packet(s.codec, s.pkt);
        av_packet_unref(s.pkt);
        if (err == AVERROR_INVALIDDATA) {  // a malformed packet is skipped, or stood in for
          if (s.stand_in(out)) return true;
          continue;
        }
        if (err < 0 && err != AVERROR(EAGAIN)) return Error(ffmpeg::error_text(err));
      }
    }

    bool appended = false;
    for (;;) {
      const int err = avcodec_receive_frame(s.codec, s.frame);
      if (err == AVERROR(EAGAIN)) break;
      if (err == AVERROR_EOF) {
        s.finished = true;
        break;
      }
      if (err == AVERROR_INVALIDDATA) {
        appended = s.stand_in(out) || appended;
        continue;
      }
      if (err < 0) return Error(ffmpeg::error_text(err));
      const uint64_t n = static_cast<uint64_t>(std::max(s.frame->nb_samples, 0));
      const uint64_t d = std::min(n, s.drop);
      s.drop -= d;
      if (d < n && s.frame->ch_layout.nb_channels > 0) {
        append_frame(s.frame, static_cast<int>(d), out);
        appended = true;
      }
      av_frame_unref(s.frame);
    }
    if (appended) return true;
    // A draining decoder that has nothing more to give is done even without an EOF answer.
    if (s.draining && !s.finished) s.finished = true;
  }
  return false;
}

Result<int64_t> TrackDecoder::seek(int64_t ts) {
  DecoderState& s = *s_;
  KORVANTA_TRY(s.reader->seek(s.track, ts));
  s.restart();
  // The timestamp reached is that of the first packet of the track after the seek; the packet is
  // kept and decoded by the next read.
  for (;;) {
    auto got = s.reader->read_packet(s.pkt);
    if (!got) return std::move(got).error();
    if (!*got) {
      s.draining = true;
      avcodec_send_packet(s.codec, nullptr);
      return ts;
    }
    if (static_cast<uint32_t>(s.pkt->stream_index) != s.track) {
      av_packet_unref(s.pkt);
      continue;
    }
    s.pending = true;
    if (s.pkt->pts != AV_NOPTS_VALUE) return s.pkt->pts;
    if (s.pkt->dts != AV_NOPTS_VALUE) return s.pkt->dts;
    return ts;
  }
}

Result<void> TrackDecoder::seek_to_byte(uint64_t pos) {
  KORVANTA_TRY(s_->reader->seek_byte(pos));
  s_->restart();
  return ok();
}

// --- FileSource -------------------------------------------------------------------------------

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  TrackDecoder decoder = KORVANTA_TRY(TrackDecoder::open(path));
  const TrackParams& p = decoder.track();
  const unsigned channels = std::max(p.channels.value_or(1), 1u);
  // Every FFmpeg track has a time base; one with a zero part would divide by zero in seeks.
  if (!p.time_base) return opening(Error("the audio track has no valid time base"), path);
  const bool block_coded = p.codec == "adpcm_ima_wav" || p.codec == "adpcm_ms";
  std::optional<Blocks> blocks;
  if (block_coded) blocks = find_blocks(path, p, channels);
  FileSource src(std::move(decoder), channels, p.sample_rate, p.time_base);
  src.block_coded_ = block_coded;
  src.blocks_ = blocks;
  return src;
}

std::optional<FileSource::Blocks> FileSource::find_blocks(const std::filesystem::path& path,
                                                          const TrackParams& p, unsigned channels) {
  auto file = core::File::open(path);
  if (!file) return std::nullopt;
  const auto wav = export_::read_wav_layout(*file);
  if (!wav || wav->fmt.size() < 20 || wav->data_len == 0) return std::nullopt;
  const auto u16 = [&](size_t at) -> uint64_t {
    return wav->fmt[at] | uint64_t{wav->fmt[at + 1]} << 8;
  };
  const uint64_t ch = u16(2);
  const uint64_t bits = u16(14);
  const uint64_t align = wav->block_align;
  if (ch != channels) return std::nullopt;
  // The frames of one block as FFmpeg's decoder counts them, when the block holds nothing beyond
  // its header and whole groups of nibbles; any other block size is not trusted.
  uint64_t frames = 0;
  if (p.codec == "adpcm_ima_wav") {
    // A 4-byte header per channel (one frame), then groups of kGroupBytes[bits - 2] bytes per
    // channel, each kGroupFrames[bits - 2] frames.
    static constexpr std::array<uint64_t, 4> kGroupBytes{4, 12, 4, 20};
    static constexpr std::array<uint64_t, 4> kGroupFrames{16, 32, 8, 32};
    if (bits < 2 || bits > 5 || align < 4 * ch) return std::nullopt;
    const uint64_t group = kGroupBytes[bits - 2] * ch;
    if ((align - 4 * ch) % group != 0) return std::nullopt;
    frames = 1 + (align - 4 * ch) / group * kGroupFrames[bits - 2];
  } else {
    // A 7-byte header per channel (two frames), then two frames per byte and channel.
    if (bits != 4 || align < 7 * ch || (align - 7 * ch) * 2 % ch != 0) return std::nullopt;
    frames = 2 + (align - 7 * ch) * 2 / ch;
  }
  if (u16(18) != frames) return std::nullopt;
  return Blocks{wav->data_offset, wav->data_len, align, frames};
}

Result<void> FileSource::seek_blocks(uint64_t t) {
  if (blocks_) {
    const Blocks& b = *blocks_;
    // A frame past the end lies in no block: then the last block is read and dropped whole.
    const uint64_t k = std::min(t / b.frames, (b.data_len - 1) / b.align);
    if (decoder_.seek_to_byte(b.data_offset + k * b.align)) {
      decoder_.set_frames_to_drop(t - k * b.frames);
      return ok();
    }
  }
  // Slow, but exact: the frames are counted from the first decoded one.
  KORVANTA_TRY(decoder_.seek(0));
  decoder_.set_frames_to_drop(t);
  return ok();
}

Result<void> FileSource::seek(uint64_t t) {
  if (block_coded_) return seek_blocks(t);
  const TimeBase tb = *time_base_;
  const uint64_t per_second = uint64_t{tb.num} * sample_rate_;
  Error last("seek failed");
  for (uint64_t back : {2048u, 16384u, 131072u}) {
    const uint64_t s = t > back ? t - back : 0;
    const uint64_t ts = mul_div(s, tb.den, per_second);
    auto reached = decoder_.seek(static_cast<int64_t>(std::min<uint64_t>(ts, INT64_MAX)));
    if (reached) {
      const uint64_t a =
          *reached > 0 ? mul_div(static_cast<uint64_t>(*reached), per_second, tb.den) : 0;
      decoder_.set_frames_to_drop(t > a ? t - a : 0);
      return ok();
    }
    last = std::move(reached).error();
    if (back >= t) break;  // that attempt already aimed at frame 0
  }
  return last;
}

// --- Mp3Source --------------------------------------------------------------------------------

Result<void> Mp3Source::seek(uint64_t t) {
  const Mp3Index& index = *index_;
  const size_t n = index.offsets.size();
  if (index.samples_per_frame == 0 || index.sample_rate == 0 || index.channels == 0 ||
      index.channels > 2) {
    return Error("invalid MP3 index");
  }
  const uint64_t spf = index.samples_per_frame;
  const uint64_t k = t / spf;
  if (k >= n) {
    decoder_.reset();
    return ok();
  }

  // The earliest frame holding main data of frames k - 2 .. k: decoding from there gives frame k
  // its complete bit reservoir and the decoder's overlap from the two frames before it.
  size_t h = k >= 2 ? static_cast<size_t>(k - 2) : 0;
  {
    core::File file = KORVANTA_TRY(core::File::open(path_));
    for (size_t g = h; g <= k; ++g) {
      const Reservoir r = KORVANTA_TRY(index.frame_reservoir(file, g));
      size_t e = g;
      if (r.main_data_begin != 0 && g != 0) {
        uint64_t rest = r.main_data_begin;
        for (size_t j = g; j-- > 0;) {
          const uint64_t size = KORVANTA_TRY(index.frame_reservoir(file, j)).main_data_size;
          if (size >= rest) {
            e = j;
            break;
          }
          rest -= size;
          if (j == 0) e = 0;
        }
      }
      h = std::min(h, e);
    }
  }

  core::File file = KORVANTA_TRY(core::File::open(path_));
  const uint64_t start = index.offsets[h];
  KORVANTA_TRY(file.seek(start));
  FileWindow window(std::move(file), start, sat_sub(index.end, start));
  auto reader = std::make_unique<IndexReader>(std::move(window), index_, h);
  if (!reader->valid()) return Error("out of memory");
  TrackDecoder decoder = KORVANTA_TRY(TrackDecoder::for_reader(std::move(reader)));
  decoder.set_frames_to_drop(t - uint64_t{h} * spf);
  decoder_ = std::move(decoder);
  return ok();
}

Result<bool> Mp3Source::read(std::vector<float>& out) {
  if (!decoder_) return false;
  return decoder_->read(out);
}

// --- FileWindow -------------------------------------------------------------------------------

Result<size_t> FileWindow::read(std::span<uint8_t> out) {
  if (pos_ >= len_) return size_t{0};
  if (!positioned_) {
    KORVANTA_TRY(file_.seek(sat_add(start_, pos_)));
    positioned_ = true;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), len_ - pos_));
  const size_t n = KORVANTA_TRY(file_.read(out.first(want)));
  pos_ += n;
  return n;
}

Result<uint64_t> FileWindow::seek(int64_t offset, Whence whence) {
  const int64_t base = whence == Whence::Start ? 0
                       : whence == Whence::Current
                           ? static_cast<int64_t>(std::min<uint64_t>(pos_, INT64_MAX))
                           : static_cast<int64_t>(std::min<uint64_t>(len_, INT64_MAX));
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return Error("seek before start");
  }
  KORVANTA_TRY(file_.seek(sat_add(start_, static_cast<uint64_t>(target))));
  pos_ = static_cast<uint64_t>(target);
  positioned_ = true;
  return pos_;
}

Result<void> FileWindow::rewind() {
  KORVANTA_TRY(seek(0, Whence::Start));
  return ok();
}

// --- source::open -----------------------------------------------------------------------------

namespace source {

Result<std::unique_ptr<Source>> open(const std::filesystem::path& path,
                                     std::shared_ptr<const Mp3Index> index) {
  if (index) {
    auto mp3 = std::make_unique<Mp3Source>(path, std::move(index));
    if (auto r = mp3->seek(0); !r) return opening(std::move(r).error(), path);
    return std::unique_ptr<Source>(std::move(mp3));
  }
  FileSource file = KORVANTA_TRY(FileSource::open(path));
  return std::unique_ptr<Source>(std::make_unique<FileSource>(std::move(file)));
}

}  // namespace source

}  // namespace korvanta::audio
