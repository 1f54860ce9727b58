// The ffmpeg command line of the H.264/AAC test source (`make_h264_source` in video.hpp), for
// programs that run it without GoogleTest, such as the desktop test host.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvanta::testing {

// Writes an MP4 at `p` of the given length, 25 frames a second of ffmpeg's test picture, with a
// 440 Hz tone at `rate`; ffmpeg's AAC encoder puts its priming samples before the audio's first
// sample, so the audio starts after time zero.
inline std::string h264_source_command(const std::filesystem::path& p, int seconds, uint32_t rate) {
  return fmt::format(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration={0} "
      "-f lavfi -i sine=frequency=440:sample_rate={1}:duration={0} -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -shortest '{2}'",
      seconds, rate, p.string());
}

}  // namespace korvanta::testing
