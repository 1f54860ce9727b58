// Video sources and ffprobe's view of MP4 files, for the tests of the ffmpeg runs.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/h264_source.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

// An H.264/AAC MP4 "source.mp4" in `dir` (see `h264_source_command`).
inline std::filesystem::path make_h264_source(const TempDir& dir, int seconds, uint32_t rate) {
  std::filesystem::path p = dir / "source.mp4";
  run(h264_source_command(p, seconds, rate));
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
