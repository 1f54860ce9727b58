// Saturating float-to-integer conversions and locale-free number texts.
//
// Casting a NaN or an out-of-range float to an integer is undefined behaviour in C++; every such
// conversion in this code base goes through `sat_cast`, which truncates toward zero like a plain
// cast but gives 0 for NaN, the type's minimum below it and its maximum above it (so negatives give
// 0 for unsigned types).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace korvanta {

template <std::integral To, std::floating_point From>
constexpr To sat_cast(From v) {
  if (v != v) return 0;  // NaN
  // The limits as floats: max() of a 64-bit type rounds up to 2^64 (or 2^63), which is already
  // out of range, so the comparisons are >= for the top and <= for the bottom.
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  if (v >= hi) return std::numeric_limits<To>::max();
  if (v <= lo) return std::numeric_limits<To>::min();
  return static_cast<To>(v);
}

inline constexpr uint64_t sat_u64(double v) { return sat_cast<uint64_t>(v); }
inline constexpr uint32_t sat_u32(double v) { return sat_cast<uint32_t>(v); }
inline constexpr int64_t sat_i64(double v) { return sat_cast<int64_t>(v); }

// Saturating integer arithmetic on u64 frame counts.
inline constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r < a ? std::numeric_limits<uint64_t>::max() : r;
}
inline constexpr uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
inline constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
inline constexpr uint64_t abs_diff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The shortest text that reads back as the same value of the float's own type, in plain decimal
// notation without exponent: 0.1f -> "0.1", 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000",
// 3.0 -> "3", -0.0 -> "-0". NaN and infinities give "NaN", "inf" and "-inf".
std::string shortest_text(float v);
std::string shortest_text(double v);

// Parses a whole text as a decimal number: optional sign, digits with an optional fraction and
// exponent, or "inf"/"nan". No surrounding space is accepted. Locale-free. False on any junk.
bool parse_double(std::string_view text, double& out);

// Parses a whole text as an unsigned decimal of at most 64 bits: an optional leading "+", then
// one or more ASCII digits. Anything else ("", "+", "-1", " 1", "1x") and an overflow give false.
bool parse_unsigned(std::string_view text, uint64_t& out);

}  // namespace korvanta
