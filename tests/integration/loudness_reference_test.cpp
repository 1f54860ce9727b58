// The loudness analysis against FFmpeg's ebur128 filter on the same files: the integrated
// loudness of the whole map (gated over its momentary values) and its largest peak against the
// filter's integrated loudness and true peak.
#include <gtest/gtest.h>

#include <string>

#include "audio/loudness.hpp"
#include "audio/scan.hpp"
#include "core/loudness.hpp"
#include "core/numeric.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace korvanta {
namespace {

using testing::fixture;
using testing::run;

struct Reference {
  double lufs = 0;          // integrated loudness
  double true_peak_db = 0;  // true peak, dBFS
};

// The number after the last occurrence of `key` in `text`.
double number_after_last(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in ffmpeg's output:\n" << text;
    return 0;
  }
  size_t begin = at + key.size();
  while (begin < text.size() && text[begin] == ' ') ++begin;
  size_t end = begin;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  double v = 0;
  EXPECT_TRUE(parse_double(text.substr(begin, end - begin), v)) << text.substr(begin, end - begin);
  return v;
}

// The filter's integrated loudness from its frame metadata (three decimals; the summary has one)
// and its true peak from the summary.
Reference ffmpeg_ebur128(const std::filesystem::path& p) {
  const std::string out =
      run("ffmpeg -nostdin -hide_banner -nostats -i '" + p.string() +
          "' -af ebur128=peak=true:metadata=1,ametadata=print:file=- -f null - 2>&1");
  return {number_after_last(out, "lavfi.r128.I="), number_after_last(out, "Peak:")};
}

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
    const Reference ref = ffmpeg_ebur128(path);
    ASSERT_TRUE(ours.lufs);
    EXPECT_NEAR(*ours.lufs, ref.lufs, 0.1);
    EXPECT_NEAR(ours.peak_db, ref.true_peak_db, 0.2);
  }
}

}  // namespace
}  // namespace korvanta
