/*
 * Finds the samples of a RIFF/WAVE file by walking its chunks, and supplies the pieces for a new
 * file that carries a run of them unchanged. The layout keeps the fmt bytes as read, so they can
 * be tested for fixed-size codes and placed in a new header without being rebuilt. Sample bytes
 * are then copied from a file offset straight into the output buffer. All multi-byte numbers are
 * assembled byte by byte as little-endian, whatever the host's order.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/numeric.hpp"

namespace korvanta::audio::export_ {

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

void put_le32(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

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
    // The first test guards the second: len - p is unsigned and would wrap once a chunk's claimed
    // size has carried p past the end.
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
      // The block alignment sits in bytes 12 and 13, so 14 bytes is the least that can be read
      // here.
      if (fmt->size() < 14) return Error("fmt chunk too short");
      const auto align = static_cast<uint16_t>(le16(fmt->data() + 12));
      if (align == 0) return Error("invalid block alignment");
      return WavLayout{std::move(*fmt), body, std::min(len - body, size), align};
    }
    // Chunks start on even offsets, so an odd size is followed by a pad byte that it doesn't
    // count: a 3-byte body at 20 puts the next chunk at 24.
    p = body + size + (size & 1);
  }
}

bool sample_per_code(std::span<const uint8_t> fmt) {
  if (fmt.size() < 2) return false;
  uint32_t tag = le16(fmt.data());
  // In the extensible form the SubFormat starts at byte 24 and its first two bytes carry the
  // format code. A shorter chunk keeps 0xFFFE and is refused below.
  if (tag == 0xFFFE && fmt.size() >= 26) tag = le16(fmt.data() + 24);  // the SubFormat's code
  return tag == 1 || tag == 3 || tag == 6 || tag == 7;                 // PCM, float, A-law, mu-law
}

// The 20 is "WAVE" (4) plus two chunk headers (8 each). A 16-byte fmt with 1001 data bytes gives
// 36 + 1002 = 1038.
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
    // Zero means end of file only because want is above 0, which needs spare to return a span with
    // room.
    if (n == 0) return Error("the recording is shorter than its WAV structure says");
    out.commit(n);
    rest -= n;
  }
  return ok();
}

}  // namespace korvanta::audio::export_
