#include "core/loudness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanta::core {
namespace {

constexpr uint64_t kHop = 4410;  // a tenth of a second at 44.1 kHz
constexpr double kSilentPeakDb = -199.99999988403093;

// The stored block energy of a momentary loudness in LUFS.
float energy(double lufs) { return static_cast<float>(std::pow(10.0, (lufs + 0.691) / 10.0)); }

// The integrated loudness of stored energies that all pass both gates.
double lufs_of(const std::vector<float>& energies) {
  double sum = 0.0;
  for (float e : energies) sum += e;
  return 10.0 * std::log10(sum / static_cast<double>(energies.size())) - 0.691;
}

// A map whose entry i has the loudness -30 + i LUFS and the peak (i + 1) / 100, so that which
// entries a range reads shows in its result.
LoudnessMap ramp(size_t n) {
  LoudnessMap map{kHop, {}, {}};
  for (size_t i = 0; i < n; ++i) {
    map.block_energy.push_back(energy(-30.0 + static_cast<double>(i)));
    map.peak.push_back(static_cast<float>(i + 1) / 100.0f);
  }
  return map;
}

std::vector<float> entries(const LoudnessMap& map, size_t first, size_t last) {
  return {map.block_energy.begin() + static_cast<long>(first),
          map.block_energy.begin() + static_cast<long>(last)};
}

double peak_db_of(float peak) { return 20.0 * std::log10(static_cast<double>(peak)); }

TEST(RangeLoudness, EntriesThatARangeReads) {
  const LoudnessMap map = ramp(14);
  struct Case {
    const char* what;
    uint64_t start, end;
    size_t loud_first, loud_last;  // loudness entries; loud_first == loud_last: none
    size_t peak_last;              // peak entries from floor(start / hop) up to this one
  };
  const Case cases[] = {
      {"one second: loudness 3 to 9, peaks 0 to 9", 0, 10 * kHop, 3, 10, 9},
      {"a start inside hop 0 moves the first loudness entry to 4", 1, 10 * kHop, 4, 10, 9},
      {"an end inside hop 10 reaches peak 10 but not loudness 10", 0, 10 * kHop + 1, 3, 10, 10},
      {"exactly four hops: one loudness entry", 0, 4 * kHop, 3, 4, 3},
      {"three hops: a peak but no loudness", 0, 3 * kHop, 0, 0, 2},
      {"past the end of the map", 8 * kHop, 100 * kHop, 11, 14, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RangeLoudness r = measure_range(map, c.start, c.end);
    if (c.loud_first == c.loud_last) {
      EXPECT_FALSE(r.lufs.has_value());
    } else {
      ASSERT_TRUE(r.lufs.has_value());
      EXPECT_DOUBLE_EQ(*r.lufs, lufs_of(entries(map, c.loud_first, c.loud_last)));
    }
    EXPECT_DOUBLE_EQ(r.peak_db, peak_db_of(map.peak[c.peak_last]));
  }
}

TEST(RangeLoudness, NothingToMeasure) {
  const LoudnessMap map = ramp(20);
  EXPECT_EQ(measure_ranges(map, {}), (RangeLoudness{std::nullopt, -200.0}));
  EXPECT_EQ(measure_range(LoudnessMap{0, map.block_energy, map.peak}, 0, 10 * kHop),
            (RangeLoudness{std::nullopt, -200.0}));

  // Silent hops: no energy passes the gate, and a peak of 0 reads as the float nearest 1e-10.
  const LoudnessMap silent{kHop, std::vector<float>(20, 0.0f), std::vector<float>(20, 0.0f)};
  EXPECT_EQ(measure_range(silent, 0, 20 * kHop), (RangeLoudness{std::nullopt, kSilentPeakDb}));
  // An empty range, or one past the map, reads no peak entry either.
  EXPECT_EQ(measure_range(map, 5 * kHop, 5 * kHop), (RangeLoudness{std::nullopt, kSilentPeakDb}));
  EXPECT_EQ(measure_range(map, 50 * kHop, 60 * kHop), (RangeLoudness{std::nullopt, kSilentPeakDb}));
  // Ranges at the top of u64 neither wrap nor read out of bounds.
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(measure_range(LoudnessMap{1, map.block_energy, map.peak}, max - 1, max),
            (RangeLoudness{std::nullopt, kSilentPeakDb}));
}

TEST(RangeLoudness, Gates) {
  const auto map_of = [](std::vector<float> energies) {
    const size_t n = energies.size();
    return LoudnessMap{kHop, std::move(energies), std::vector<float>(n, 0.5f)};
  };
  const auto lufs = [](const LoudnessMap& map, const std::vector<SampleRange>& ranges) {
    return measure_ranges(map, ranges).lufs;
  };

  // Equal energies give their own loudness.
  const auto equal = lufs(map_of(std::vector<float>(30, energy(-23.0))), {{0, 30 * kHop}});
  ASSERT_TRUE(equal.has_value());
  EXPECT_NEAR(*equal, -23.0, 1e-6);

  // The absolute gate at -70 LUFS: the largest float not above it fails, -69.99 LUFS passes.
  float at_gate = static_cast<float>(kAbsoluteGateEnergy);
  if (at_gate > kAbsoluteGateEnergy) at_gate = std::nextafter(at_gate, 0.0f);
  EXPECT_FALSE(lufs(map_of(std::vector<float>(30, at_gate)), {{0, 30 * kHop}}));
  EXPECT_TRUE(lufs(map_of(std::vector<float>(30, energy(-69.99))), {{0, 30 * kHop}}));

  // Blocks below the absolute gate (-80 LUFS) and below the relative gate (about -33 LUFS here,
  // 10 LU under the mean of the -20 and -35 LUFS blocks) are left out, and so is a NaN: only the
  // -20 LUFS blocks count.
  std::vector<float> mixed(30, energy(-20.0));
  for (size_t i = 3; i < 30; i += 3) mixed[i] = energy(-35.0);
  for (size_t i = 4; i < 30; i += 3) mixed[i] = energy(-80.0);
  mixed[5] = std::numeric_limits<float>::quiet_NaN();
  const auto gated = lufs(map_of(mixed), {{0, 30 * kHop}});
  ASSERT_TRUE(gated.has_value());
  EXPECT_NEAR(*gated, -20.0, 1e-6);

  // Two ranges give one gated value over both, not the mean of two values: the -40 LUFS range
  // falls under the relative gate of the whole.
  std::vector<float> two(40, energy(-20.0));
  for (size_t i = 20; i < 40; ++i) two[i] = energy(-40.0);
  const auto both = lufs(map_of(two), {{0, 20 * kHop}, {20 * kHop, 40 * kHop}});
  ASSERT_TRUE(both.has_value());
  EXPECT_NEAR(*both, -20.0, 1e-6);
  EXPECT_NEAR(*lufs(map_of(two), {{20 * kHop, 40 * kHop}}), -40.0, 1e-6);

  // Overlapping ranges count an entry in both of them twice: [0, 8) reads 3 to 7, [4, 12) reads
  // 7 to 11, so entry 7 is counted twice.
  std::vector<float> overlap(12, energy(-30.0));
  overlap[7] = energy(-24.0);
  std::vector<float> counted(overlap.begin() + 3, overlap.begin() + 8);
  counted.insert(counted.end(), overlap.begin() + 7, overlap.end());
  const auto twice = lufs(map_of(overlap), {{0, 8 * kHop}, {4 * kHop, 12 * kHop}});
  ASSERT_TRUE(twice.has_value());
  EXPECT_DOUBLE_EQ(*twice, lufs_of(counted));
  EXPECT_NE(*twice, *lufs(map_of(overlap), {{0, 12 * kHop}}));
}

TEST(RangeLoudness, PeakIsTheHighestOverAllRanges) {
  LoudnessMap map = ramp(30);
  map.peak[2] = std::numeric_limits<float>::quiet_NaN();  // passed over
  map.peak[25] = 2.0f;                                    // true peaks may exceed full scale
  EXPECT_DOUBLE_EQ(measure_ranges(map, {{0, 5 * kHop}, {10 * kHop, 12 * kHop}}).peak_db,
                   peak_db_of(map.peak[11]));
  EXPECT_DOUBLE_EQ(measure_ranges(map, {{0, 5 * kHop}, {20 * kHop, 30 * kHop}}).peak_db,
                   peak_db_of(2.0f));
  EXPECT_DOUBLE_EQ(measure_range(map, 2 * kHop, 3 * kHop).peak_db, kSilentPeakDb);
}

}  // namespace
}  // namespace korvanta::core
