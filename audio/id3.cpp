#include "audio/id3.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/text.hpp"

namespace korvanta::audio::export_ {

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_text(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void put_frame(std::vector<uint8_t>& out, std::string_view id,
               const std::vector<uint8_t>& content) {
  put_text(out, id);
  put_be32(out, static_cast<uint32_t>(content.size()));  // v2.3 sizes are plain, not syncsafe
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), content.begin(), content.end());
}

// A text frame in UTF-16 with a byte-order mark (little-endian), no terminator.
void put_text_frame(std::vector<uint8_t>& out, std::string_view id, std::string_view text) {
  if (text.empty()) return;
  std::vector<uint8_t> content{1, 0xFF, 0xFE};
  auto unit = [&](uint32_t u) {
    content.push_back(static_cast<uint8_t>(u & 0xFF));
    content.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t pos = 0; pos < text.size();) {
    const uint32_t c = utf8_next(text, pos);
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  put_frame(out, id, content);
}

// A gain in dB with its sign and two decimals. A value that rounds to zero reads "+0.00": its
// sign is only the residue of a 32-bit loudness value, and "-0.00 dB" would look like a cut.
std::string gain_text(double db) {
  std::string text = fmt::format("{:+.2f} dB", db);
  if (text == "-0.00 dB") text[0] = '+';
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> replaygain_pairs(const ReplayGain& gain) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("REPLAYGAIN_TRACK_GAIN", gain_text(gain.track_gain_db));
  out.emplace_back("REPLAYGAIN_TRACK_PEAK", fmt::format("{:.6f}", gain.track_peak));
  if (gain.album) {
    out.emplace_back("REPLAYGAIN_ALBUM_GAIN", gain_text(gain.album->first));
    out.emplace_back("REPLAYGAIN_ALBUM_PEAK", fmt::format("{:.6f}", gain.album->second));
  }
  return out;
}

std::vector<uint8_t> id3_tag(const ExportTrack& track) {
  std::vector<uint8_t> frames;
  put_text_frame(frames, "TIT2", track.title);
  put_text_frame(frames, "TALB", track.album);
  if (track.n != 0) put_text_frame(frames, "TRCK", fmt::format("{}/{}", track.n, track.count));
  if (track.replay_gain) {
    for (const auto& [key, value] : replaygain_pairs(*track.replay_gain)) {
      std::vector<uint8_t> content{0};  // ISO-8859-1
      put_text(content, key);
      content.push_back(0);
      put_text(content, value);
      put_frame(frames, "TXXX", content);
    }
  }

  std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

}  // namespace korvanta::audio::export_
