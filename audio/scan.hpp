// The analysis of one recording, made in one decoding pass and immutable once made: the stream
// facts, the MP3 frame index of an MP3 file, the peak pyramid the waveforms are drawn from, and
// the level envelope silence detection reads. Shared between threads as std::shared_ptr<const Scan>.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/mp3index.hpp"
#include "audio/progress.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "core/loudness.hpp"

namespace korvanta::audio {

// Bit rate of a source; kbps values are kilobits per second.
struct Bitrate {
  enum class Kind : uint8_t { Cbr = 0, Vbr = 1, Pcm = 2, Unknown = 3, Estimated = 4 };

  Kind kind = Kind::Unknown;
  uint32_t kbps = 0;  // Cbr, Pcm, Estimated; the average for Vbr
  uint32_t min = 0;   // Vbr
  uint32_t max = 0;   // Vbr
  uint32_t bits = 0;  // Pcm: bits per sample

  static Bitrate cbr(uint32_t kbps) { return {Kind::Cbr, kbps, 0, 0, 0}; }
  static Bitrate vbr(uint32_t min, uint32_t avg, uint32_t max) {
    return {Kind::Vbr, avg, min, max, 0};
  }
  static Bitrate pcm(uint32_t bits, uint32_t kbps) { return {Kind::Pcm, kbps, 0, 0, bits}; }
  static Bitrate unknown() { return {}; }
  static Bitrate estimated(uint32_t kbps) { return {Kind::Estimated, kbps, 0, 0, 0}; }

  friend bool operator==(const Bitrate&, const Bitrate&) = default;
};

__extension__ using uint128 = unsigned __int128;

struct SourceInfo {
  std::string codec;         // "MP3", "PCM 16-bit", the decoder's short name, or "Unknown codec"
  uint32_t sample_rate = 0;  // frames per second of the decoded track
  uint16_t channels = 1;     // at least 1
  uint64_t frames = 0;       // frames actually decoded
  uint64_t bytes = 0;        // size of the file
  Bitrate bitrate;
  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// Five levels of (min, max) pairs over all channels, 16-bit; level 0 has one pair per 256 frames
// and each further level one pair per four entries of the level below.
struct PeakPyramid {
  static constexpr size_t kLevels = 5;
  static constexpr uint64_t kFramesPerEntry0 = 256;
  std::array<std::vector<std::pair<int16_t, int16_t>>, kLevels> levels;
  friend bool operator==(const PeakPyramid&, const PeakPyramid&) = default;
};

struct Scan {
  SourceInfo info;
  std::optional<Mp3Index> mp3;  // present for files scanned as MP3
  PeakPyramid peaks;
  core::Loudness loudness;
  // The file that the analysis describes, as it was when the analysis was loaded or made (its
  // device and inode, birth time, size and modification time), which `scan::load_or_scan` sets
  // (the cache file does not hold it). The jobs that read the file again compare it first
  // (`scan::unchanged`). Absent for an analysis made otherwise.
  std::optional<core::FileIdentity> file;
  friend bool operator==(const Scan&, const Scan&) = default;
};

using SharedScan = std::shared_ptr<const Scan>;

namespace scan {

// Analyses a file in one decoding pass. A file whose extension is "mp3" (any letter case) gets
// its frame index first and is decoded through it, so that its frames are counted exactly as the
// player and the byte copies count them. Progress goes from 0.02 to 1 in steps of at least 0.01
// (none while the length is unknown). A decode error after the first frame ends the pass quietly
// and the scan covers what was decoded; before it, and when the file's metadata, its index or
// its decoder cannot be had, the scan fails with that error.
Result<Scan> scan_file(const std::filesystem::path& path, const ProgressFn& progress);

}  // namespace scan

}  // namespace korvanta::audio
