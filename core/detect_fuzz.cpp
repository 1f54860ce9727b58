// A level envelope from a damaged cache may hold any block size and any float: detection and
// snapping must neither crash nor wrap, and their results must stay ordered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/detect.hpp"

namespace {

template <typename T>
T take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvanta::core;
  const auto block = take<uint64_t>(data, size);
  const auto rate = take<uint32_t>(data, size);
  DetectParams params;
  params.threshold_db = take<float>(data, size);
  params.min_silence_secs = take<float>(data, size);
  params.min_track_secs = take<float>(data, size);
  const auto position = take<uint64_t>(data, size);
  const auto window = take<double>(data, size);
  std::vector<float> levels(size / sizeof(float));
  if (!levels.empty()) std::memcpy(levels.data(), data, levels.size() * sizeof(float));

  const auto silences = detect::find_silences(levels, block, rate, params);
  for (size_t i = 0; i < silences.size(); ++i) {
    if (silences[i].start >= silences[i].end || silences[i].keep) abort();
    if (i > 0 && silences[i - 1].end > silences[i].start) abort();
  }
  const auto splits = detect::suggest_splits(levels, block, rate, params);
  for (size_t i = 1; i < splits.size(); ++i)
    if (splits[i - 1].at > splits[i].at) abort();
  detect::snap_to_quietest(levels, block, rate, position, window);
  return 0;
}
