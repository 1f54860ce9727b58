// The FLAC encoder: libFLAC over the range's samples as integers of the stream's bit depth, the
// stream collected in memory and its comment block replaced by ours at the end.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <pthread.h>

#include <algorithm>
#include <array>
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
#include "audio/transcode.hpp"
#include "audio/transcode_internal.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio::transcode {

namespace {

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
      std::string entry = key;
      entry += '=';
      entry += value;
      c.push_back(std::move(entry));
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
  // Blocks in flight between the decoding thread and the encoder: eight let the decoder run a
  // few reads ahead where its reads are uneven (MP3 frames, FFmpeg's packets), in under 256 KiB.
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

}  // namespace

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
  // may reach far past the end of the recording, so at most 256 MiB are asked for up front.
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
  // 4096 frames a block, as the flac tool's default compression level uses.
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

}  // namespace korvanta::audio::transcode
