#include "audio/transcode.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <lame/lame.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "audio/id3.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio {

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

Result<std::span<const float>> RangeReader::next() {
  if (remaining_ == 0) return std::span<const float>();
  buf_.clear();
  const bool more = KORVANTA_TRY(source_.read(buf_));
  if (!more) return std::span<const float>();
  // Whole frames only, and never past the range.
  const size_t whole = buf_.size() - buf_.size() % channels_;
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

  int32_t operator()(float x) const {
    const double v = static_cast<double>(x) * scale;
    // Exact in double: x * 2^(bits-1) has at most 24 significant bits, so adding 0.5 never rounds.
    const double away = v < 0 ? v - 0.5 : v + 0.5;
    return std::clamp(sat_cast<int32_t>(away), lo, hi);  // sat_cast truncates; NaN gives 0
  }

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
  const auto scale = static_cast<float>(q.scale);
  out.reserve(out.size() + in.size());
  for (float x : in) out.push_back(static_cast<float>(q(x)) / scale);
}

std::vector<float> first_two_channels(std::span<const float> in, unsigned channels) {
  std::vector<float> out;
  if (channels < 2) return out;
  const size_t frames = in.size() / channels;
  out.reserve(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    out.push_back(in[f * channels]);
    out.push_back(in[f * channels + 1]);
  }
  return out;
}

// --- 16-bit WAV -------------------------------------------------------------------------------------

