// Whole-file renders read by other programs: a download converted to WAV, checked by ffprobe and
// against FFmpeg's own decode with nothing trimmed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/transcode.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta {
namespace {

using testing::fixture;
using testing::quoted;
using testing::run;

TEST(DecodeToWavReference, AnM4aBecomesAWavThatFfprobeReadsWithItsPrimingSamples) {
  testing::TempDir dir;
  const auto m4a = fixture("aac.m4a");
  const auto out = dir / "Download.wav";
  auto r = audio::transcode::decode_to_wav(m4a, out, {});
  ASSERT_TRUE(r) << r.error().message();

  // Every AAC packet decodes to 1024 frames; the 1024 priming frames in front are kept.
  const std::string packets =
      run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
          "-of default=nw=1:nk=1 " +
          quoted(m4a));
  const uint64_t frames = std::stoull(packets) * 1024;
  EXPECT_EQ(
      run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,"
          "duration_ts -of default=nw=1 " +
          quoted(out)),
      "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nbits_per_sample=16\nduration_ts=" +
          std::to_string(frames) + "\n");

  // Sample for sample what FFmpeg decodes when it trims nothing (its float to 16-bit conversion
  // rounds a few halves the other way).
  const std::string ours = run("ffmpeg -nostdin -v error -i " + quoted(out) + " -f s16le -");
  const std::string untrimmed =
      run("ffmpeg -nostdin -v error -flags2 +skip_manual -ignore_editlist 1 -i " + quoted(m4a) +
          " -f s16le -");
  ASSERT_EQ(ours.size(), frames * 4);
  ASSERT_EQ(untrimmed.size(), ours.size());
  size_t off = 0;
  for (size_t i = 0; i + 1 < ours.size(); i += 2) {
    int16_t a, b;
    std::memcpy(&a, ours.data() + i, 2);
    std::memcpy(&b, untrimmed.data() + i, 2);
    off += std::abs(a - b) > 1;
  }
  EXPECT_EQ(off, 0u);
}

}  // namespace
}  // namespace korvanta
