// Fuzzes the WAV chunk walk that byte copies rely on, and the frame sizing of the frames that
// MP3 byte copies build, over arbitrary bytes; checks what every answer promises.
#include <cstddef>
#include <cstdint>

#include "audio/export.hpp"
#include "tests/support/fuzz_check.hpp"
#include "tests/support/memory_file.hpp"

using korvanta::audio::FrameHeader;
namespace export_ = korvanta::audio::export_;
using korvanta::testing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 6) {
    const size_t payload = size_t{data[4]} << 8 | data[5];
    if (auto f = export_::frame_for_payload(std::span<const uint8_t, 4>(data, 4), payload)) {
      const auto h = FrameHeader::parse(f->header);
      check(h && h->length == f->frame_len);
      check(f->frame_len >= payload + f->side_info_len + 4);
      check((f->header[1] & 1) == 1 && (f->header[2] & 2) == 0);
    }
  }

  auto file = korvanta::testing::memory_file(data, size);
  if (!file) return 0;
  if (auto wav = export_::read_wav_layout(*file)) {
    check(wav->block_align != 0 && wav->fmt.size() >= 14);
    check(wav->data_offset <= size && wav->data_len <= size - wav->data_offset);
  }
  return 0;
}
