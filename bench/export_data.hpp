// What the export benchmarks share: the long MP3 recording named by KORVANTA_BENCH_FILE with its
// frame index (built once, as the scan would have), and its 12 tracks of equal length into the
// folder KORVANTA_BENCH_OUT.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/scan.hpp"

namespace korvanta::bench {

inline const char* env(const char* name) {
  const char* p = std::getenv(name);
  return p ? p : "";
}

// The recording's analysis: its frame index, length and rate; no index when it cannot be read.
inline const audio::SharedScan& recording_scan() {
  static const audio::SharedScan scan = [] {
    audio::Scan s;
    if (auto index = audio::Mp3Index::build(env("KORVANTA_BENCH_FILE"))) {
      s.info.sample_rate = index->sample_rate;
      s.info.frames = index->offsets.size() * index->samples_per_frame;
      s.mp3 = std::move(*index);
    }
    return std::make_shared<const audio::Scan>(std::move(s));
  }();
  return scan;
}

// 12 tracks of equal length over `frames`, written as "N.EXT" into KORVANTA_BENCH_OUT.
inline std::vector<audio::ExportTrack> twelve_tracks(uint64_t frames, const char* ext) {
  const std::filesystem::path out = env("KORVANTA_BENCH_OUT");
  std::vector<audio::ExportTrack> tracks(12);
  for (size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].title = "Track " + std::to_string(i + 1);
    tracks[i].album = "Bench";
    tracks[i].n = i + 1;
    tracks[i].count = tracks.size();
    tracks[i].out = out / (std::to_string(i + 1) + "." + ext);
    tracks[i].start = frames * i / tracks.size();
    tracks[i].end = frames * (i + 1) / tracks.size();
  }
  return tracks;
}

}  // namespace korvanta::bench
