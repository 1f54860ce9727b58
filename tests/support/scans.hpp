// Analyses made by hand for tests of code that reads a `Scan` (the export, the previews): the
// facts those readers use, without running the scan.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "audio/mp3index.hpp"
#include "audio/scan.hpp"

namespace korvanta::testing {

// An MP3 file's scan: its frame index and a Cbr or Vbr bit rate from it.
inline audio::Scan mp3_scan(const std::filesystem::path& path) {
  auto index = audio::Mp3Index::build(path);
  if (!index) throw std::runtime_error(index.error().message());
  audio::Scan s;
  s.info.codec = "MP3";
  s.info.sample_rate = index->sample_rate;
  s.info.channels = index->channels;
  s.info.frames = index->offsets.size() * index->samples_per_frame;
  s.info.bitrate = index->min_kbps == index->max_kbps
                       ? audio::Bitrate::cbr(index->min_kbps)
                       : audio::Bitrate::vbr(index->min_kbps, index->avg_kbps, index->max_kbps);
  s.mp3 = std::move(*index);
  return s;
}

// A PCM file's scan (WAV or FLAC): the Pcm bit rate with its bits per sample.
inline audio::Scan pcm_scan(unsigned bits) {
  audio::Scan s;
  s.info.codec = "PCM";
  s.info.bitrate = audio::Bitrate::pcm(bits, 0);
  return s;
}

}  // namespace korvanta::testing
