// The transport bar under the detail waveform: play/pause, the playhead time and the recording's
// length, the "preview cuts" switch, the A/B status chip and the detail view's zoom with its span.
#pragma once

#include "app/views/scan_props.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// Reads `App.position`, `playing`, `preview_cuts` and `view`, so it renders on every tick that
// moves the playhead; keeps no state of its own.
ui::Node Transport(const ScanProps& props);

}  // namespace korvanta::views
