// What the encoders of transcode.hpp share among their files (transcode.cpp dispatches,
// transcode_flac.cpp, transcode_mp3.cpp and transcode_wav16.cpp encode), not part of the
// interface: the FLAC and 16-bit WAV encoders that `encode_track` calls, the MP3 settings and
// the texts of the encoders' failures (which the tests check on their own), and little-endian
// byte appenders.
#pragma once

#include <cstdint>
#include <string>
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

// MP3 settings derived from the source and the profile.
// The output rate: the input rate when MPEG has it, else 44100 for multiples of 44100, else 48000.
uint32_t mp3_output_rate(uint32_t rate);
// The CBR bit rate: the first of 96 ... 320 kbit/s that is at least `kbps` (320 above 256).
uint32_t mp3_cbr_kbps(uint32_t kbps);

// The names of LAME's result codes: those of its settings and initialisation ("BadSampleFreq"),
// and those of its encoding and flushing calls ("BufferTooSmall"); "Other(-7)" for the rest.
std::string lame_setup_error(int code);
std::string lame_encode_error(int code);

// The body of a FLAC Vorbis comment block (vendor "korvanta") with the track's comments: TITLE,
// ALBUM, TRACKNUMBER and TRACKTOTAL (only with a number), and the ReplayGain pairs.
std::vector<uint8_t> vorbis_comment_block(const ExportTrack& track);

inline void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_text(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace korvanta::audio::transcode
