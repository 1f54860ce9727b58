// One output file of an audio export, and the ReplayGain values written into its tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace korvanta::audio {

// ReplayGain of one exported track, relative to a reference of -18 LUFS.
struct ReplayGain {
  std::optional<std::pair<double, double>> album;  // (gain dB, linear peak)
  double track_gain_db = 0;
  double track_peak = 0;  // linear
  friend bool operator==(const ReplayGain&, const ReplayGain&) = default;
};

struct ExportTrack {
  std::optional<ReplayGain> replay_gain;  // absent until the gains are planned
  std::string title;
  std::string album;   // the source file's stem
  uint64_t n = 0;      // track number from 1; 0 means none
  uint64_t count = 0;  // number of tracks
  std::filesystem::path out;
  uint64_t start = 0;  // half-open range of source frames
  uint64_t end = 0;
  double gain_db = 0;  // applied when re-encoding
  friend bool operator==(const ExportTrack&, const ExportTrack&) = default;
};

}  // namespace korvanta::audio
