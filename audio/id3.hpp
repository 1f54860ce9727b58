// The tags of exported tracks: the ID3v2.3 tag that every exported MP3 file starts with, and the
// ReplayGain texts that both the ID3 tag and the FLAC comment block carry. Pure: these build bytes
// and texts from an `ExportTrack` and cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/export_track.hpp"

namespace korvanta::audio::export_ {

// The ID3v2.3 tag of a track: TIT2 (title), TALB (album), TRCK ("n/count", only when n is not 0)
// as UTF-16 text frames with a byte-order mark, then one TXXX frame per ReplayGain pair. A frame
// whose text is empty is left out; a track with nothing to tag gets the 10-byte header alone.
// No extended header, padding or footer.
std::vector<uint8_t> id3_tag(const ExportTrack& track);

// The ReplayGain key/value texts in writing order: track gain ("+1.25 dB"; a gain that rounds
// to zero is "+0.00 dB", never "-0.00 dB"), track peak ("0.891251"), and, when the album pair
// is present, album gain and album peak. Locale-free.
std::vector<std::pair<std::string, std::string>> replaygain_pairs(const ReplayGain& gain);

}  // namespace korvanta::audio::export_
