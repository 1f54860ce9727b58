// RIFF/WAVE files built byte by byte, for tests of the chunk walk and of the byte copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace korvanta::testing {

using Bytes = std::vector<uint8_t>;

inline void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// A chunk: id, size (the body's unless given), body, and a pad byte after an odd body.
inline Bytes chunk(std::string_view id, const Bytes& body,
                   std::optional<uint32_t> size = std::nullopt) {
  Bytes b;
  put_text(b, id);
  put_le(b, size.value_or(static_cast<uint32_t>(body.size())), 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

// "RIFF", a size of 0 (the walk never reads it), "WAVE" and the chunks.
inline Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes b;
  put_text(b, "RIFF");
  put_le(b, 0, 4);
  put_text(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// A PCM fmt body: format 1, mono, 8000 Hz, `align` bytes per frame, plus `extra` trailing bytes.
inline Bytes fmt_body(uint16_t align, size_t extra = 0) {
  Bytes b;
  put_le(b, 1, 2);
  put_le(b, 1, 2);
  put_le(b, 8000, 4);
  put_le(b, 8000u * align, 4);
  put_le(b, align, 2);
  put_le(b, align * 8u, 2);
  b.resize(b.size() + extra, 0xAB);
  return b;
}

}  // namespace korvanta::testing
