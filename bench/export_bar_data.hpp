// What the export bar benchmarks share: the analysis and the loudness of a 12-hour recording.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/loudness.hpp"
#include "audio/scan.hpp"

namespace korvanta::bench {

inline constexpr uint32_t kTwelveHoursRate = 44'100;
inline constexpr uint64_t kTwelveHoursFrames = uint64_t{kTwelveHoursRate} * 12 * 3600;

// A 320 kbit/s MP3 of 12 hours, stereo at 44.1 kHz; with its (empty) frame index it counts as
// byte-copyable without a file to read.
inline audio::SharedScan twelve_hours_scan() {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.codec = "MP3";
  scan->info.sample_rate = kTwelveHoursRate;
  scan->info.channels = 2;
  scan->info.frames = kTwelveHoursFrames;
  scan->info.bytes = kTwelveHoursFrames / kTwelveHoursRate * 40'000;
  scan->info.bitrate = audio::Bitrate::cbr(320);
  scan->mp3 = audio::Mp3Index{};
  return scan;
}

// Its loudness map, one entry per tenth of a second: 5 s of silence every 5 minutes, music
// between, peaks below full scale.
inline audio::SharedLoudnessMap twelve_hours_loudness() {
  auto map = std::make_shared<core::LoudnessMap>();
  map->hop = kTwelveHoursRate / 10;
  map->block_energy.resize(kTwelveHoursFrames / map->hop);
  map->peak.resize(map->block_energy.size());
  for (size_t i = 0; i < map->peak.size(); ++i) {
    map->block_energy[i] = i % 3000 < 50 ? 0.0f : 0.02f + static_cast<float>(i % 97) * 1e-4f;
    map->peak[i] = 0.3f + static_cast<float>(i % 89) * 0.005f;
  }
  return map;
}

}  // namespace korvanta::bench
