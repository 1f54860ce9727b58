// CRC-16/ARC, the checksum of the LAME tag over an MP3 copy's frames (megabytes per track, so it
// runs by carry-less multiplication where the processor has it, else by tables eight bytes at a
// time).
#pragma once

#include <cstdint>
#include <span>

namespace korvanta::audio {

// CRC-16/ARC (polynomial 0x8005 reflected, initial value 0), as the LAME tag uses it.
uint16_t crc16_arc(std::span<const uint8_t> bytes, uint16_t crc = 0);

}  // namespace korvanta::audio
