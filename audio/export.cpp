#include "audio/export.hpp"

#if defined(__x86_64__)
#include <wmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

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

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

void put_be(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

void put_le32(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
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
  std::memcpy(tag, index.min_kbps == index.max_kbps ? "Info" : "Xing", 4);
  put_be(tag + 4, 15, 4);  // frame count, byte count, table of contents and quality present
  put_be(tag + 8, c, 4);
  put_be(tag + 12, n, 4);
  for (uint64_t j = 0; j < 100; ++j) {
    const uint64_t i = std::min(c - 1, j * c / 100);
    tag[16 + j] = static_cast<uint8_t>(std::min<uint64_t>(255, 256 * (z + offsets[i]) / n));
  }
  put_be(tag + 116, 0, 4);  // quality
  std::memcpy(tag + 120, "LAME3.100", 9);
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

}  // namespace

bool sample_per_code(std::span<const uint8_t> fmt) {
  if (fmt.size() < 2) return false;
  uint32_t tag = le16(fmt.data());
  if (tag == 0xFFFE && fmt.size() >= 26) tag = le16(fmt.data() + 24);  // the SubFormat's code
  return tag == 1 || tag == 3 || tag == 6 || tag == 7;                 // PCM, float, A-law, mu-law
}

uint64_t wav_riff_size(size_t fmt_len, uint64_t data_bytes) {
  return sat_add(20 + fmt_len + (fmt_len & 1), sat_add(data_bytes, data_bytes & 1));
}

std::vector<uint8_t> wav_header(std::span<const uint8_t> fmt, uint64_t data_bytes) {
  std::vector<uint8_t> head{'R', 'I', 'F', 'F'};
  put_le32(head, wav_riff_size(fmt.size(), data_bytes));
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le32(head, fmt.size());
  head.insert(head.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1) head.push_back(0);
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  put_le32(head, data_bytes);
  return head;
}

Result<void> copy_bytes(core::File& file, uint64_t offset, uint64_t bytes,
                        core::BufferedWriter& out) {
  KORVANTA_TRY(file.seek(offset));
  for (uint64_t rest = bytes; rest > 0;) {
    const std::span<uint8_t> room = KORVANTA_TRY(out.spare());
    const size_t want = static_cast<size_t>(std::min<uint64_t>(rest, room.size()));
    const size_t n = KORVANTA_TRY(file.read(room.first(want)));
    if (n == 0) return Error("the recording is shorter than its WAV structure says");
    out.commit(n);
    rest -= n;
  }
  return ok();
}

namespace {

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

Result<void> export_tracks(const std::filesystem::path& source, const Scan& scan,
                           std::span<const ExportTrack> tracks, const core::Profile& profile,
                           const std::function<void(size_t)>& on_track) {
  const bool original = profile.kind == core::Profile::Kind::Original;
  if (original && !copyable_kind(source, scan)) return Error(std::string(kNotCopyable));

  core::File file = KORVANTA_TRY(core::File::open(source));  // "opening {source}: ..."
  std::optional<WavLayout> wav;
  std::unique_ptr<Source> decoded;
  FrameBuffer frames;
  if (original && !scan.mp3) {
    wav = KORVANTA_TRY(copyable_layout(file));
  } else if (!original) {
    std::shared_ptr<const Mp3Index> index;
    if (scan.mp3) index = std::make_shared<const Mp3Index>(*scan.mp3);
    decoded = KORVANTA_TRY(source::open(source, std::move(index)));
  }

  for (size_t i = 0; i < tracks.size(); ++i) {
    const ExportTrack& track = tracks[i];
    std::error_code ec;
    if (const auto dir = track.out.parent_path(); !dir.empty()) {
      std::filesystem::create_directories(dir, ec);
      if (ec) return fs_error(ec);
    }
    // Whatever fails before the rename is "writing {out}" and takes the ".part" file with it;
    // a failed rename is the plain error and leaves the finished ".part" file.
    const std::string writing = fmt::format("writing {}", track.out.string());
    KORVANTA_TRY(core::replace_file(
        track.out, with_extension(track.out, "part"),
        [&](core::BufferedWriter& w) {
          return wav       ? write_wav_copy(file, *wav, track, w)
                 : decoded ? write_encoded(*decoded, scan, profile, track, w)
                           : write_mp3_copy(file, *scan.mp3, track, frames, w);
        },
        core::Durability::none, core::KeepTemp::when_complete, {writing, writing, ""}));
    on_track(i + 1);
  }
  return ok();
}

Result<WavLayout> read_wav_layout(core::File& file) {
  const uint64_t len = KORVANTA_TRY(file.size());
  std::array<uint8_t, 12> riff{};
  KORVANTA_TRY(file.seek(0));
  const size_t got = KORVANTA_TRY(file.read(riff));
  if (got < riff.size() || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return Error("not a RIFF/WAVE file (RF64 and others aren't supported yet)");
  }
  std::optional<std::vector<uint8_t>> fmt;
  for (uint64_t p = 12;;) {
    if (p > len || len - p < 8) return Error("no data chunk");
    std::array<uint8_t, 8> head{};
    KORVANTA_TRY(file.seek(p));
    KORVANTA_TRY(file.read_exact(head));
    const uint64_t size = le32(head.data() + 4);
    const uint64_t body = p + 8;
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      // Never more than the file holds: a damaged size must not become a huge allocation.
      std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, len - body)));
      KORVANTA_TRY(file.read_exact(bytes));
      if (bytes.size() < size) return Error("fmt chunk too short");
      fmt = std::move(bytes);
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      if (!fmt) return Error("data chunk before fmt chunk");
      if (fmt->size() < 14) return Error("fmt chunk too short");
      const auto align = static_cast<uint16_t>(le16(fmt->data() + 12));
      if (align == 0) return Error("invalid block alignment");
      return WavLayout{std::move(*fmt), body, std::min(len - body, size), align};
    }
    p = body + size + (size & 1);
  }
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

