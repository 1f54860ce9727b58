/*
 * Checks crc16_arc against a known check value and a bit-at-a-time reference over pseudo-random
 * data, with sizes on both sides of the 256 bytes where carry-less multiplication can take over.
 */
#include "audio/crc16.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace korvanta::audio {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Crc16Arc, CheckValueAndEveryLengthAgainstTheBitwiseRule) {
  const std::string_view check = "123456789";
  const Bytes b(check.begin(), check.end());
  EXPECT_EQ(crc16_arc(b), 0xBB3D);
  // A CRC passed back in as the start value continues the sum, since nothing is xored in at the
  // end.
  EXPECT_EQ(crc16_arc(std::span(b).subspan(4), crc16_arc(std::span(b).first(4))), 0xBB3D);
  EXPECT_EQ(crc16_arc({}), 0);

  auto bitwise = [](std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k)
        crc = crc & 1 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
  };
  std::mt19937 rng(5);
  Bytes data((1 << 20) + 77);
  for (uint8_t& x : data) x = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 700; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 4096u, 4099u, 65536u + 5, (1u << 20) + 77}) lengths.push_back(n);
  for (size_t n : lengths) {
    const auto init = static_cast<uint16_t>(rng());
    // The part ends at index n, so it stays inside data while its start shifts by 0 to 12 bytes: n
    // = 699 gives 689 bytes from offset 10.
    const auto part = std::span<const uint8_t>(data).subspan(n % 13, n - n % 13);
    ASSERT_EQ(crc16_arc(part, init), bitwise(part, init)) << n;
  }
}

}  // namespace
}  // namespace korvanta::audio
