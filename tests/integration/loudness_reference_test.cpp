// The loudness analysis against FFmpeg's ebur128 filter on the same files: the integrated
// loudness of the whole map (gated over its momentary values) and its largest peak against the
// filter's integrated loudness and true peak.
#include <gtest/gtest.h>

#include <string>

#include "audio/loudness.hpp"
#include "audio/scan.hpp"
#include "core/loudness.hpp"
#include "tests/support/ebur128.hpp"
#include "tests/support/fixtures.hpp"

namespace korvanta {
namespace {

using testing::ffmpeg_ebur128;
using testing::fixture;

TEST(LoudnessReference, WholeMapMatchesFfmpegEbur128) {
  const char* files[] = {
      "level_sine1k_6db.wav",    "level_sine440_20db_48k_mono.wav",
      "level_sine5k_32db.wav",   "level_pink_6db.wav",
      "level_pink_26db_48k.wav", "level_pink_6db.mp3",
      "music_44k_stereo.wav",    "vbr_44k_stereo.mp3",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const auto path = fixture(name);
    auto scan = audio::scan::scan_file(path, nullptr);
    ASSERT_TRUE(scan) << scan.error().message();
    auto map = audio::loudness::analyze(path, *scan, nullptr);
    ASSERT_TRUE(map) << map.error().message();
    const core::RangeLoudness ours = core::measure_range(*map, 0, scan->info.frames);
    const testing::Ebur128 ref = ffmpeg_ebur128(path);
    ASSERT_TRUE(ours.lufs);
    EXPECT_NEAR(*ours.lufs, ref.lufs, 0.1);
    EXPECT_NEAR(ours.peak_db, ref.true_peak_db, 0.2);
  }
}

}  // namespace
}  // namespace korvanta