namespace {

// CRC-16/ARC tables for slicing by 8: table k gives the CRC of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      for (int k = 0; k < 8; ++k) r = r & 1 ? (r >> 1) ^ 0xA001 : r >> 1;
      t[0][i] = static_cast<uint16_t>(r);
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) {
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
      }
    }
    return t;
  }();
  return tables;
}

inline uint16_t crc_step8(const CrcTables& t, uint16_t crc, const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian: byte 0 lands in the low bits, as the register wants
  v ^= crc;
  return static_cast<uint16_t>(t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
                               t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^
                               t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56]);
}

uint16_t crc_serial(const CrcTables& t, const uint8_t* p, size_t n, uint16_t crc) {
  for (; n >= 8; p += 8, n -= 8) crc = crc_step8(t, crc, p);
  for (; n > 0; ++p, --n) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
// x^k mod P for P = x^16 + x^15 + x^2 + 1, in the bit order of the reflected register: the
// coefficient of x^m at bit 63 - m of a 64-bit word.
uint64_t reflected_x_pow_mod(unsigned k) {
  uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  uint64_t out = 0;
  for (unsigned m = 0; m < 16; ++m) {
    if (r >> m & 1) out |= uint64_t{1} << (63 - m);
  }
  return out;
}

// Folding with carry-less multiplication: sixteen bytes A followed by `d` bits of message count
// as A * x^d, and A * x^d mod P only needs A's two halves times x^(d+63) and x^(d-1) mod P (the
// reflected product carries one extra factor x). The folded remainder keeps the CRC, which the
// tables finish over its last sixteen bytes and the tail.
struct FoldConstants {
  __m128i by128, by512;
};

const FoldConstants& fold_constants() {
  static const FoldConstants k = [] {
    auto pair = [](unsigned d) {
      return _mm_set_epi64x(static_cast<long long>(reflected_x_pow_mod(d - 1)),
                            static_cast<long long>(reflected_x_pow_mod(d + 63)));
    };
    return FoldConstants{pair(128), pair(512)};
  }();
  return k;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint16_t crc_clmul(const uint8_t* p, size_t n,
                                                          uint16_t crc) {
  const FoldConstants& k = fold_constants();
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The initial register is the same as its value xored into the first two bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(fold(x0, k.by512), load(p));
    x1 = _mm_xor_si128(fold(x1, k.by512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k.by512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k.by512), load(p + 48));
  }
  x1 = _mm_xor_si128(fold(x0, k.by128), x1);
  x2 = _mm_xor_si128(fold(x1, k.by128), x2);
  __m128i x = _mm_xor_si128(fold(x2, k.by128), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, k.by128), load(p));
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc_serial(crc_tables(), p, n, crc_serial(crc_tables(), rest, 16, 0));
}
#endif

}  // namespace

uint16_t crc16_arc(std::span<const uint8_t> bytes, uint16_t crc) {
#if defined(__x86_64__)
  static const bool clmul = __builtin_cpu_supports("pclmul");
  if (clmul && bytes.size() >= 256) return crc_clmul(bytes.data(), bytes.size(), crc);
#endif
  return crc_serial(crc_tables(), bytes.data(), bytes.size(), crc);
}

}  // namespace korvanta::audio::export_
