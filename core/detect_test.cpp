#include "core/detect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanta::core::detect {
namespace {

// 44.1 kHz: blocks of 2 205 frames, a padding of 11 025 frames; with the default parameters the
// minimum run is 30 blocks and suggestions stand at least 30 s (600 blocks) apart.
constexpr uint32_t kRate = 44100;
constexpr uint64_t kBlock = 2205;
constexpr float kLoud = -20.0f;
constexpr float kQuiet = -60.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Quiet {
  size_t begin, end;  // blocks
  float level = kQuiet;
};

std::vector<float> envelope(size_t n, const std::vector<Quiet>& runs) {
  std::vector<float> levels(n, kLoud);
  for (const Quiet& r : runs)
    for (size_t i = r.begin; i < r.end; ++i) levels[i] = r.level;
  return levels;
}

std::vector<uint64_t> positions(const std::vector<Split>& splits) {
  std::vector<uint64_t> out;
  out.reserve(splits.size());
  for (const Split& s : splits) out.push_back(s.at);
  return out;
}

TEST(Detect, RunsAtTheStartInsideAndToTheEnd) {
  // [0, 40) at the start, [500, 530) of exactly the minimum length, [1200, 1260) twice as long,
  // [1500, 1529) one block short, and [1900, 2000) to the end.
  const auto levels =
      envelope(2000, {{0, 40}, {500, 530}, {1200, 1260}, {1500, 1529}, {1900, 2000}});
  const DetectParams params;

  EXPECT_EQ(find_silences(levels, kBlock, kRate, params),
            (std::vector<Silence>{
                {0, 77175, false},          // 40 x 2205 - 11025, no padding in front
                {1113525, 1157625, false},  // 1.5 s run, 1.0 s silence
                {2657025, 2767275, false},  // 3.0 s run
                {4200525, kToEnd, false},   // 1900 x 2205 + 11025 to the end
            }));

  const auto splits = suggest_splits(levels, kBlock, kRate, params);
  ASSERT_EQ(positions(splits), (std::vector<uint64_t>{1135575, 2712150}));  // middles of the runs
  EXPECT_EQ(splits[0].silence_secs, 1.5f);
  EXPECT_EQ(splits[1].silence_secs, 3.0f);
  for (const Split& s : splits) {
    EXPECT_EQ(s.state, SplitState::Suggested);
    EXPECT_EQ(s.track, TrackMeta{});
  }
}

TEST(Detect, LevelsThatBreakARun) {
  struct Case {
    const char* what;
    float level_at_520;  // inside the run [500, 550)
    size_t silences;
  };
  const Case cases[] = {
      {"just below the threshold stays silent", -45.0001f, 1},
      {"exactly the threshold is not silent", -45.0f, 0},  // 20 + 29 blocks, both too short
      {"NaN is not silent", kNaN, 0},
      {"+inf is not silent", std::numeric_limits<float>::infinity(), 0},
      {"-inf is silent", -std::numeric_limits<float>::infinity(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto levels = envelope(1000, {{500, 550}});
    levels[520] = c.level_at_520;
    EXPECT_EQ(find_silences(levels, kBlock, kRate, {}).size(), c.silences);
    EXPECT_EQ(suggest_splits(levels, kBlock, kRate, {}).size(), c.silences);
  }
}

TEST(Detect, AllSilentEmptyAndDamagedEnvelopes) {
  const std::vector<float> silent(5000, kQuiet);
  EXPECT_EQ(find_silences(silent, kBlock, kRate, {}), (std::vector<Silence>{{0, kToEnd, false}}));
  EXPECT_TRUE(suggest_splits(silent, kBlock, kRate, {}).empty());

  EXPECT_TRUE(find_silences({}, kBlock, kRate, {}).empty());
  EXPECT_TRUE(suggest_splits({}, kBlock, kRate, {}).empty());

  // A block of 0 finds nothing, also where a block of 1 would.
  const auto levels = envelope(100, {{10, 90}});
  EXPECT_TRUE(find_silences(levels, 0, kRate, {}).empty());
  EXPECT_TRUE(suggest_splits(levels, 0, kRate, {}).empty());
  EXPECT_EQ(find_silences(levels, 1, 8, {}).size(), 1u);
  // A rate of 0 gives no silence length, so nothing is suggested.
  EXPECT_TRUE(suggest_splits(levels, 1, 0, {}).empty());
}

TEST(Detect, ParameterArithmeticIn64BitFloats) {
  // 0.1f x 44100 / 2205 is 2.00000003 in 64-bit floats, so the minimum run is 3 blocks (32-bit
  // floats round it to exactly 2).
  DetectParams params;
  params.min_silence_secs = 0.1f;
  EXPECT_TRUE(suggest_splits(envelope(100, {{40, 42}}), kBlock, kRate, params).empty());
  EXPECT_EQ(suggest_splits(envelope(100, {{40, 43}}), kBlock, kRate, params).size(), 1u);

  // Absurd parameters neither wrap nor hang: a NaN threshold makes nothing silent, a NaN minimum
  // length counts as one block, and a huge track distance keeps a single suggestion.
  const auto levels = envelope(100, {{10, 12}, {50, 53}, {80, 81}});
  EXPECT_TRUE(find_silences(levels, 1, 100, {kNaN, 1.5f, 30.0f}).empty());
  EXPECT_EQ(positions(suggest_splits(levels, 1, 100, {-45.0f, kNaN, 0.0f})),
            (std::vector<uint64_t>{11, 51, 80}));
  EXPECT_EQ(positions(suggest_splits(levels, 1, 100, {-45.0f, -1.0f, 1e30f})),
            (std::vector<uint64_t>{51}));
  // A block near the top of u64 saturates positions instead of wrapping: the inner run's padded
  // silence would begin past the largest u64 and is dropped, its split stands at the largest u64.
  const uint64_t huge = uint64_t{1} << 63;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const auto far = envelope(100, {{0, 2}, {50, 53}});
  EXPECT_EQ(find_silences(far, huge, kRate, {-45.0f, 0.0f, 0.0f}),
            (std::vector<Silence>{{0, max - 11025, false}}));
  EXPECT_EQ(positions(suggest_splits(far, huge, kRate, {-45.0f, 0.0f, 0.0f})),
            (std::vector<uint64_t>{max}));
}

TEST(Detect, SuggestionsCloserThanTheTrackDistance) {
  // Runs are given by their middle in seconds (20 blocks per second) and their length in blocks.
  struct Inner {
    size_t middle_secs, blocks;
  };
  struct Case {
    const char* what;
    std::vector<Inner> runs;
    std::vector<size_t> expected_secs;
  };
  const Case cases[] = {
      {"20 s apart, the longer second replaces the first", {{100, 40}, {120, 60}}, {120}},
      {"20 s apart, an equal second is dropped", {{100, 40}, {120, 40}}, {100}},
      {"20 s apart, a shorter second is dropped", {{100, 60}, {120, 40}}, {100}},
      {"30 s apart, both stay", {{100, 40}, {130, 40}}, {100, 130}},
      {"the third is measured against the replacing second", {{10, 40}, {30, 60}, {50, 40}}, {30}},
      {"and replaces it when longer still", {{10, 40}, {30, 60}, {50, 80}}, {50}},
      {"the first and last may lie near the ends", {{2, 40}, {596, 40}}, {2, 596}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Quiet> runs;
    for (const Inner& r : c.runs)
      runs.push_back({r.middle_secs * 20 - r.blocks / 2, r.middle_secs * 20 + r.blocks / 2});
    const auto splits = suggest_splits(envelope(600 * 20, runs), kBlock, kRate, {});
    std::vector<uint64_t> expected;
    for (size_t s : c.expected_secs) expected.push_back(s * kRate);
    EXPECT_EQ(positions(splits), expected);
  }
}

TEST(Snap, QuietestBlockWithinTheWindow) {
  // A window of 0.5 s is 10 blocks either side of the position's block.
  constexpr uint64_t kHalf = kBlock / 2;
  struct Case {
    const char* what;
    std::vector<Quiet> quiet;
    uint64_t position;
    uint64_t expected;
  };
  const Case cases[] = {
      {"moves to the middle of the quietest block",
       {{55, 56}},
       50 * kBlock + 7,
       55 * kBlock + kHalf},
      {"the lower level wins over the nearer block",
       {{52, 53, -50.0f}, {58, 59}},
       50 * kBlock,
       58 * kBlock + kHalf},
      {"equal levels: the nearer block wins",
       {{47, 48}, {51, 52}},
       50 * kBlock,
       51 * kBlock + kHalf},
      {"equal levels at equal distance: the lower block wins",
       {{47, 48}, {53, 54}},
       50 * kBlock,
       47 * kBlock + kHalf},
      {"a block beyond the window is not reached", {{39, 40}, {61, 62}}, 50 * kBlock, 50 * kBlock},
      {"the position's own block is already the quietest",
       {{50, 51}, {45, 46}},
       50 * kBlock + 9,
       50 * kBlock + 9},
      {"near the start the window clamps at block 0", {{0, 1}}, 3 * kBlock, kHalf},
      {"past the end the last block is the centre",
       {{95, 96}},
       1000000 * kBlock,
       95 * kBlock + kHalf},
      {"the last block itself", {{99, 100}}, 95 * kBlock, 99 * kBlock + kHalf},
      {"a NaN level is never chosen", {{40, 41, kNaN}, {55, 56}}, 50 * kBlock, 55 * kBlock + kHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(snap_to_quietest(envelope(100, c.quiet), kBlock, kRate, c.position, 0.5), c.expected);
  }
}

TEST(Snap, NothingToSearchLeavesThePosition) {
  EXPECT_EQ(snap_to_quietest({}, kBlock, kRate, 12345, 0.5), 12345u);
  const auto levels = envelope(100, {{55, 56}});
  EXPECT_EQ(snap_to_quietest(levels, 0, kRate, 50 * kBlock, 0.5), 50 * kBlock);
  EXPECT_EQ(snap_to_quietest(levels, kBlock, kRate, 50 * kBlock, 0.0), 50 * kBlock);
  EXPECT_EQ(snap_to_quietest(levels, kBlock, kRate, 50 * kBlock, std::nan("")), 50 * kBlock);
  // A NaN at the position's own block: nothing is strictly quieter than it.
  auto damaged = levels;
  damaged[50] = kNaN;
  EXPECT_EQ(snap_to_quietest(damaged, kBlock, kRate, 50 * kBlock, 0.5), 50 * kBlock);
  // A huge window covers the whole envelope without wrapping.
  EXPECT_EQ(snap_to_quietest(envelope(100, {{3, 4}}), kBlock, kRate, 90 * kBlock, 1e300),
            3 * kBlock + kBlock / 2);
}

}  // namespace
}  // namespace korvanta::core::detect
