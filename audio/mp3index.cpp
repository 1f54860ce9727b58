/*
 * Finds the Layer III audio frames of an MP3 by walking its headers, and fetches the main data
 * that frames borrow from those before them. Building the index starts past an ID3 tag, reads
 * through a buffered window, steps a byte at a time until a header is confirmed, then jumps frame
 * by frame. It keeps file offsets and bit rate figures, not audio. The two reservoir queries work
 * on a finished index and the same file: they seek to the stored offsets and parse the headers
 * again, so a file changed since then can make them fail.
 */
#include "audio/mp3index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/numeric.hpp"

namespace korvanta::audio {
namespace {

// Layer III bit rates in kbit/s by bit rate index; 0 (free format) and 15 are never looked up.
constexpr std::array<uint32_t, 15> kKbpsMpeg1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 15> kKbpsMpeg2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                 64, 80, 96, 112, 128, 144, 160};
// Halved or quartered by the version number in parse: 44100 becomes 22050 for version 1 and 11025
// for version 2.
constexpr std::array<uint32_t, 3> kRatesMpeg1 = {44100, 48000, 32000};

constexpr char kBadHeader[] = "bad frame header in index";

bool starts_with(std::span<const uint8_t> bytes, size_t at, std::string_view tag) {
  return bytes.size() >= at + tag.size() &&
         std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

// Where frame i's main data starts: after its header, its CRC and its side information.
uint64_t main_data_start(uint64_t offset, const FrameHeader& h, bool crc) {
  return offset + 4 + (crc ? 2 : 0) + side_info_size(h);
}

}  // namespace

// Returns nothing for bytes that cannot start a frame whose length is computable, which lets the
// scan try it at arbitrary positions. The sync test takes eleven set bits: the whole first byte
// and the top three of the second.
std::optional<FrameHeader> FrameHeader::parse(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] < 0xE0) return std::nullopt;
  const unsigned version_bits = (b[1] >> 3) & 3;
  if (version_bits == 1) return std::nullopt;       // reserved
  if (((b[1] >> 1) & 3) != 1) return std::nullopt;  // Layer III only
  const unsigned rate_index = b[2] >> 4;
  if (rate_index == 0 || rate_index == 15) return std::nullopt;
  const unsigned sr_index = (b[2] >> 2) & 3;
  // Together with the bit rate check this keeps the table lookups below in bounds.
  if (sr_index == 3) return std::nullopt;

  FrameHeader h;
  h.version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  h.kbps = h.version == 0 ? kKbpsMpeg1[rate_index] : kKbpsMpeg2[rate_index];
  h.sample_rate = kRatesMpeg1[sr_index] >> h.version;
  h.samples_per_frame = h.version == 0 ? 1152 : 576;
  h.channels = (b[3] >> 6) == 3 ? 1 : 2;
  const uint64_t coefficient = h.version == 0 ? 144000 : 72000;
  // The division rounds down and the padding bit adds one byte: 128 kbit/s at 44100 Hz gives
  // 18432000 / 44100 = 417, or 418 with padding.
  h.length = coefficient * h.kbps / h.sample_rate + ((b[2] >> 1) & 1);
  return h;
}

uint32_t side_info_size(const FrameHeader& h) {
  if (h.version == 0) return h.channels == 1 ? 17 : 32;
  return h.channels == 1 ? 9 : 17;
}

// The bit is inverted: 0 means that a two-byte CRC follows the header.
bool has_crc(std::span<const uint8_t> header_bytes) {
  return header_bytes.size() >= 2 && (header_bytes[1] & 1) == 0;
}