namespace {

void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

Result<void> write_wav16_header(core::ByteWriter& out, unsigned channels, uint32_t sample_rate,
                                uint64_t data_bytes) {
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
  put_le(h, uint64_t{sample_rate} * channels * 2, 4);
  put_le(h, channels * 2, 2);
  put_le(h, 16, 2);
  put_text(h, "data");
  put_le(h, data_bytes, 4);
  return out.write(h);
}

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

namespace {

Result<void> encode_wav16(Source& src, uint64_t start, uint64_t end, core::ByteWriter& out) {
  const unsigned channels = std::max(src.channels(), 1u);
  const uint64_t frames = sat_sub(end, start);
  KORVANTA_TRY(write_wav16_header(out, channels, src.sample_rate(), sat_mul(frames, 2 * channels)));
  return write_pcm16(src, start, frames, out);
}

// --- FLAC -------------------------------------------------------------------------------------------

// libFLAC's status names ("FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE") as plain words
// ("invalid block size").
std::string flac_words(const char* name) {
  std::string_view s = name ? name : "unknown error";
  for (std::string_view prefix : {"FLAC__STREAM_ENCODER_INIT_STATUS_", "FLAC__STREAM_ENCODER_"}) {
    if (s.substr(0, prefix.size()) == prefix) {
      s.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out(s);
  for (char& c : out) {
    if (c == '_')
      c = ' ';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The encoded stream, collected in memory. libFLAC seeks back at the end to complete STREAMINFO
// (total samples, MD5).
struct FlacSink {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t n, uint32_t, uint32_t, void* data) {
  auto* sink = static_cast<FlacSink*>(data);
  std::vector<uint8_t>& b = sink->bytes;
  try {
    // Appends (nearly every write) go in without clearing the room first; libFLAC only writes
    // over earlier bytes when it completes STREAMINFO at the end.
    const size_t over = std::min(n, b.size() - std::min(sink->pos, b.size()));
    if (over > 0) std::memcpy(b.data() + sink->pos, buffer, over);
    b.insert(b.end(), buffer + over, buffer + n);
  } catch (const std::bad_alloc&) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  sink->pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                        void* data) {
  auto* sink = static_cast<FlacSink*>(data);
  if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->pos = static_cast<size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                        void* data) {
  *offset = static_cast<const FlacSink*>(data)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct FlacEncoderFree {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
struct FlacMetadataFree {
  void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};

// The failure of a running encoder: its own output callback failing is an output error.
Error flac_failure(const FLAC__StreamEncoder* enc) {
  const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(enc);
  const std::string words = flac_words(FLAC__StreamEncoderStateString[state]);
  if (state == FLAC__STREAM_ENCODER_CLIENT_ERROR) return Error::format("FLAC output: {}", words);
  return Error::format("FLAC encoding: {}", words);
}

std::vector<std::string> flac_comments(const ExportTrack& track) {
  std::vector<std::string> c;
  if (!track.title.empty()) c.push_back("TITLE=" + track.title);
  if (!track.album.empty()) c.push_back("ALBUM=" + track.album);
  if (track.n != 0) {
    c.push_back(fmt::format("TRACKNUMBER={}", track.n));
    c.push_back(fmt::format("TRACKTOTAL={}", track.count));
  }
  if (track.replay_gain) {
    for (const auto& [key, value] : export_::replaygain_pairs(*track.replay_gain)) {
      c.push_back(key + "=" + value);
    }
  }
  return c;
}

// The sample supplier of the FLAC encoder: the range's samples as integers of the stream's bit
// depth, never more than the range holds. Decoding and converting run one step ahead on a
// thread of their own ("korvanta-flac") while libFLAC encodes on the caller's, as a decoder
// piped into an encoder would; the source is only used by that thread until the feed is done
// or dropped. The first failure of a read (or "the recording ended early") ends the input and is
// kept for the caller.
class FlacFeed {
 public:
  static Result<std::unique_ptr<FlacFeed>> start(Source& src, uint64_t frames, unsigned bits) {
    auto feed = std::unique_ptr<FlacFeed>(new FlacFeed(src, frames, bits));
    try {
      feed->thread_ = std::thread([f = feed.get()] {
        pthread_setname_np(pthread_self(), "korvanta-flac");
        f->produce();
      });
    } catch (const std::system_error& e) {
      return Error::format("could not start a thread: {}", e.what());
    }
    return feed;
  }
  FlacFeed(const FlacFeed&) = delete;
  FlacFeed& operator=(const FlacFeed&) = delete;
  ~FlacFeed() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The next block of samples, or null at the end of the input. Valid until `release`.
  const std::vector<int32_t>* next() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !full_.empty() || done_; });
    if (full_.empty()) return nullptr;
    return &blocks_[full_.front()];
  }
  void release() {
    {
      std::lock_guard lock(m_);
      free_.push_back(full_.front());
      full_.pop_front();
    }
    cv_.notify_all();
  }
  // After the end of the input: what ended it early, if anything.
  std::optional<Error> error() {
    std::lock_guard lock(m_);
    return error_;
  }

 private:
  static constexpr size_t kBlocks = 8;

  FlacFeed(Source& src, uint64_t frames, unsigned bits) : reader_(src, frames), bits_(bits) {}

  void produce() {
    for (;;) {
      size_t slot;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !free_.empty() || stop_; });
        if (stop_) break;
        slot = free_.back();
        free_.pop_back();
      }
      auto samples = reader_.next();
      const bool more = samples && !samples->empty();
      if (more) {
        blocks_[slot].clear();
        to_int_samples(*samples, bits_, blocks_[slot]);
      }
      std::lock_guard lock(m_);
      if (!more) {
        if (!samples)
          error_ = std::move(samples).error();
        else if (reader_.missing_frames() > 0)
          error_ = Error("the recording ended early");
        free_.push_back(slot);
        break;
      }
      full_.push_back(slot);
      cv_.notify_all();
    }
    std::lock_guard lock(m_);
    done_ = true;
    cv_.notify_all();
  }

  RangeReader reader_;  // --- the feed's thread only
  unsigned bits_;
  std::array<std::vector<int32_t>, kBlocks> blocks_;  // a slot belongs to whoever holds its index
  // --- guarded by m_
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<size_t> full_;  // filled slots in order
  std::vector<size_t> free_{0, 1, 2, 3, 4, 5, 6, 7};
  std::optional<Error> error_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

Result<void> encode_flac(Source& src, uint64_t start, uint64_t end, bool source_is_pcm,
                         uint32_t pcm_bits, const ExportTrack& track, core::ByteWriter& out) {
  const unsigned bits = source_is_pcm && pcm_bits > 16 ? 24 : 16;
  const unsigned channels = std::max(src.channels(), 1u);
  KORVANTA_TRY(src.seek(start));

  // libFLAC writes its own vendor string into a comment block; the block is handed over here so
  // that it stands right after STREAMINFO, and is replaced by ours once the stream is complete.
  // The sink and the block must outlive the encoder, whose deletion may still finish the stream.
  const uint64_t frames = sat_sub(end, start);
  FlacSink sink;
  // Room for the stream at the size of its samples (FLAC is rarely larger; untouched room costs
  // nothing, while growing by copies copies the stream again and again), within reason: the range
  // may reach far past the end of the recording.
  constexpr uint64_t kMostRoom = uint64_t{256} << 20;
  sink.bytes.reserve(static_cast<size_t>(
      std::min(sat_add(sat_mul(frames, channels * bits / 8), 65536), kMostRoom)));
  std::unique_ptr<FLAC__StreamMetadata, FlacMetadataFree> vc(
      FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
  if (!vc) return Error("out of memory");
  for (const std::string& text : flac_comments(track)) {
    FLAC__StreamMetadata_VorbisComment_Entry entry{
        static_cast<FLAC__uint32>(text.size()),
        reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
    if (!FLAC__metadata_object_vorbiscomment_append_comment(vc.get(), entry, true)) {
      return Error("out of memory");
    }
  }
  std::unique_ptr<FLAC__StreamEncoder, FlacEncoderFree> enc(FLAC__stream_encoder_new());
  if (!enc) return Error("FLAC settings: out of memory");
  FLAC__StreamEncoder* e = enc.get();
  FLAC__stream_encoder_set_verify(e, false);
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, src.sample_rate());
  FLAC__stream_encoder_set_blocksize(e, 4096);
  FLAC__stream_encoder_set_do_mid_side_stereo(e, channels == 2);
  FLAC__stream_encoder_set_loose_mid_side_stereo(e, false);
  // libFLAC reads the window's parameter with strtod, which follows the process locale; "4e-1"
  // has no decimal separator and reads as 0.4 in every locale.
  FLAC__stream_encoder_set_apodization(e, "tukey(4e-1)");
  FLAC__stream_encoder_set_max_lpc_order(e, 10);
  FLAC__stream_encoder_set_qlp_coeff_precision(e, 15);
  FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false);
  FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
  FLAC__stream_encoder_set_min_residual_partition_order(e, 0);
  FLAC__stream_encoder_set_max_residual_partition_order(e, 5);
  FLAC__stream_encoder_set_total_samples_estimate(e, frames);

  FLAC__StreamMetadata* blocks[] = {vc.get()};
  FLAC__stream_encoder_set_metadata(e, blocks, 1);

  const FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(e, flac_write, flac_seek, flac_tell, nullptr, &sink);
  if (init == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_METADATA) {
    return Error(flac_words(FLAC__StreamEncoderInitStatusString[init]));
  }
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return Error::format("FLAC settings: {}",
                         flac_words(FLAC__StreamEncoderInitStatusString[init]));
  }

  // Deliver the range's samples; a read failure or an early end stops the input, and the
  // encoder still ends its stream cleanly with what it has.
  const std::unique_ptr<FlacFeed> feed = KORVANTA_TRY(FlacFeed::start(src, frames, bits));
  while (const std::vector<int32_t>* block = feed->next()) {
    const bool encoded = FLAC__stream_encoder_process_interleaved(
        e, block->data(), static_cast<uint32_t>(block->size() / channels));
    feed->release();
    if (!encoded) return flac_failure(e);  // dropping the feed stops its thread
  }
  std::optional<Error> read_error = feed->error();
  if (!FLAC__stream_encoder_finish(e)) return flac_failure(e);
  if (read_error) return std::move(*read_error).context("reading audio for FLAC");

  // Replace libFLAC's comment block by ours, keeping its place and its last-block flag.
  std::vector<uint8_t>& bytes = sink.bytes;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "fLaC", 4) != 0) {
    return Error("FLAC output: the encoder wrote no stream header");
  }
  // The last block may be shorter: STREAMINFO states the fixed block size as both bounds.
  bytes[8] = bytes[10];
  bytes[9] = bytes[11];
  const std::vector<uint8_t> body = vorbis_comment_block(track);
  if (body.size() > 0xFFFFFF) return Error("FLAC output: the comment block is too large");
  size_t pos = 4;
  while (pos + 4 <= bytes.size()) {
    const uint8_t head = bytes[pos];
    const size_t len = size_t{bytes[pos + 1]} << 16 | size_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
    if (pos + 4 + len > bytes.size()) break;
    if ((head & 0x7F) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
      const std::array<uint8_t, 4> header{head, static_cast<uint8_t>(body.size() >> 16),
                                          static_cast<uint8_t>(body.size() >> 8),
                                          static_cast<uint8_t>(body.size())};
      const auto all = std::span<const uint8_t>(bytes);
      KORVANTA_TRY(out.write(all.first(pos)));
      KORVANTA_TRY(out.write(header));
      KORVANTA_TRY(out.write(body));
      return out.write(all.subspan(pos + 4 + len));
    }
    if (head & 0x80) break;  // the last metadata block
    pos += 4 + len;
  }
  return Error("FLAC output: the encoder wrote no comment block");
}

