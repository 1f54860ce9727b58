/*
 * Words the source facts of a scan as short texts and wraps each in its own span. Bit rate and
 * channel count have a helper each, since their wording depends on the value; the other texts are
 * formatted in place.
 */
#include "app/views/info.hpp"

#include <fmt/format.h>

#include <string>

#include "core/media_files.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

namespace {

// For VBR `kbps` holds the average: 128, 245 and 320 give "VBR 128–320 kbps (avg 245)".
std::string bitrate_text(const audio::Bitrate& b) {
  using Kind = audio::Bitrate::Kind;
  switch (b.kind) {
    case Kind::Cbr:
      return fmt::format("CBR {} kbps", b.kbps);
    case Kind::Vbr:
      return fmt::format("VBR {}\u2013{} kbps (avg {})", b.min, b.max, b.kbps);
    case Kind::Pcm:
      return fmt::format("{} kbps", b.kbps);
    case Kind::Estimated:
      return fmt::format("~{} kbps", b.kbps);
    // Leaves the switch for the shared fallback; without a default, compilers can warn about a
    // kind that has no case.
    case Kind::Unknown:
      break;
  }
  return "bitrate unknown";
}

std::string channels_text(uint16_t n) {
  if (n == 1) return "mono";
  if (n == 2) return "stereo";
  return fmt::format("{} ch", n);
}

}  // namespace

ui::Node Info(const ScanProps& props) {
  const audio::SourceInfo& s = props.scan->info;
  const double rate = static_cast<double>(s.sample_rate);
  // The order here is the order on screen. Frames over rate gives seconds, and a MB is 1048576
  // bytes, so 10584044 bytes read "10.1 MB".
  const std::string texts[] = {
      s.codec,
      bitrate_text(s.bitrate),
      fmt::format("{:.1f} kHz", rate / 1000.0),
      channels_text(s.channels),
      core::format_time(static_cast<double>(s.frames) / rate),
      fmt::format("{:.1f} MB", static_cast<double>(s.bytes) / 1048576.0),
  };
  ui::Node row = ui::el("div").attr("class", "info");
  for (const std::string& t : texts) row.child(ui::el("span").attr("class", "chip").text(t));
  return row;
}

}  // namespace korvanta::views
