#include "audio/peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvanta::audio {
namespace {

// Stereo silence with a few marked samples.
std::vector<float> marked_stereo(size_t frames) {
  std::vector<float> s(frames * 2, 0.0f);
  s[300 * 2 + 1] = 0.5f;   // bin 1, right channel
  s[900 * 2 + 0] = -2.0f;  // bin 3, beyond full scale
  return s;
}

TEST(PeakBuilderTest, ThousandFramesGiveFourBinsAndOneLevel) {
  PeakBuilder b(2, 44100 / 20);
  b.push(marked_stereo(1000));
  auto [pyramid, loudness] = std::move(b).finish();

  // Bins 0-255, 256-511, 512-767 and the partial 768-999; 0.5 x 32767 truncates to 16383 and
  // -2 is clamped to full scale first.
  const PeakLevel level0 = {{0, 0}, {0, 16383}, {0, 0}, {-32767, 0}};
  EXPECT_EQ(pyramid.levels[0], level0);
  for (size_t k = 1; k < PeakPyramid::kLevels; ++k) {
    EXPECT_EQ(pyramid.levels[k], (PeakLevel{{-32767, 16383}})) << "level " << k;
  }
  // One partial block of 1000 of 2205 frames, over the mean square of both channels.
  EXPECT_EQ(loudness.block, 2205u);
  ASSERT_EQ(loudness.db.size(), 1u);
  const double mean_square = (0.25 / 2 + 4.0 / 2) / 1000;
  EXPECT_FLOAT_EQ(loudness.db[0], static_cast<float>(20 * std::log10(std::sqrt(mean_square))));
}

TEST(PeakBuilderTest, ChunkingDoesNotChangeTheResult) {
  const std::vector<float> s = marked_stereo(5000);
  PeakBuilder whole(2, 441);
  whole.push(s);
  PeakBuilder pieces(2, 441);
  const size_t sizes[] = {2, 6, 510, 1000, 4};
  size_t at = 0;
  for (size_t i = 0; at < s.size(); ++i) {
    const size_t n = std::min(sizes[i % 5], s.size() - at);
    pieces.push({s.data() + at, n});
    at += n;
  }
  EXPECT_EQ(std::move(whole).finish(), std::move(pieces).finish());
}

TEST(PeakBuilderTest, PartialFramesSilenceAndNaN) {
  // A trailing half frame of a call is ignored.
  PeakBuilder odd(2, 100);
  odd.push(std::vector<float>{0.25f, -0.25f, 0.9f});
  auto [p1, l1] = std::move(odd).finish();
  EXPECT_EQ(p1.levels[0], (PeakLevel{{-8191, 8191}}));
  EXPECT_FLOAT_EQ(l1.db[0], static_cast<float>(20 * std::log10(0.25)));

  // Silence sits at the floor of 1e-9 (-180 dB); a NaN moves neither min nor max.
  PeakBuilder quiet(1, 10);
  std::vector<float> s(20, 0.0f);
  s[3] = std::numeric_limits<float>::quiet_NaN();
  s[4] = 0.5f;
  quiet.push(s);
  auto [p2, l2] = std::move(quiet).finish();
  EXPECT_EQ(p2.levels[0], (PeakLevel{{0, 16383}}));
  ASSERT_EQ(l2.db.size(), 2u);
  EXPECT_FLOAT_EQ(l2.db[1], -180.0f);

  // A channel that is NaN throughout leaves the other channel's extremes, whatever the count.
  for (unsigned channels : {2u, 3u}) {
    PeakBuilder one_sided(channels, 100);
    std::vector<float> frames;
    for (int f = 0; f < 10; ++f) {
      frames.push_back(f == 4 ? -0.5f : 0.25f);
      for (unsigned c = 1; c < channels; ++c)
        frames.push_back(std::numeric_limits<float>::quiet_NaN());
    }
    one_sided.push(frames);
    EXPECT_EQ(std::move(one_sided).finish().first.levels[0], (PeakLevel{{-16383, 8191}}))
        << channels;
  }
  // Three channels: the level is the mean square over all samples of the frame.
  PeakBuilder three(3, 100);
  three.push(std::vector<float>{0.5f, -0.5f, 1.0f, 0.0f, 0.0f, 0.0f});
  auto [p4, l4] = std::move(three).finish();
  EXPECT_EQ(p4.levels[0], (PeakLevel{{-16383, 32767}}));
  EXPECT_FLOAT_EQ(l4.db[0], static_cast<float>(20 * std::log10(std::sqrt(0.5 / 2))));

  auto [p3, l3] = PeakBuilder(2, 100).finish();
  for (const auto& level : p3.levels) EXPECT_TRUE(level.empty());
  EXPECT_TRUE(l3.db.empty());
}

TEST(PeaksTest, Merge4TakesTheExtremesOfEachRun) {
  const PeakLevel level = {{-1, 1}, {-5, 2}, {0, 9},  {-2, 3}, {-7, 0},
                           {1, 1},  {0, 4},  {-1, 8}, {-3, -2}};
  EXPECT_EQ(peaks::merge4(level), (PeakLevel{{-5, 9}, {-7, 8}, {-3, -2}}));
  EXPECT_TRUE(peaks::merge4({}).empty());
}

// A pyramid whose entry e of level k is (k * 1000 + e, k * 1000 + e): a column's min names the
// first entry it read and its max the last one (and the level).
std::vector<PeakLevel> numbered_levels(size_t level0_entries) {
  std::vector<PeakLevel> levels;
  size_t n = level0_entries;
  for (int k = 0; k < 5; ++k, n = (n + 3) / 4) {
    PeakLevel l;
    for (size_t e = 0; e < n; ++e) {
      const auto v = static_cast<int16_t>(k * 1000 + static_cast<int>(e));
      l.emplace_back(v, v);
    }
    levels.push_back(l);
  }
  return levels;
}

TEST(PeaksTest, ColumnsUseTheCoarsestLevelThatFits) {
  const auto levels = numbered_levels(400);  // 102400 frames
  struct Case {
    uint64_t from, to;
    size_t n;
    int level;  // read from the first column's maximum
  };
  const Case cases[] = {
      {0, 10000, 1600, 0},         // 6.25 frames per column: below every span
      {0, 1023 * 10, 10, 0},       // 1023 < 1024
      {0, 1024 * 10, 10, 1},       // exactly one level-1 entry per column
      {0, 4096 * 3, 3, 2},         // level 2
      {0, 65536, 1, 4},            // the coarsest level
      {0, 65536ull * 1000, 2, 4},  // columns wider than the coarsest entry
  };
  for (const Case& c : cases) {
    const auto cols = peaks::columns(levels, c.from, c.to, c.n);
    ASSERT_EQ(cols.size(), c.n);
    EXPECT_EQ(static_cast<int>(std::lround(cols[0].second * 32767.0f)) / 1000, c.level)
        << c.from << ".." << c.to << " over " << c.n;
  }
}

TEST(PeaksTest, ColumnsReadTheEntriesTheyOverlap) {
  const auto levels = numbered_levels(400);
  const auto cols = peaks::columns(levels, 0, 10000, 1600);
  auto entries = [&](size_t i) {
    // (first entry, last entry) read by column i
    return std::pair<long, long>(std::lround(cols[i].first * 32767.0f),
                                 std::lround(cols[i].second * 32767.0f));
  };
  EXPECT_EQ(entries(0), (std::pair<long, long>(0, 0)));
  EXPECT_EQ(entries(1), (std::pair<long, long>(0, 0)));  // neighbours repeat an entry
  // Column 40 covers frames 250 to 256.25: entries 0 and 1.
  EXPECT_EQ(entries(40), (std::pair<long, long>(0, 1)));
  EXPECT_EQ(entries(41), (std::pair<long, long>(1, 1)));
  EXPECT_EQ(entries(1599), (std::pair<long, long>(39, 39)));

  // Past the end of the data, and ranges with nothing to draw.
  const auto past = peaks::columns(levels, 102400 - 256, 102400 + 256, 4);
  EXPECT_NE(past[0], (std::pair<float, float>(0.0f, 0.0f)));
  EXPECT_EQ(past[3], (std::pair<float, float>(0.0f, 0.0f)));
  for (const auto& col : peaks::columns(levels, 500, 500, 3)) {
    EXPECT_EQ(col, (std::pair<float, float>(0.0f, 0.0f)));
  }
  EXPECT_EQ(peaks::columns(levels, 0, 100, 3).size(), 3u);
  EXPECT_TRUE(peaks::columns(levels, 0, 100, 0).empty());
  EXPECT_EQ(peaks::columns({}, 0, 100, 2), (std::vector<std::pair<float, float>>(2, {0.0f, 0.0f})));
}

}  // namespace
}  // namespace korvanta::audio
