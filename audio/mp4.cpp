/*
 * Finds where the sound track starts by walking the box tree in two stages. The walk over the file
 * reads box headers one at a time and loads only the payload of the first moov. That payload is
 * then split in memory, level by level, until a track yields its handler type, timescale and edit
 * list. Boxes are views into the loaded buffer, so it has to outlive them. Malformed input ends in
 * an absent value.
 */
#include "audio/mp4.hpp"

#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace korvanta::audio::mp4 {

namespace {

using Bytes = std::span<const uint8_t>;

// Reads n bytes, most significant first: 00 00 04 00 gives 1024. Callers must have checked that at
// + n fits, and n may be at most 8.
uint64_t be(Bytes b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

bool is(Bytes type, std::string_view name) { return std::memcmp(type.data(), name.data(), 4) == 0; }

struct Box {
  Bytes type;
  Bytes payload;
};

// The child boxes of a payload, in order; absent when one of them is malformed (its header does
// not fit, its size is below its header, or it reaches past the parent).
std::optional<std::vector<Box>> children(Bytes data) {
  std::vector<Box> out;
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t left = data.size() - pos;
    if (left < 8) return std::nullopt;
    uint64_t size = be(data, pos, 4);
    size_t header = 8;
    // Size 1 means that the real size follows the type as 64 bits; size 0 means that the box fills
    // the rest of its parent.
    if (size == 1) {
      if (left < 16) return std::nullopt;
      size = be(data, pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    // This keeps size - header from wrapping and moves pos on by at least 8, so the loop ends.
    if (size < header || size > left) return std::nullopt;
    out.push_back({data.subspan(pos + 4, 4), data.subspan(pos + header, size - header)});
    pos += size;
  }
  return out;
}

std::optional<Box> first(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes) {
    if (is(b.type, type)) return b;
  }
  return std::nullopt;
}

// The start of one track's presentation in seconds, when it is a sound track with a usable edit.
std::optional<double> track_start(Bytes trak) {
  auto parts = children(trak);
  if (!parts) return std::nullopt;
  auto mdia_box = first(*parts, "mdia");
  if (!mdia_box) return std::nullopt;
  auto mdia = children(mdia_box->payload);
  if (!mdia) return std::nullopt;

  auto hdlr = first(*mdia, "hdlr");
  // The handler type follows the version word and one more 4-byte field.
  if (!hdlr || hdlr->payload.size() < 12 || !is(hdlr->payload.subspan(8, 4), "soun")) {
    return std::nullopt;
  }
  auto mdhd = first(*mdia, "mdhd");
  if (!mdhd || mdhd->payload.empty()) return std::nullopt;
  // Two times precede the timescale: 4 + 4 + 4 = 12 bytes in version 0, and 4 + 8 + 8 = 20 with
  // 64-bit times.
  const size_t scale_at = mdhd->payload[0] == 0 ? 12 : 20;
  if (mdhd->payload.size() < scale_at + 4) return std::nullopt;
  const uint64_t timescale = be(mdhd->payload, scale_at, 4);

  auto edts_box = first(*parts, "edts");
  if (!edts_box) return std::nullopt;
  auto edts = children(edts_box->payload);
  if (!edts) return std::nullopt;
  std::optional<Bytes> elst;
  for (const Box& b : *edts) {
    if (is(b.type, "elst") && b.payload.size() >= 8) {
      elst = b.payload;
      break;
    }
  }
  if (!elst || timescale == 0) return std::nullopt;

  const bool wide = (*elst)[0] != 0;
  // An entry is a duration, a media time and a 4-byte rate.
  const size_t entry = wide ? 20 : 12;
  const uint64_t count = be(*elst, 4, 4);
  // Entries lie one after another, so the first that does not fit ends the list.
  for (uint64_t i = 0; i < count && 8 + (i + 1) * entry <= elst->size(); ++i) {
    const size_t at = static_cast<size_t>(8 + i * entry);
    // The signed cast turns FFFFFFFF into -1, the mark of an empty edit. Unsigned, it would pass
    // for a huge start time.
    const int64_t media_time =
        wide ? static_cast<int64_t>(be(*elst, at + 8, 8))
             : static_cast<int32_t>(static_cast<uint32_t>(be(*elst, at + 4, 4)));
    if (media_time >= 0) return static_cast<double>(media_time) / static_cast<double>(timescale);
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> audio_start(core::File& file) {
  auto len = file.size();
  if (!len) return std::nullopt;
  uint64_t pos = 0;
  // pos never passes the length, so the subtraction cannot wrap.
  while (*len - pos >= 8) {
    uint8_t head[16];
    if (!file.seek(pos) || !file.read_exact({head, 8})) return std::nullopt;
    uint64_t size = be(head, 0, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (*len - pos < 16 || !file.read_exact({head + 8, 8})) return std::nullopt;
      size = be(head, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = *len - pos;
    }
    if (size < header || size > *len - pos) return std::nullopt;
    if (is(Bytes(head + 4, 4), "moov")) {
      if (size - header < 8) return std::nullopt;
      std::vector<uint8_t> moov;
      try {
        moov.resize(static_cast<size_t>(size - header));
      } catch (const std::bad_alloc&) {
        return std::nullopt;
      }
      // No seek is needed: the header reads, 8 or 16 bytes, left the file at the payload.
      if (!file.read_exact(moov)) return std::nullopt;
      auto traks = children(moov);
      if (!traks) return std::nullopt;
      for (const Box& b : *traks) {
        if (!is(b.type, "trak")) continue;
        // A track without an answer is passed over, not treated as a failure.
        if (auto start = track_start(b.payload)) return start;
      }
      return std::nullopt;
    }
    pos += size;
  }
  return std::nullopt;
}

std::optional<double> audio_start(const std::filesystem::path& path) {
  auto file = core::File::open(path);
  if (!file) return std::nullopt;
  return audio_start(*file);
}

}  // namespace korvanta::audio::mp4
