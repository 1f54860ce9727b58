// The start of the sound track on the presentation timeline of an MP4, M4V or MOV file.
//
// Positions in the application count frames of the decoded audio from its first sample, while
// ffmpeg and the video element work on the presentation timeline, which begins where the sound
// track's edit list says (usually after the encoder's priming samples). Video previews, clips and
// cleaned videos shift their times by this offset. It is read from the box structure alone
// (ISO base media file format); nothing is decoded.
#pragma once

#include <filesystem>
#include <optional>

#include "core/file.hpp"

namespace korvanta::audio::mp4 {

// The media time of the first non-empty edit of the first sound track that has one, in seconds
// (media_time / the track's timescale). Absent when the file cannot be read, is not a box
// structure, or has no sound track with a usable edit list entry; never an error. Reads the
// top-level box headers one by one and the first "moov" box whole; nothing after it.
std::optional<double> audio_start(const std::filesystem::path& path);
std::optional<double> audio_start(core::File& file);

}  // namespace korvanta::audio::mp4
