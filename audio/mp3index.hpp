// The MP3 frame index: where every MPEG audio Layer III frame of a file lies, with the stream's
// shape and bit rates, and the two per-frame reads that seeking and byte copies make through it.
//
// MPEG frame i of an index covers the sample frames [i * samples_per_frame,
// (i + 1) * samples_per_frame) of the decoded stream, counted from the first decoded sample with
// no gapless trimming. The Xing, Info or VBRI frame that encoders put first is not indexed (it
// decodes to silence and carries no audio), and neither is a cut-off last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::audio {

// The decoded 4-byte header of one MPEG audio Layer III frame.
struct FrameHeader {
  uint64_t length = 0;  // bytes, padding byte included
  uint32_t sample_rate = 0;
  uint32_t kbps = 0;
  uint32_t samples_per_frame = 0;  // 1152 (MPEG-1) or 576
  uint16_t channels = 0;           // 1 for single channel, 2 for every other mode
  uint8_t version = 0;             // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5

  // The header in the first four bytes; absent when they are not a valid Layer III header
  // (free format, a forbidden bit rate or sample rate, Layers I and II, the reserved version).
  static std::optional<FrameHeader> parse(std::span<const uint8_t> bytes);

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// Bytes of side information after the header (and after the CRC when there is one).
uint32_t side_info_size(const FrameHeader& h);
// Whether the header bytes announce a 16-bit CRC after the header (protection bit 0).
bool has_crc(std::span<const uint8_t> header_bytes);

// Bit-reservoir facts of one indexed frame.
struct Reservoir {
  uint16_t main_data_begin = 0;  // bytes of this frame's main data held by earlier frames
  uint64_t main_data_size = 0;   // bytes from this frame's main data start to the next frame
  friend bool operator==(const Reservoir&, const Reservoir&) = default;
};

struct Mp3Index {
  std::vector<uint64_t> offsets;  // first header byte of every audio frame, ascending
  uint32_t samples_per_frame = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint32_t min_kbps = 0;
  uint32_t max_kbps = 0;
  uint32_t avg_kbps = 0;  // mean of the indexed frames' bit rates, rounded down
  uint64_t end = 0;       // byte just after the last indexed frame

  // Reads the whole file once. Errors: the system's error when it cannot be opened or measured,
  // "no MPEG Layer III frames found" when no confirmed frame chain exists, and "no MPEG audio
  // frames found" when the only frame is a Xing, Info or VBRI frame. Read failures during the
  // scan count as "no header here" and never fail the build.
  static Result<Mp3Index> build(const std::filesystem::path& path);
  static Result<Mp3Index> build(core::File& file);

  // main_data_begin and main-data size of frame i (i below offsets.size()). Reads 8 bytes. An
  // offset that no longer holds a header gives "bad frame header in index".
  Result<Reservoir> frame_reservoir(core::File& file, size_t i) const;

  // Exactly n bytes: the last n bytes of the main data of the frames before frame k, in file
  // order, with zero bytes in front when those frames hold fewer.
  Result<std::vector<uint8_t>> main_data_before(core::File& file, size_t k, size_t n) const;

  friend bool operator==(const Mp3Index&, const Mp3Index&) = default;
};

// Positioned reads of a few bytes (at most 64 at a time) through one buffer of up to 1 MiB that
// starts at the position of its last refill. Sequential scans thus read the file once; 1 MiB
// (about 26 s of 320 kbit/s frames) makes the index of a 2-hour file some 270 reads.
class FrameReader {
 public:
  static constexpr size_t kWindow = 1 << 20;

  FrameReader(core::File& file, uint64_t file_length) : file_(file), length_(file_length) {}

  // The bytes [pos, pos + count); absent when they reach past the end of the file or the read
  // fails. The view stays valid until the next call.
  std::optional<std::span<const uint8_t>> read(uint64_t pos, size_t count);

 private:
  core::File& file_;
  uint64_t length_;
  std::vector<uint8_t> buf_;
  uint64_t buf_start_ = 0;
};

}  // namespace korvanta::audio
