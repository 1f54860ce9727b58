// The two waveform stacks of the editor pane: the overview (the whole recording with the box of
// the detail window) and the detail view (that window under a time ruler). Each is a box of
// layers drawn on top of each other: the waveform, the silences, the parts, the A/B band, the
// split markers, the track labels (detail only), the playhead and the pointer layer.
//
// The overview's layers get the same props whatever the window, so moving the window re-renders
// only the window box; the playhead reads `App.position` itself, so playback re-renders only the
// playheads and never rebuilds a waveform path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "app/views/scan_props.hpp"
#include "audio/scan.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// The visible range of one layer in sample frames, half-open.
struct ViewRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ViewRange&, const ViewRange&) = default;
};

// Equal when both hold the same `Scan` object (identity, not contents) and the same range.
struct WaveProps {
  audio::SharedScan scan;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const WaveProps& a, const WaveProps& b) {
    return a.scan == b.scan && a.start == b.start && a.end == b.end;
  }
};

// Columns per waveform, whatever the element's size: the SVG is stretched to its box.
inline constexpr size_t kWaveColumns = 1600;

// The outline of (min, max) columns in a box `columns.size()` wide and 100 high, centre line at
// 50: across the maxima left to right, back across the minima, each widened by 0.3.
std::string wave_path(std::span<const std::pair<float, float>> columns);

// The percentage text of the style attributes: the shortest round-trip decimal, no exponent,
// no decimal point when whole.
std::string percent(double v);

ui::Node Overview(const ScanProps& props);
ui::Node Detail(const ScanProps& props);
ui::Node Wave(const WaveProps& props);
ui::Node Playhead(const ViewRange& range);

}  // namespace korvanta::views
