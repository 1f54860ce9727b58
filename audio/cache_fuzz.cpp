// Fuzzes the cache reader over arbitrary file contents: it must answer a miss or an entry without
// crashing or reserving memory for counts the file cannot hold, and an entry it accepts must
// encode back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "audio/cache.hpp"
#include "audio/cache_internal.hpp"
#include "tests/support/fuzz_check.hpp"
#include "tests/support/memory_file.hpp"

namespace {

using namespace korvanta::audio;
using korvanta::testing::check;

template <typename T>
void round_trip(korvanta::core::File& file, std::string_view magic, const uint8_t* data,
                size_t size) {
  auto entry = scan::decode_cache<T>(file, magic, [](const CacheKey&) { return true; });
  if (!entry) return;
  const std::string bytes = scan::encode_cache(magic, entry->first, entry->second);
  check(bytes.size() <= size && std::memcmp(bytes.data(), data, bytes.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = korvanta::testing::memory_file(data, size);
  if (!input) return 0;
  korvanta::core::File& file = *input;
  const std::string_view head(reinterpret_cast<const char*>(data), size < 8 ? size : 8);
  if (head == scan::kLoudnessMagic) {
    round_trip<korvanta::core::LoudnessMap>(file, scan::kLoudnessMagic, data, size);
  } else {
    round_trip<Scan>(file, scan::kScanMagic, data, size);
  }
  return 0;
}
