// Fuzzes the MPEG frame header decoder, the index build and the two per-frame reads over
// arbitrary bytes, and checks what every built index promises.
#include <cstddef>
#include <cstdint>

#include "audio/mp3index.hpp"
#include "tests/support/fuzz_check.hpp"
#include "tests/support/memory_file.hpp"

using korvanta::audio::FrameHeader;
using korvanta::audio::Mp3Index;
using korvanta::core::File;
using korvanta::testing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto h = FrameHeader::parse({data, size})) {
    check(h->length >= 24 && h->length <= 1441);
    check(h->channels == 1 || h->channels == 2);
  }

  auto input = korvanta::testing::memory_file(data, size);
  if (!input) return 0;
  File& file = *input;
  auto index = Mp3Index::build(file);
  if (!index) return 0;

  const auto& off = index->offsets;
  check(!off.empty() && index->end <= size && off.back() < index->end);
  for (size_t i = 1; i < off.size(); ++i) check(off[i - 1] < off[i]);
  check(index->min_kbps <= index->avg_kbps && index->avg_kbps <= index->max_kbps);
  check(index->samples_per_frame == 1152 || index->samples_per_frame == 576);

  // The file is unchanged, so every indexed frame holds a header and the reads succeed.
  for (size_t i : {size_t{0}, off.size() / 2, off.size() - 1}) {
    check(index->frame_reservoir(file, i).has_value());
    auto before = index->main_data_before(file, i, 511);
    check(before.has_value() && before->size() == 511);
  }
  auto all = index->main_data_before(file, off.size(), 511);
  check(all.has_value() && all->size() == 511);
  return 0;
}
