// The RIFF/WAVE structure of a file: where its samples lie and how they are coded (the chunk
// walk that decoding, the cleaned render and the export share), and what a new WAV file needs to
// hold a run of those samples behind the source's own fmt chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"

// The export named these first; the names stay those of the export's module.
namespace korvanta::audio::export_ {

// The structure of a RIFF/WAVE file.
struct WavLayout {
  std::vector<uint8_t> fmt;  // the fmt chunk's body as it is
  uint64_t data_offset = 0;  // first byte of the data chunk's samples
  uint64_t data_len = 0;     // usable bytes of the data chunk (cut at the end of the file)
  uint16_t block_align = 0;  // bytes per sample frame, never 0
  friend bool operator==(const WavLayout&, const WavLayout&) = default;
};

// Walks the chunks of an open file. Errors: "not a RIFF/WAVE file (RF64 and others aren't
// supported yet)", "no data chunk", "data chunk before fmt chunk", "fmt chunk too short",
// "invalid block alignment", read errors as they are.
Result<WavLayout> read_wav_layout(core::File& file);

// Whether a fmt chunk describes one fixed-size code per sample (integer PCM, IEEE float, A-law or
// mu-law, directly or through WAVE_FORMAT_EXTENSIBLE), which a byte range can cut anywhere
// between frames; compressed formats such as ADPCM pack several frames into blocks with headers
// of their own. The scan calls all of these PCM, so each one it offers as copyable can be copied.
bool sample_per_code(std::span<const uint8_t> fmt);

// The RIFF size of a WAV file made of `fmt` and `data_bytes` of samples (pad bytes included);
// above 32 bits the file cannot be written.
uint64_t wav_riff_size(size_t fmt_len, uint64_t data_bytes);
// The header of such a file, up to the first sample: RIFF, the fmt chunk as it is, the data
// chunk's header. The RIFF size must fit in 32 bits.
std::vector<uint8_t> wav_header(std::span<const uint8_t> fmt, uint64_t data_bytes);
// Copies `bytes` bytes of a file from `offset` on straight into the writer's buffer. Fails with
// "the recording is shorter than its WAV structure says" when the file ends first.
Result<void> copy_bytes(core::File& file, uint64_t offset, uint64_t bytes,
                        core::BufferedWriter& out);

}  // namespace korvanta::audio::export_