// The returned span points into the window buffer, so a later read that refills the window
// invalidates it. Seek errors, read errors and short reads all come back as no value, as does a
// range past the end of the file.
std::optional<std::span<const uint8_t>> FrameReader::read(uint64_t pos, size_t count) {
  if (pos > length_ || count > length_ - pos) return std::nullopt;
  // Compared by subtraction, after the start is known to lie inside the window, so that no sum can
  // overflow.
  const bool covered = pos >= buf_start_ && pos - buf_start_ <= buf_.size() &&
                       count <= buf_.size() - (pos - buf_start_);
  if (!covered) {
    buf_.resize(static_cast<size_t>(std::min<uint64_t>(length_ - pos, kWindow)));
    buf_start_ = pos;
    size_t got = 0;
    if (file_.seek(pos)) {
      auto n = file_.read(buf_);
      if (n) got = *n;
    }
    buf_.resize(got);
    if (count > got) return std::nullopt;
  }
  return std::span<const uint8_t>(buf_).subspan(static_cast<size_t>(pos - buf_start_), count);
}

Result<Mp3Index> Mp3Index::build(const std::filesystem::path& path) {
  core::File file = KORVANTA_TRY(core::File::open(path));
  return build(file);
}

Result<Mp3Index> Mp3Index::build(core::File& file) {
  const uint64_t length = KORVANTA_TRY(file.size());
  FrameReader reader(file, length);

  uint64_t start = 0;
  if (auto id3 = reader.read(0, 10); id3 && starts_with(*id3, 0, "ID3")) {
    const auto& t = *id3;
    // The tag size has seven bits per byte and leaves out the ten-byte header: bytes 0, 0, 2, 1
    // give 257, so the scan starts at 267.
    start = ((uint64_t{t[6]} & 0x7F) << 21 | (uint64_t{t[7]} & 0x7F) << 14 |
             (uint64_t{t[8]} & 0x7F) << 7 | (uint64_t{t[9]} & 0x7F)) +
            10;
    if (t[5] & 0x10) start += 10;  // footer present
  }

  // Version, sample rate, channels and samples per frame of the first confirmed frame.
  std::optional<FrameHeader> reference;
  Mp3Index index;
  index.min_kbps = std::numeric_limits<uint32_t>::max();
  index.end = start;
  uint64_t sum = 0;

  uint64_t pos = start;
  // The first test protects the unsigned subtraction, since a tag size can put the start beyond
  // the end of the file.
  while (pos <= length && length - pos >= 4) {
    std::optional<FrameHeader> h;
    if (auto bytes = reader.read(pos, 4)) h = FrameHeader::parse(*bytes);
    // Once a frame is confirmed, headers of another version or sample rate are passed over as
    // data. A differing channel count is accepted.
    if (!h || (reference &&
               (h->version != reference->version || h->sample_rate != reference->sample_rate))) {
      ++pos;
      continue;
    }
    const uint64_t next = pos + h->length;
    if (next > length) break;  // a cut-off last frame is not indexed

    // A frame counts only when what follows it is the end of the file, a tag, or another header
    // of the same stream: a lone false sync in the data never enters the index.
    bool confirmed = length - next < 4;
    if (!confirmed) {
      if (auto tag = reader.read(next, 3); tag && starts_with(*tag, 0, "TAG")) confirmed = true;
    }
    if (!confirmed) {
      if (auto ape = reader.read(next, 8); ape && starts_with(*ape, 0, "APETAGEX"))
        confirmed = true;
    }
    if (!confirmed) {
      if (auto nb = reader.read(next, 4)) {
        auto nh = FrameHeader::parse(*nb);
        confirmed = nh && nh->version == h->version && nh->sample_rate == h->sample_rate;
      }
    }
    if (!confirmed) {
      ++pos;
      continue;
    }

    bool info_frame = false;
    // 64 bytes cover the furthest tag looked for: 4 + 32 + 8 = 44 for Xing or Info, 40 for VBRI.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(h->length, 64));
    if (auto body = reader.read(pos, want)) {
      const auto& f = *body;
      const size_t s = side_info_size(*h);
      // A Xing or Info tag after all-zero side information, or a VBRI tag at byte 36.
      info_frame =
          (f.size() >= s + 8 && (starts_with(f, 4 + s, "Xing") || starts_with(f, 4 + s, "Info")) &&
           std::all_of(f.begin() + 4, f.begin() + 4 + static_cast<std::ptrdiff_t>(s),
                       [](uint8_t v) { return v == 0; })) ||
          (f.size() >= 40 && starts_with(f, 36, "VBRI"));
    }
    // An info frame carries no audio, so it stays out of the offsets, the bit rate figures and the
    // end, yet it can still set the reference below.
    if (!info_frame) {
      index.offsets.push_back(pos);
      index.min_kbps = std::min(index.min_kbps, h->kbps);
      index.max_kbps = std::max(index.max_kbps, h->kbps);
      sum += h->kbps;
      index.end = next;
    }
    if (!reference) reference = h;
    pos = next;
  }

  if (!reference) return Error("no MPEG Layer III frames found");
  // Reached when info frames were the only ones confirmed. Returning here also avoids a division
  // by zero below and keeps the initial min_kbps from reaching a caller.
  if (index.offsets.empty()) return Error("no MPEG audio frames found");
  index.samples_per_frame = reference->samples_per_frame;
  index.sample_rate = reference->sample_rate;
  index.channels = reference->channels;
  // A plain mean over frames is also the mean over time, because frames of one version hold
  // equally many samples. It rounds down: 128, 128 and 160 give 138.
  index.avg_kbps = static_cast<uint32_t>(sum / index.offsets.size());
  return index;
}

