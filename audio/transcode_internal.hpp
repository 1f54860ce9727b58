// What the encoders of transcode.hpp share among their files (transcode.cpp dispatches,
// transcode_flac.cpp, transcode_mp3.cpp and transcode_wav16.cpp encode), not part of the
// interface: the FLAC and 16-bit WAV encoders that `encode_track` calls, and little-endian
// byte appenders.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/source.hpp"
#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::audio::transcode {

// The frames [start, end) as a FLAC stream with our comment block (24 bits for PCM above 16
// bits, else 16), built in memory and written at the end.
Result<void> encode_flac(Source& src, uint64_t start, uint64_t end, bool source_is_pcm,
                         uint32_t pcm_bits, const ExportTrack& track, core::ByteWriter& out);

// The frames [start, end) as a 16-bit PCM WAV file, written as they are read.
Result<void> encode_wav16(Source& src, uint64_t start, uint64_t end, core::ByteWriter& out);

inline void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_text(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace korvanta::audio::transcode
