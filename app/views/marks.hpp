// The layers that draw the current recording's edit over its waveform: the detected silences
// (cut, kept, or inside a track), the parts left out or acted on, the split markers and, in the
// detail view, the track labels. They have no handlers (the pointer layer lies above them) and
// keep no state: tracks and titles are derived from the edit at each render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/node.hpp"
#include "ui/reactive.hpp"

namespace korvanta::state {
class App;
}

namespace korvanta::views {

// `frames` is the recording's length (at least 1 in the overview), [start, end) the visible range.
struct EditLayerProps {
  uint64_t frames = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const EditLayerProps&, const EditLayerProps&) = default;
};

struct PartsProps {
  uint64_t frames = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  bool detail = false;  // the part labels are drawn in the detail view only
  friend bool operator==(const PartsProps&, const PartsProps&) = default;
};

struct MarkersProps {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const MarkersProps&, const MarkersProps&) = default;
};

ui::Node Silences(const EditLayerProps& props);
ui::Node Parts(const PartsProps& props);
ui::Node Markers(const MarkersProps& props);
ui::Node TrackLabels(const EditLayerProps& props);

}  // namespace korvanta::views
