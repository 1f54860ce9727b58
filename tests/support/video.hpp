// Video sources and ffprobe's view of MP4 files, for the tests of the ffmpeg runs.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

// An H.264/AAC MP4 "source.mp4" in `dir` of the given length, 25 frames a second, with a 440 Hz
// tone at `rate`; ffmpeg's AAC encoder puts its priming samples before the audio's first sample,
// so the audio starts after time zero.
inline std::filesystem::path make_h264_source(const TempDir& dir, int seconds, uint32_t rate) {
  std::filesystem::path p = dir / "source.mp4";
  run(fmt::format(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration={0} "
      "-f lavfi -i sine=frequency=440:sample_rate={1}:duration={0} -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -shortest '{2}'",
      seconds, rate, p.string()));
  return p;
}

// ffprobe's key=value lines for the file's format and streams ("TAG:title", "codec_name", ...);
// a key seen more than once keeps every value, in order, joined by ",".
inline std::map<std::string, std::string> probe(const std::filesystem::path& p) {
  const std::string text =
      run("ffprobe -v error -show_entries format=duration:format_tags=title,album,track:"
          "stream=codec_name -of default=noprint_wrappers=1 '" +
          p.string() + "'");
  std::map<std::string, std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string& value = found[line.substr(0, eq)];
    value += (value.empty() ? "" : ",") + line.substr(eq + 1);
  }
  return found;
}

}  // namespace korvanta::testing
