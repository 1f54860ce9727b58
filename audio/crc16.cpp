#include "audio/crc16.hpp"

#if defined(__x86_64__)
#include <wmmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstring>

namespace korvanta::audio {

namespace {

// CRC-16/ARC tables for slicing by 8: table k gives the CRC of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      for (int k = 0; k < 8; ++k) r = r & 1 ? (r >> 1) ^ 0xA001 : r >> 1;
      t[0][i] = static_cast<uint16_t>(r);
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) {
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
      }
    }
    return t;
  }();
  return tables;
}

inline uint16_t crc_step8(const CrcTables& t, uint16_t crc, const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian: byte 0 lands in the low bits, as the register wants
  v ^= crc;
  return static_cast<uint16_t>(t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
                               t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^
                               t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56]);
}

uint16_t crc_serial(const CrcTables& t, const uint8_t* p, size_t n, uint16_t crc) {
  for (; n >= 8; p += 8, n -= 8) crc = crc_step8(t, crc, p);
  for (; n > 0; ++p, --n) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
// x^k mod P for P = x^16 + x^15 + x^2 + 1, in the bit order of the reflected register: the
// coefficient of x^m at bit 63 - m of a 64-bit word.
uint64_t reflected_x_pow_mod(unsigned k) {
  uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  uint64_t out = 0;
  for (unsigned m = 0; m < 16; ++m) {
    if (r >> m & 1) out |= uint64_t{1} << (63 - m);
  }
  return out;
}

// Folding with carry-less multiplication: sixteen bytes A followed by `d` bits of message count
// as A * x^d, and A * x^d mod P only needs A's two halves times x^(d+63) and x^(d-1) mod P (the
// reflected product carries one extra factor x). The folded remainder keeps the CRC, which the
// tables finish over its last sixteen bytes and the tail.
struct FoldConstants {
  __m128i by128, by512;
};

const FoldConstants& fold_constants() {
  static const FoldConstants k = [] {
    auto pair = [](unsigned d) {
      return _mm_set_epi64x(static_cast<long long>(reflected_x_pow_mod(d - 1)),
                            static_cast<long long>(reflected_x_pow_mod(d + 63)));
    };
    return FoldConstants{pair(128), pair(512)};
  }();
  return k;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint16_t crc_clmul(const uint8_t* p, size_t n,
                                                          uint16_t crc) {
  const FoldConstants& k = fold_constants();
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The initial register is the same as its value xored into the first two bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(fold(x0, k.by512), load(p));
    x1 = _mm_xor_si128(fold(x1, k.by512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k.by512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k.by512), load(p + 48));
  }
  x1 = _mm_xor_si128(fold(x0, k.by128), x1);
  x2 = _mm_xor_si128(fold(x1, k.by128), x2);
  __m128i x = _mm_xor_si128(fold(x2, k.by128), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, k.by128), load(p));
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc_serial(crc_tables(), p, n, crc_serial(crc_tables(), rest, 16, 0));
}
#endif

}  // namespace

uint16_t crc16_arc(std::span<const uint8_t> bytes, uint16_t crc) {
#if defined(__x86_64__)
  static const bool clmul = __builtin_cpu_supports("pclmul");
  if (clmul && bytes.size() >= 256) return crc_clmul(bytes.data(), bytes.size(), crc);
#endif
  return crc_serial(crc_tables(), bytes.data(), bytes.size(), crc);
}

}  // namespace korvanta::audio