Result<Reservoir> Mp3Index::frame_reservoir(core::File& file, size_t i) const {
  if (i >= offsets.size()) return Error(kBadHeader);
  // Eight bytes hold the header, an optional CRC and the two bytes main_data_begin may span.
  std::array<uint8_t, 8> b{};
  KORVANTA_TRY(file.seek(offsets[i]));
  KORVANTA_TRY(file.read_exact(b));
  const auto h = FrameHeader::parse(b);
  if (!h) return Error(kBadHeader);
  const bool crc = has_crc(b);
  const size_t p = crc ? 6 : 4;
  Reservoir r;
  // The field has nine bits in version 0 and eight otherwise: bytes 0x12 0x80 give 36 + 1 = 37.
  r.main_data_begin = h->version == 0 ? static_cast<uint16_t>(b[p] << 1 | b[p + 1] >> 7) : b[p];
  const uint64_t next = i + 1 < offsets.size() ? offsets[i + 1] : end;
  r.main_data_size = sat_sub(next, main_data_start(offsets[i], *h, crc));
  return r;
}

// Returns exactly n bytes: the main data that ends where frame k begins, with headers and side
// information left out. With n = 500 and 300 bytes in frame k - 1, the last 200 come from frame k
// - 2. A k past the last frame counts from the end of the audio.
Result<std::vector<uint8_t>> Mp3Index::main_data_before(core::File& file, size_t k,
                                                        size_t n) const {
  k = std::min(k, offsets.size());
  // Pieces of main data, latest frame first; only the bytes still needed are read of each.
  std::vector<std::vector<uint8_t>> pieces;
  size_t collected = 0;
  for (size_t j = k; j > 0 && collected < n; --j) {
    const size_t i = j - 1;
    std::array<uint8_t, 4> hb{};
    KORVANTA_TRY(file.seek(offsets[i]));
    KORVANTA_TRY(file.read_exact(hb));
    const auto h = FrameHeader::parse(hb);
    if (!h) return Error(kBadHeader);
    const uint64_t from = main_data_start(offsets[i], *h, has_crc(hb));
    const uint64_t to = j < offsets.size() ? offsets[j] : end;
    const uint64_t size = sat_sub(to, from);
    const uint64_t take = std::min<uint64_t>(size, n - collected);
    std::vector<uint8_t> piece(static_cast<size_t>(take));
    if (take > 0) {
      // The bytes nearest to frame k are the ones needed, so a partial piece is taken from the
      // tail of its frame.
      KORVANTA_TRY(file.seek(to - take));
      KORVANTA_TRY(file.read_exact(piece));
    }
    collected += piece.size();
    pieces.push_back(std::move(piece));
  }
  // When the frames before k hold too little, the shortfall becomes leading zeros, which keeps the
  // real bytes aligned to the end. The pieces then go in reversed, back into file order.
  std::vector<uint8_t> out(n - collected, 0);
  out.reserve(n);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    out.insert(out.end(), it->begin(), it->end());
  return out;
}

}  // namespace korvanta::audio
