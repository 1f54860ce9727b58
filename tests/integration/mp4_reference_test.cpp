// The sound track's start offset read from the box structure against what ffprobe reads out of the
// same edit list on files made by ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "audio/mp4.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace korvanta {
namespace {

using testing::fixture;
using testing::run;

// The first non-negative media time of the sound track's edit list, over its timescale, as
// ffprobe's demuxer reports them: the trace lines of each track's edit list and the stream's time
// base (1 / the track's timescale).
std::optional<double> ffprobe_audio_start(const std::filesystem::path& p) {
  const std::string streams =
      run("ffprobe -v error -show_entries stream=index,codec_type,time_base "
          "-of csv=p=0 '" +
          p.string() + "'");
  std::smatch m;
  if (!std::regex_search(streams, m, std::regex(R"((\d+),audio,1/(\d+))"))) return std::nullopt;
  const std::string track = m[1];
  const double timescale = std::stod(m[2]);

  const std::string trace = run("ffprobe -v trace '" + p.string() + "' 2>&1");
  std::istringstream lines(trace);
  std::string line;
  bool in_track = false;
  const std::regex edit(R"(duration=-?\d+ time=(-?\d+) rate=)");
  while (std::getline(lines, line)) {
    if (line.find("].edit_count = ") != std::string::npos) {
      in_track = line.find("track[" + track + "].edit_count") != std::string::npos;
    } else if (in_track && std::regex_search(line, m, edit)) {
      const long long media_time = std::stoll(m[1]);
      if (media_time >= 0) return static_cast<double>(media_time) / timescale;
    }
  }
  return std::nullopt;
}

TEST(Mp4Reference, AudioStartEqualsTheEditListFfprobeReads) {
  struct Case {
    const char* name;
    double expected;  // what ffmpeg writes: its AAC encoder's 1024 priming samples, or 0 after an
                      // empty edit
  };
  const Case cases[] = {
      {"aac.m4a", 1024.0 / 44100},
      {"aac_video.mp4", 1024.0 / 44100},  // the video track comes first
      {"aac_video.mov", 1024.0 / 44100},
      {"aac_delayed.mp4", 0.0},  // an empty edit of 0.5 s, then the audio from media time 0
  };
  for (const Case& c : cases) {
    const auto theirs = ffprobe_audio_start(fixture(c.name));
    ASSERT_TRUE(theirs) << c.name;
    EXPECT_DOUBLE_EQ(*theirs, c.expected) << c.name;
    EXPECT_EQ(audio::mp4::audio_start(fixture(c.name)), theirs) << c.name;
  }
}

}  // namespace
}  // namespace korvanta
