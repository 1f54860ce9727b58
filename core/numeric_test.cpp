/*
 * Pins exact results of the saturating conversions, the u64 arithmetic, the number texts and the
 * parser, mostly with values at or just past a limit. The last part checks how error messages are
 * built: small functions that fail on odd numbers pass their errors up through the try macros,
 * with and without an added context. The tests share constants but no mutable state.
 */
#include "core/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace korvanta {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

TEST(SatCast, TruncatesAndSaturates) {
  struct Case {
    double in;
    uint64_t u64;
    uint32_t u32;
    int64_t i64;
  };
  // 18446744073709551616 is 2^64, one past the u64 maximum, so it must saturate. 9007199254740993
  // is 2^53 + 1, which a double cannot hold; the literal itself rounds to 2^53 before any
  // conversion.
  const Case cases[] = {
      {0.0, 0, 0, 0},
      {1.9, 1, 1, 1},
      {-1.9, 0, 0, -1},
      {kNaN, 0, 0, 0},
      {-kInf, 0, 0, std::numeric_limits<int64_t>::min()},
      {kInf, kU64Max, 0xFFFFFFFFu, std::numeric_limits<int64_t>::max()},
      {4294967296.0, 4294967296ull, 0xFFFFFFFFu, 4294967296ll},
      {18446744073709551616.0, kU64Max, 0xFFFFFFFFu, std::numeric_limits<int64_t>::max()},
      {9007199254740993.0, 9007199254740992ull, 0xFFFFFFFFu, 9007199254740992ll},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sat_u64(c.in), c.u64) << c.in;
    EXPECT_EQ(sat_u32(c.in), c.u32) << c.in;
    EXPECT_EQ(sat_i64(c.in), c.i64) << c.in;
  }
  EXPECT_EQ(sat_cast<uint8_t>(300.0f), 255);
  EXPECT_EQ(sat_cast<int16_t>(-40000.0f), -32768);
}

TEST(SatArithmetic, NeverWraps) {
  EXPECT_EQ(sat_add(kU64Max, 1), kU64Max);
  EXPECT_EQ(sat_add(2, 3), 5u);
  EXPECT_EQ(sat_sub(2, 3), 0u);
  EXPECT_EQ(sat_mul(kU64Max / 2, 3), kU64Max);
  EXPECT_EQ(abs_diff(3, kU64Max), kU64Max - 3);
}

TEST(ShortestText, PlainDecimalOfTheFloatsOwnType) {
  EXPECT_EQ(shortest_text(99.9f), "99.9");  // not 99.9000015258789, the widened double
  EXPECT_EQ(shortest_text(static_cast<double>(99.9f)), "99.9000015258789");
  EXPECT_EQ(shortest_text(-45.0f), "-45");
  EXPECT_EQ(shortest_text(0.1), "0.1");
  EXPECT_EQ(shortest_text(1e-7), "0.0000001");
  EXPECT_EQ(shortest_text(1e21), "1000000000000000000000");
  // Eight significant digits, 34028235, with decimal exponent 38 need 39 places, so 31 zeros are
  // appended.
  EXPECT_EQ(shortest_text(3.4028235e38f), "340282350000000000000000000000000000000");
  EXPECT_EQ(shortest_text(-0.0), "-0");
  EXPECT_EQ(shortest_text(kNaN), "NaN");
  EXPECT_EQ(shortest_text(-kInf), "-inf");
}

TEST(ParseDouble, WholeTextOnly) {
  double v = 0;
  EXPECT_TRUE(parse_double("280", v));
  EXPECT_EQ(v, 280.0);
  EXPECT_TRUE(parse_double("-1.5e2", v));
  EXPECT_EQ(v, -150.0);
  EXPECT_TRUE(parse_double("+7", v));
  EXPECT_EQ(v, 7.0);
  // "1,5" and "1e" begin with a number; they fail because parsing stops before the end of the
  // text.
  for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1e", "--1"}) {
    EXPECT_FALSE(parse_double(bad, v)) << bad;
  }
}

Result<int> half(int v) {
  if (v % 2) return Error::format("{} is odd", v);
  return v / 2;
}

Result<int> quarter(int v) {
  // Only the first halving adds a context, so 3 fails with the prefix, while 6 becomes 3 and fails
  // in the second halving with the bare message.
  const int h = KORVANTA_TRY_CTX(half(v), fmt::format("halving {}", v));
  return KORVANTA_TRY(half(h));
}

// A use inside a lambda inside another use must neither shadow nor mix up the two results.
Result<int> nested(int v) {
  return KORVANTA_TRY([&]() -> Result<int> { return KORVANTA_TRY(half(v)) + 1; }()) * 10;
}

TEST(ErrorChain, ContextsJoinOutermostFirst) {
  EXPECT_EQ(*nested(4), 30);
  EXPECT_EQ(nested(5).error().message(), "5 is odd");
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().message(), "halving 3: 3 is odd");
  EXPECT_EQ(quarter(6).error().message(), "3 is odd");
  // Each context goes in front of the earlier ones; cause() still gives the first message.
  Result<void> r = Error("denied").context("opening x").context("exporting");
  EXPECT_EQ(r.error().message(), "exporting: opening x: denied");
  EXPECT_EQ(r.error().cause(), "denied");
  EXPECT_EQ(system_error("reading y", ENOENT).message(), "reading y: No such file or directory");
}

}  // namespace
}  // namespace korvanta
