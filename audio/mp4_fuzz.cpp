// Fuzzes the MP4 box walk that finds the sound track's start: any bytes give an answer or none,
// never a crash, and an answer is a finite number of seconds.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/mp4.hpp"
#include "tests/support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = korvanta::testing::memory_file(data, size);
  if (!input) return 0;
  korvanta::core::File& file = *input;
  if (auto start = korvanta::audio::mp4::audio_start(file)) {
    if (!std::isfinite(*start) || *start < 0) __builtin_trap();
  }
  return 0;
}
