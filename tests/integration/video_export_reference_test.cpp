// Clips and joins made by Debian's ffmpeg from an H.264/AAC MP4 whose audio starts after time
// zero, read back with ffprobe: their length, streams and tags, the index before the media data,
// and a cancel in the middle of a long clip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/jobs/video_export.hpp"
#include "audio/mp4.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/video.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using testing::run;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr uint32_t kRate = 44100;
constexpr double kFrame = 1.0 / 25;  // one video frame of the sources

fs::path make_source(const testing::TempDir& dir, int seconds) {
  return testing::make_h264_source(dir, seconds, kRate);
}

using testing::probe;

double duration_of(const fs::path& p) { return std::stod(probe(p)["duration"]); }

// The types of the file's top-level boxes, in order.
std::vector<std::string> top_level_boxes(const fs::path& p) {
  const std::string bytes = testing::read_file(p);
  auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  std::vector<std::string> types;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    types.push_back(bytes.substr(at + 4, 4));
    uint64_t box = be(at, 4);
    if (box == 1 && at + 16 <= bytes.size()) box = be(at + 8, 8);  // a 64-bit size follows
    if (box < 8) break;  // 0: the box runs to the end of the file
    at += box;
  }
  return types;
}

TEST(VideoExportReference, AClipStartsAtTheAudioOffsetAndCarriesItsTags) {
  testing::TempDir dir;
  const fs::path source = make_source(dir, 6);
  const auto offset = audio::mp4::audio_start(source);
  ASSERT_TRUE(offset);
  ASSERT_GT(*offset, 0.0);

  audio::ExportTrack track;
  track.out = dir / "source" / "03 - Intro.mp4";
  track.start = 1 * kRate;
  track.end = 3 * kRate;
  track.gain_db = -3;
  track.title = "Intro";
  track.album = "Live";
  track.n = 3;
  track.count = 7;
  std::vector<float> progress;
  const Result<void> r =
      video_export::cut_clip(kFfmpeg, source, *offset, kRate, track, 23, video_export::never_cancel,
                             [&](float f) { progress.push_back(f); });
  ASSERT_TRUE(r) << r.error().message();

  auto facts = probe(track.out);
  EXPECT_NEAR(std::stod(facts["duration"]), 2.0, kFrame);
  EXPECT_EQ(facts["codec_name"], "h264,aac");
  EXPECT_EQ(facts["TAG:title"], "Intro");
  EXPECT_EQ(facts["TAG:album"], "Live");
  EXPECT_EQ(facts["TAG:track"], "3/7");
  const auto boxes = top_level_boxes(track.out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  EXPECT_TRUE(moov < mdat && mdat != boxes.end()) << ::testing::PrintToString(boxes);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FALSE(fs::exists(track.out.string() + ".part"));
}

TEST(VideoExportReference, AJoinLastsTheSumOfItsRanges) {
  testing::TempDir dir;
  const fs::path source = make_source(dir, 6);
  const double offset = audio::mp4::audio_start(source).value_or(0);
  const std::vector<core::SampleRange> kept = {{kRate / 2, kRate * 3 / 2},
                                               {kRate * 3, kRate * 9 / 2}};
  const fs::path out = dir / "source (cleaned).mp4";
  const Result<void> r =
      video_export::concat_kept(kFfmpeg, source, offset, kRate, kept, 23, out, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NEAR(duration_of(out), 1.0 + 1.5, 2 * kFrame);
  EXPECT_EQ(probe(out)["codec_name"], "h264,aac");
}

TEST(VideoExportReference, ACancelInTheMiddleLeavesNoProcessAndNoPart) {
  testing::TempDir dir;
  const fs::path source = make_source(dir, 60);
  audio::ExportTrack track;
  track.out = dir / "01 - All.mp4";
  track.end = 60 * kRate;
  float at_cancel = -1;
  const Result<void> r = video_export::cut_clip(
      kFfmpeg, source, 0, kRate, track, 23, [&] { return at_cancel >= 0; },
      [&](float f) { at_cancel = f; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cancelled");
  EXPECT_LT(at_cancel, 1.0f) << "ffmpeg was still at work";
  EXPECT_FALSE(fs::exists(track.out.string() + ".part"));
  EXPECT_FALSE(fs::exists(track.out));
  // No child of this process is left, running or as a zombie.
  EXPECT_TRUE(testing::child_processes().empty());
}

}  // namespace
}  // namespace korvanta
