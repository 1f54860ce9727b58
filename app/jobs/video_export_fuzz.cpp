// Fuzzes the reading of ffmpeg's progress output: the line splitting gives the same lines
// however the bytes arrive in pieces, and the same lines as a plain split at each line feed; and
// the progress of any line, against any duration, is absent or a fraction in [0, 1].
//
// Input: 8 bytes of the duration (a double's bits, so NaN, infinities and negatives come too),
// 1 byte that seeds the sizes of the pieces, then the output bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/video_export.hpp"
#include "platform/process.hpp"
#include "tests/support/fuzz_check.hpp"

namespace {

using korvanta::testing::check;

std::vector<std::string> split_in_pieces(std::string_view bytes, uint8_t seed) {
  korvanta::platform::LineSplitter splitter;
  std::vector<std::string> lines;
  std::string line;
  uint32_t state = seed;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(bytes.size(), 1 + (state >> 16) % 64);
    splitter.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    while (splitter.pop(line)) lines.push_back(line);
  }
  while (splitter.pop_rest(line)) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  double duration;
  std::memcpy(&duration, data, sizeof duration);
  const uint8_t seed = data[8];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 9), size - 9);

  const std::vector<std::string> lines = split_in_pieces(bytes, seed);
  check(lines == korvanta::testing::plain_lines(bytes));
  for (const std::string& line : lines) {
    check(line.find('\n') == std::string::npos);
    const auto fraction = korvanta::video_export::progress_of(line, duration);
    if (!fraction) continue;
    check(duration > 0 && line.starts_with("out_time_us="));
    check(std::isfinite(*fraction) && *fraction >= 0.0f && *fraction <= 1.0f);
  }
  return 0;
}
