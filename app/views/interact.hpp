// The transparent top layer of both waveform stacks: it turns presses, moves and the wheel into
// seeks, marker drags, scrubbing, hover feedback, scrolling and zooming of the detail window.
#pragma once

#include <cstdint>

#include "ui/node.hpp"

namespace korvanta::views {

struct InteractProps {
  uint64_t start = 0;  // the layer's visible range, in frames
  uint64_t end = 0;
  bool overview = false;  // a press also centres the detail window
  bool detail = false;    // markers can be grabbed
  friend bool operator==(const InteractProps&, const InteractProps&) = default;
};

// A press within this many pixels of a marker grabs it.
inline constexpr double kGrabPixels = 6;

ui::Node Interact(const InteractProps& props);

}  // namespace korvanta::views
