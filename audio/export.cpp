#include "audio/export.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "audio/crc16.hpp"
#include "audio/export_internal.hpp"
#include "audio/id3.hpp"
#include "audio/source.hpp"
#include "audio/transcode.hpp"
#include "core/file.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::audio::export_ {

namespace {

// Samples of delay that every MP3 decoder adds; a LAME-aware decoder drops them with the delay
// the tag states.
constexpr uint64_t kDecoderDelay = 529;
// MPEG frames copied in front of the frame that holds a track's first sample. The first frame a
// decoder meets lacks the overlap of the frame before it, and the synthesis filter then carries
// the error about 480 samples into the next granule; two frames before the start let both settle
// in MPEG-1 and in MPEG-2 (one granule per frame). FFmpeg and mpg123 honour the resulting
// encoder delays of up to 4078 samples.
constexpr uint64_t kLeadFrames = 2;
// Main-data bytes the rebuilt reservoir frame carries: the most that a frame's main_data_begin
// can reach back, 9 bits in MPEG-1 and 8 bits in MPEG-2 and 2.5. (511 bytes do not fit in any
// MPEG-2 frame at 22.05 or 24 kHz; 255 always do.)
size_t reservoir_bytes(const Mp3Index& index) {
  return index.samples_per_frame == 1152 ? 511 : 255;
}
// Bytes of the Xing/Info tag with its LAME extension.
constexpr size_t kXingTagBytes = 156;

constexpr std::string_view kNotCopyable =
    "the audio of this file can't be copied as is; pick another format";

void put_be(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

Error fs_error(const std::error_code& ec) { return system_error("", ec.value()); }

// --- WAV byte copy --------------------------------------------------------------------------------

Result<void> write_wav_copy(core::File& file, const WavLayout& wav, const ExportTrack& track,
                            core::BufferedWriter& w) {
  const uint64_t total = wav.data_len / wav.block_align;
  const uint64_t last = std::min(track.end, total);
  if (track.start >= last) return Error("empty track");
  const uint64_t bytes = uint64_t{wav.block_align} * (last - track.start);
  if (wav_riff_size(wav.fmt.size(), bytes) > UINT32_MAX) {
    return Error("track is larger than 4 GB, which WAV can't hold");
  }

  KORVANTA_TRY(w.write(wav_header(wav.fmt, bytes)));
  KORVANTA_TRY(copy_bytes(file, wav.data_offset + track.start * wav.block_align, bytes, w));
  if (bytes & 1) KORVANTA_TRY(w.write(std::array<uint8_t, 1>{0}));
  return ok();
}

// --- MP3 byte copy --------------------------------------------------------------------------------

// The Xing or Info frame of a copied run of frames: frame count, byte count, table of contents
// and a LAME tag with the cut's delay and padding and both CRCs.
Result<std::vector<uint8_t>> xing_frame(const Mp3Index& index, std::span<const uint8_t, 4> h,
                                        const Mp3Cut& cut, std::span<const uint64_t> offsets,
                                        uint64_t audio_len, uint16_t music_crc) {
  const PayloadFrame pf = KORVANTA_TRY(frame_for_payload(h, kXingTagBytes));
  const uint64_t z = pf.frame_len;
  const uint64_t n = z + audio_len;
  if (n > UINT32_MAX)
    return Error("track is larger than 4 GB, which an MP3 Xing frame can't describe");
  const uint64_t c = offsets.size();

  std::vector<uint8_t> frame(pf.frame_len, 0);
  if (frame.size() < 4 + pf.side_info_len + kXingTagBytes) return Error("unexpected MP3 header");
  std::memcpy(frame.data(), pf.header.data(), 4);
  uint8_t* tag = frame.data() + 4 + pf.side_info_len;
  const std::string_view id = index.min_kbps == index.max_kbps ? "Info" : "Xing";
  std::copy(id.begin(), id.end(), tag);
  put_be(tag + 4, 15, 4);  // frame count, byte count, table of contents and quality present
  put_be(tag + 8, c, 4);
  put_be(tag + 12, n, 4);
  for (uint64_t j = 0; j < 100; ++j) {
    const uint64_t i = std::min(c - 1, j * c / 100);
    tag[16 + j] = static_cast<uint8_t>(std::min<uint64_t>(255, 256 * (z + offsets[i]) / n));
  }
  put_be(tag + 116, 0, 4);  // quality
  const std::string_view encoder = "LAME3.100";
  std::copy(encoder.begin(), encoder.end(), tag + 120);
  // Revision, low-pass, peak, both ReplayGain fields, flags, bit rate: all 0.
  put_be(tag + 141, std::min<uint64_t>(cut.delay, 4095) << 12 | cut.padding, 3);
  put_be(tag + 148, n, 4);
  put_be(tag + 152, music_crc, 2);
  const size_t covered = static_cast<size_t>(tag - frame.data()) + 154;
  put_be(tag + 154, crc16_arc(std::span<const uint8_t>(frame).first(covered)), 2);
  return frame;
}

// Room for one track's frames, kept from track to track: a fresh buffer of some megabytes per
// track would cost more to clear and fault in than the copy itself.
class FrameBuffer {
 public:
  std::span<uint8_t> get(size_t n) {
    if (n > cap_) {
      // Room to spare, so that the next track, a few frames longer, fits as well.
      cap_ = n + n / 4;
      data_.reset(new uint8_t[cap_]);  // not cleared: every byte is read into before it is used
    }
    return {data_.get(), n};
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t cap_ = 0;
};

Result<void> write_mp3_copy(core::File& file, const Mp3Index& index, const ExportTrack& track,
                            FrameBuffer& buffer, core::BufferedWriter& w) {
  const Mp3Cut cut = KORVANTA_TRY(plan_mp3_cut(index, track.start, track.end));
  const uint64_t from = index.offsets[cut.first];
  const uint64_t to = cut.last == index.offsets.size() ? index.end : index.offsets[cut.last];
  if (to <= from || to - from > SIZE_MAX) return Error("bad frame header in index");

  // The copied frames, in one read, and where each starts relative to the first.
  const std::span<uint8_t> audio = buffer.get(static_cast<size_t>(to - from));
  KORVANTA_TRY(file.seek(from));
  KORVANTA_TRY(file.read_exact(audio));
  if (audio.size() < 4) return Error("bad frame header in index");
  std::array<uint8_t, 4> h{};
  std::copy_n(audio.begin(), 4, h.begin());

  std::vector<uint64_t> rel;
  rel.reserve(cut.last - cut.first + 1);
  std::vector<uint8_t> reservoir;
  if (cut.reservoir) {
    // Side information all zero, so it decodes to silence; its last bytes are the main data that
    // the first copied frame may reach back into.
    const size_t n = reservoir_bytes(index);
    const std::vector<uint8_t> main = KORVANTA_TRY(index.main_data_before(file, cut.first, n));
    const PayloadFrame pf = KORVANTA_TRY(frame_for_payload(h, n));
    reservoir.assign(pf.frame_len, 0);
    if (reservoir.size() < 4 + pf.side_info_len + main.size())
      return Error("unexpected MP3 header");
    std::memcpy(reservoir.data(), pf.header.data(), 4);
    std::memcpy(reservoir.data() + reservoir.size() - main.size(), main.data(), main.size());
    rel.push_back(0);
  }
  for (size_t i = cut.first; i < cut.last; ++i)
    rel.push_back(reservoir.size() + index.offsets[i] - from);

  const uint64_t audio_len = reservoir.size() + audio.size();
  const uint16_t music_crc = crc16_arc(audio, crc16_arc(reservoir));
  const std::vector<uint8_t> xing =
      KORVANTA_TRY(xing_frame(index, h, cut, rel, audio_len, music_crc));

  KORVANTA_TRY(w.write(id3_tag(track)));
  KORVANTA_TRY(w.write(xing));
  KORVANTA_TRY(w.write(reservoir));
  return w.write(audio);
}

// --- re-encoded tracks ----------------------------------------------------------------------------

Result<void> write_encoded(Source& source, const Scan& scan, const core::Profile& profile,
                           const ExportTrack& track, core::BufferedWriter& w) {
  const bool pcm = scan.info.bitrate.kind == Bitrate::Kind::Pcm;
  return transcode::encode_track(profile, source, track.start, track.end, pcm,
                                 scan.info.bitrate.bits, track.gain_db, track, w);
}

// The layout of a WAV file whose samples can be cut as bytes: the chunk walk succeeds and the fmt
// chunk holds one code per sample. can_copy and the export judge a file by this one check, so
// that a file offered for a byte copy is one the copy takes (the scan decodes a file whose fmt
// chunk states a block alignment of 0, as FFmpeg repairs it; the copy cannot).
Result<WavLayout> copyable_layout(core::File& file) {
  WavLayout wav = KORVANTA_TRY_CTX(read_wav_layout(file), "reading the WAV structure");
  if (!sample_per_code(wav.fmt)) return Error(std::string(kNotCopyable));
  return wav;
}

// What the name and the scan alone tell: an indexed MP3, or PCM samples in a ".wav" file.
bool copyable_kind(const std::filesystem::path& path, const Scan& scan) {
  if (scan.mp3) return true;
  static constexpr std::string_view kWav[] = {"wav"};
  return core::has_extension(path, kWav) && scan.info.bitrate.kind == Bitrate::Kind::Pcm;
}

}  // namespace

bool can_copy(const std::filesystem::path& path, const Scan& scan) {
  if (!copyable_kind(path, scan)) return false;
  if (scan.mp3) return true;
  auto file = core::File::open(path);
  return file && copyable_layout(*file);
}

// What an `Exporter` keeps open between its tracks: exactly one of a WAV layout (byte copies of
// WAV data), a decoding source (re-encoded tracks) or neither (byte copies of MP3 frames).
struct ExporterState {
  ExporterState(const Scan& s, const core::Profile& p, core::File f)
      : scan(s), profile(p), file(std::move(f)) {}

  const Scan& scan;
  core::Profile profile;
  core::File file;
  std::optional<WavLayout> wav;
  std::unique_ptr<Source> decoded;
  FrameBuffer frames;
};

Exporter::Exporter(std::unique_ptr<ExporterState> state) : s_(std::move(state)) {}
Exporter::Exporter(Exporter&&) noexcept = default;
Exporter& Exporter::operator=(Exporter&&) noexcept = default;
Exporter::~Exporter() = default;

Result<Exporter> Exporter::open(const std::filesystem::path& source, const Scan& scan,
                                const core::Profile& profile) {
  const bool original = profile.kind == core::Profile::Kind::Original;
  if (original && !copyable_kind(source, scan)) return Error(std::string(kNotCopyable));

  core::File file = KORVANTA_TRY(core::File::open(source));  // "opening {source}: ..."
  auto s = std::make_unique<ExporterState>(scan, profile, std::move(file));
  if (original && !scan.mp3) {
    s->wav = KORVANTA_TRY(copyable_layout(s->file));
  } else if (!original) {
    std::shared_ptr<const Mp3Index> index;
    if (scan.mp3) index = std::make_shared<const Mp3Index>(*scan.mp3);
    s->decoded = KORVANTA_TRY(source::open(source, std::move(index)));
  }
  return Exporter(std::move(s));
}

Result<void> Exporter::write(const ExportTrack& track) {
  ExporterState& s = *s_;
  std::error_code ec;
  if (const auto dir = track.out.parent_path(); !dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fs_error(ec);
  }
  // Whatever fails before the rename is "writing {out}" and takes the ".part" file with it;
  // a failed rename is the plain error and leaves the finished ".part" file.
  const std::string writing = fmt::format("writing {}", track.out.string());
  return core::replace_file(
      track.out, with_extension(track.out, "part"),
      [&](core::BufferedWriter& w) {
        return s.wav       ? write_wav_copy(s.file, *s.wav, track, w)
               : s.decoded ? write_encoded(*s.decoded, s.scan, s.profile, track, w)
                           : write_mp3_copy(s.file, *s.scan.mp3, track, s.frames, w);
      },
      core::Durability::none, core::KeepTemp::when_complete, {writing, writing, ""});
}

Result<void> export_tracks(const std::filesystem::path& source, const Scan& scan,
                           std::span<const ExportTrack> tracks, const core::Profile& profile,
                           const std::function<void(size_t)>& on_track) {
  Exporter exporter = KORVANTA_TRY(Exporter::open(source, scan, profile));
  for (size_t i = 0; i < tracks.size(); ++i) {
    KORVANTA_TRY(exporter.write(tracks[i]));
    on_track(i + 1);
  }
  return ok();
}

Result<PayloadFrame> frame_for_payload(std::span<const uint8_t, 4> h, size_t payload) {
  std::array<uint8_t, 4> b{h[0], h[1], h[2], h[3]};
  b[1] |= 0x01;                         // no CRC
  b[2] &= static_cast<uint8_t>(~0x02);  // no padding slot
  const auto parsed = FrameHeader::parse(b);
  if (!parsed) return Error("unexpected MP3 header");
  const uint32_t side = side_info_size(*parsed);
  for (uint8_t idx = 1; idx <= 14; ++idx) {
    b[2] = static_cast<uint8_t>((b[2] & 0x0F) | idx << 4);
    const auto fh = FrameHeader::parse(b);
    if (fh && fh->length >= uint64_t{payload} + side + 4) return PayloadFrame{b, fh->length, side};
  }
  return Error("no MP3 bitrate is large enough");
}

Result<Mp3Cut> plan_mp3_cut(const Mp3Index& index, uint64_t start, uint64_t end) {
  const uint64_t spf = index.samples_per_frame;
  const uint64_t frames = index.offsets.size();
  if (spf == 0) return Error("invalid MP3 index");
  if (start >= sat_mul(frames, spf) || end <= start) return Error("empty track");
  Mp3Cut cut;
  const uint64_t q = start / spf;
  cut.first = static_cast<size_t>(q >= kLeadFrames ? q - kLeadFrames : 0);
  // Nothing comes before frame 0, so it needs no reservoir.
  cut.reservoir = cut.first > 0;
  const uint64_t s0 = cut.first * spf - (cut.reservoir ? spf : 0);
  cut.delay = sat_sub(start - s0, kDecoderDelay);
  const uint64_t s1 = s0 + cut.delay + kDecoderDelay;
  cut.last = static_cast<size_t>(std::min(frames, end / spf + (end % spf != 0)));
  cut.total = spf * (cut.last - cut.first + (cut.reservoir ? 1 : 0));
  cut.padding = std::min<uint64_t>(sat_sub(sat_sub(cut.total, sat_sub(end, s1)), cut.delay), 4095);
  return cut;
}

}  // namespace korvanta::audio::export_
