/*
 * Checks `ab_preview`, which gives an excerpt as a chosen profile would return it, sample for
 * sample against the source. MP3 runs on synthetic noise, where a search for the best shift and an
 * error ratio show that the result lines up; the lossless formats are compared with exact
 * quantised values. The rest covers refusals and the small length correction of `line_up`. Excerpt
 * bounds are frame numbers, the end excluded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/transcode.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/sources.hpp"

namespace korvanta::audio::transcode {
namespace {

using core::Profile;
using testing::VectorSource;

// Noise with most of its energy low in the spectrum, as music has, so that the MP3 encoder keeps
// its waveform recognisable; deterministic.
std::vector<float> music_like(size_t frames, unsigned channels, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> white(0.0f, 0.12f);
  std::vector<float> out(frames * channels);
  std::vector<float> state(channels, 0.0f);
  for (size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      // Each channel has its own one-pole low-pass. With 0.7 fed back the level settles at 0.12 /
      // sqrt(1 - 0.49), about 0.17, well below full scale.
      state[c] = 0.7f * state[c] + white(rng);
      out[f * channels + c] = state[c];
    }
  }
  return out;
}

// The shift of `got` against `want` (channel 0) that correlates best over the frames
// [from, from + len), searched within +-max_lag frames.
long best_lag(const std::vector<float>& want, const std::vector<float>& got, unsigned channels,
              size_t from, size_t len, long max_lag) {
  long best = 0;
  double best_sum = -1e300;
  // A positive lag means `got` runs late. Nothing clamps the index, so the caller must leave
  // `max_lag` frames on both sides of the window.
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0;
    for (size_t i = from; i < from + len; ++i) {
      sum += double{want[i * channels]} *
             got[static_cast<size_t>(static_cast<long>(i) + lag) * channels];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

TEST(AbPreview, Mp3DecodesBackToTheExcerptsLengthAndLinesUpWithTheSource) {
  struct Case {
    unsigned channels;
    uint32_t rate;
    Profile profile;
  };
  const Case cases[] = {
      {2, 44100, Profile::mp3_vbr(2)},
      {2, 48000, Profile::mp3_cbr(128)},
      {1, 22050, Profile::mp3_vbr(5)},  // MPEG-2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + c.profile.short_label());
    const size_t frames = 16 * size_t{c.rate};
    const std::vector<float> samples = music_like(frames, c.channels);
    VectorSource src(samples, c.channels, c.rate, 4410);
    const uint64_t start = 2 * uint64_t{c.rate} + 123;
    const uint64_t end = start + 12 * uint64_t{c.rate};
    auto preview = ab_preview(c.profile, src, start, end, true, 16);
    ASSERT_TRUE(preview) << preview.error().message();
    // The encoder's delay and padding must be gone by now. The loops below index both vectors
    // alike, hence an assertion.
    ASSERT_EQ(preview->size(), (end - start) * c.channels);

    const std::vector<float> want(samples.begin() + static_cast<ptrdiff_t>(start * c.channels),
                                  samples.begin() + static_cast<ptrdiff_t>(end * c.channels));
    // Near the start, in the middle and near the end of the excerpt.
    const size_t n = end - start;
    // With 1500 frames searched either way, 3000 and n - 12000 keep the 4096-frame window inside
    // the excerpt.
    for (size_t from : {size_t{3000}, n / 2, n - 12000}) {
      EXPECT_EQ(best_lag(want, *preview, c.channels, from, 4096, 1500), 0) << "at frame " << from;
    }
    // Lined up, the encoded excerpt is close to the source.
    double err = 0, sig = 0;
    // Error energy against signal energy: silence would give 1, unrelated noise of the same level
    // about 2, an inverted copy 4.
    for (size_t i = 0; i < want.size(); ++i) {
      err += (want[i] - (*preview)[i]) * (want[i] - (*preview)[i]);
      sig += want[i] * want[i];
    }
    EXPECT_LT(err / sig, 0.3);  // noise is hard for MP3; a wrong channel order or sign gives > 1
  }
}

TEST(AbPreview, Mp3RefusesWhatCannotBeCompared) {
  auto six = FileSource::open(testing::fixture("counter16_6ch.wav"));
  ASSERT_TRUE(six);
  auto many = ab_preview(Profile::mp3_vbr(2), *six, 0, 22050, true, 16);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "A/B needs a mono or stereo source");

  // 96 kHz is encoded at 48 kHz: half as many samples come back.
  VectorSource hires(music_like(96000, 2), 2, 96000);
  // One second is 192000 samples here but only about 96000 return, far beyond what `line_up` evens
  // out.
  auto resampled = ab_preview(Profile::mp3_cbr(192), hires, 0, 96000, true, 24);
  ASSERT_FALSE(resampled);
  EXPECT_EQ(resampled.error().message(),
            "the encoded preview doesn't line up with the source (resampled?)");

  VectorSource short_src(music_like(44100, 2), 2, 44100);
  // The message counts frames: 45100 asked for, 44100 held.
  auto early = ab_preview(Profile::mp3_vbr(2), short_src, 0, 45100, false, 0);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "the recording ended 1000 samples early");
}

TEST(AbPreview, LineUpPadsOrCutsWithinTwoFrames) {
  // 50 stereo frames are expected.
  for (auto [got, fits] :
       {std::pair{100, true}, {96, true}, {104, true}, {95, false}, {105, false}, {0, false}}) {
    // `line_up` works in place and its 100 counts single samples, so two stereo frames are 4
    // samples: 96 and 104 pass, 95 and 105 don't.
    std::vector<float> s(static_cast<size_t>(got), 0.25f);
    auto r = line_up(s, 100, 2);
    EXPECT_EQ(r.has_value(), fits) << got;
    if (!fits) {
      EXPECT_EQ(r.error().message(),
                "the encoded preview doesn't line up with the source (resampled?)");
      continue;
    }
    ASSERT_EQ(s.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
      EXPECT_EQ(s[i], i < static_cast<size_t>(got) ? 0.25f : 0.0f) << i;
  }
}

TEST(AbPreview, LosslessFormatsQuantiseToTheirBitDepth) {
  const float third = 1.0f / 3;
  // Frames 0 and 1 lie outside the excerpt [2, 6).
  const std::vector<float> samples{0.9f,  0.9f,  0.9f,  0.9f,   0.5f, 1.0f,
                                   -1.0f, third, 1e-6f, -1e-6f, 2.0f, -0.25f};
  struct Case {
    Profile profile;
    bool pcm;
    uint32_t bits;
    unsigned want_bits;
  };
  const Case cases[] = {
      {Profile::wav16(), true, 24, 16},    {Profile::flac(), true, 24, 24},
      {Profile::flac(), true, 16, 16},     {Profile::flac(), false, 0, 16},
      {Profile::original(), false, 0, 24},
  };
  for (const Case& c : cases) {
    VectorSource src(samples, 2, 44100, 1);
    auto got = ab_preview(c.profile, src, 2, 6, c.pcm, c.bits);
    ASSERT_TRUE(got) << got.error().message();
    const float s = c.want_bits == 16 ? 32768.0f : 8388608.0f;
    // At 16 bits a third becomes 10923 / 32768 and 1e-6 vanishes, being 0.03 of a step; at 24 bits
    // 1e-6 is 8.4 steps and becomes 8. Both 1.0 and 2.0 stop at the highest code, one step below
    // 1.
    const std::vector<float> want{0.5f,
                                  (s - 1) / s,
                                  -1.0f,
                                  std::round(third * s) / s,
                                  std::round(1e-6f * s) / s,
                                  std::round(-1e-6f * s) / s,
                                  (s - 1) / s,
                                  -0.25f};
    // Exact comparison works because codes of up to 24 bits divided by a power of two fit a float.
    EXPECT_EQ(*got, want) << c.profile.short_label() << " from " << c.bits << " bits";
  }

  VectorSource src(samples, 2, 44100);
  // Six frames exist, so [2, 10) finds four of its eight.
  auto early = ab_preview(Profile::wav16(), src, 2, 10, true, 16);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "the recording ended 4 samples early");
}

}  // namespace
}  // namespace korvanta::audio::transcode