// --- MP3 --------------------------------------------------------------------------------------------

struct LameFree {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};

// A LAME setting or initialisation call: 0 is success, anything else its named failure.
Result<void> lame_setup(int code, std::string_view what) {
  if (code >= 0) return ok();
  if (what.empty()) return Error(lame_setup_error(code));
  return Error::format("{}: {}", what, lame_setup_error(code));
}

}  // namespace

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

uint32_t mp3_output_rate(uint32_t rate) {
  for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
    if (rate == r) return rate;
  }
  return rate % 44100 == 0 ? 44100 : 48000;
}

uint32_t mp3_cbr_kbps(uint32_t kbps) {
  for (uint32_t k : {96u, 112u, 128u, 160u, 192u, 224u, 256u}) {
    if (k >= kbps) return k;
  }
  return 320;
}

Result<std::vector<uint8_t>> encode_mp3(const core::Profile& profile, Source& source,
                                        uint64_t start, uint64_t end) {
  using Kind = core::Profile::Kind;
  if (profile.kind != Kind::Mp3Vbr && profile.kind != Kind::Mp3Cbr) {
    return Error("not an MP3 format");
  }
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
  KORVANTA_TRY(lame_setup(lame_set_bWriteVbrTag(g, 1), ""));
  KORVANTA_TRY(lame_setup(lame_init_params(g), "MP3 encoder"));

  KORVANTA_TRY(source.seek(start));
  RangeReader reader(source, sat_sub(end, start));
  std::vector<uint8_t> out;
  size_t used = 0;
  // Room for LAME's worst case, 1.25 bytes per frame plus 7200, counted in the frames it encodes
  // after resampling: a 1 kHz source becomes 48 times as many frames at 48 kHz.
  const uint64_t out_rate = mp3_output_rate(rate);
  auto room = [&](size_t in_frames) {
    const uint64_t resampled = rate == 0 ? in_frames : (in_frames * out_rate + rate - 1) / rate;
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
    if (n < 0) return Error::format("MP3 encoding: {}", lame_encode_error(n));
    used += static_cast<size_t>(n);
  }
  KORVANTA_TRY(reader.check_complete());

  const int free = room(0);
  const int n = lame_encode_flush(g, out.data() + used, free);
  if (n < 0) return Error::format("MP3 flush: {}", lame_encode_error(n));
  used += static_cast<size_t>(n);
  out.resize(used);

  // The final LAME tag (frame count, delay and padding, CRCs) over the placeholder frame that
  // LAME wrote first.
  const size_t want = lame_get_lametag_frame(g, nullptr, 0);
  std::vector<uint8_t> tag(want);
  if (tag.size() >= lame_get_lametag_frame(g, nullptr, 0)) {
    const size_t len = lame_get_lametag_frame(g, tag.data(), tag.size());
    if (len > 0 && len <= out.size()) std::memcpy(out.data(), tag.data(), len);
  }
  return out;
}

std::vector<uint8_t> vorbis_comment_block(const ExportTrack& track) {
  const std::vector<std::string> comments = flac_comments(track);
  std::vector<uint8_t> b;
  put_le(b, 8, 4);
  put_text(b, "korvanta");
  put_le(b, comments.size(), 4);
  for (const std::string& c : comments) {
    put_le(b, c.size(), 4);
    put_text(b, c);
  }
  return b;
}

Result<void> encode_track(const core::Profile& profile, Source& source, uint64_t start,
                          uint64_t end, bool source_is_pcm, uint32_t pcm_bits, double gain_db,
                          const ExportTrack& track, core::ByteWriter& out) {
  std::optional<GainSource> gained;
  Source* src = &source;
  if (std::abs(gain_db) > 1e-6) {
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
      const std::vector<uint8_t> mp3 = KORVANTA_TRY(encode_mp3(profile, *src, start, end));
      KORVANTA_TRY(out.write(export_::id3_tag(track)));
      return out.write(mp3);
    }
  }
  return Error("unknown export format");
}

}  // namespace transcode

}  // namespace korvanta::audio
