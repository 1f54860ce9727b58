// The MP3 frame index and the decoding sources against FFmpeg's own command-line tools on the
// generated fixtures: frame counts against ffprobe, decoded samples against ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/mp3index.hpp"
#include "audio/source.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/sources.hpp"

namespace korvanta {
namespace {

using testing::decode_all;
using testing::fixture;
using testing::run;

uint64_t ffprobe_packets(const std::filesystem::path& p) {
  const std::string out =
      run("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
          "stream=nb_read_packets -of csv=p=0 '" +
          p.string() + "'");
  return std::stoull(out);
}

std::vector<float> ffmpeg_decode(const std::string& input_options, const std::filesystem::path& p) {
  const std::string out = run("ffmpeg -nostdin -v error -flags2 +skip_manual " + input_options +
                              " -i '" + p.string() + "' -f f32le -");
  std::vector<float> samples(out.size() / sizeof(float));
  std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(DecodeReference, FrameCountsMatchFfprobe) {
  struct Case {
    const char* name;
    uint64_t extra;  // packets that ffprobe counts and the index deliberately leaves out
  };
  const Case cases[] = {
      {"cbr_44k_stereo.mp3", 0},
      {"vbr_44k_stereo.mp3", 0},
      {"vbr_22k_mono.mp3", 0},
      {"cbr_8k_mono.mp3", 0},
      {"id3v2.mp3", 0},
      {"id3v2_footer.mp3", 0},
      {"sine440_44k_stereo.mp3", 0},
      // FFmpeg takes the false sync in front of the audio for a frame; the index confirms each
      // frame by the header that follows it.
      {"stray_sync.mp3", 1},
      // FFmpeg hands out the cut-off last frame; the index stops before it.
      {"truncated.mp3", 1},
  };
  for (const Case& c : cases) {
    auto index = audio::Mp3Index::build(fixture(c.name));
    ASSERT_TRUE(index) << c.name << ": " << index.error().message();
    EXPECT_EQ(index->offsets.size() + c.extra, ffprobe_packets(fixture(c.name))) << c.name;

    auto src =
        audio::source::open(fixture(c.name), std::make_shared<const audio::Mp3Index>(*index));
    ASSERT_TRUE(src) << c.name;
    EXPECT_EQ(decode_all(**src).size(),
              index->offsets.size() * index->samples_per_frame * index->channels)
        << c.name;
  }
}

TEST(DecodeReference, SamplesEqualFfmpegWithoutTrimming) {
  // Where FFmpeg's reader sees the same frames as the index, its untrimmed decode is ours, sample
  // for sample: the Xing or Info frame is not a packet there either.
  struct Case {
    const char* name;
    bool indexed;
    const char* input_options;
  };
  const Case cases[] = {
      {"cbr_44k_stereo.mp3", true, ""},
      {"vbr_44k_stereo.mp3", true, ""},
      {"cbr_8k_mono.mp3", true, ""},
      {"aac.m4a", false, "-ignore_editlist 1"},
      {"aac_video.mov", false, "-ignore_editlist 1"},
      {"adpcm_ima.wav", false, ""},
      {"counter16.flac", false, ""},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const audio::Mp3Index> index;
    if (c.indexed)
      index = std::make_shared<const audio::Mp3Index>(*audio::Mp3Index::build(fixture(c.name)));
    auto src = audio::source::open(fixture(c.name), index);
    ASSERT_TRUE(src) << c.name;
    const auto ours = decode_all(**src);
    const auto theirs = ffmpeg_decode(c.input_options, fixture(c.name));
    ASSERT_EQ(ours.size(), theirs.size()) << c.name;
    EXPECT_TRUE(ours == theirs) << c.name;
  }
}

}  // namespace
}  // namespace korvanta
