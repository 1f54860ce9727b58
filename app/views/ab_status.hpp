// The views of an A/B comparison: the chip in the transport bar that says whether the preview is
// being encoded or which side plays, and the band on both waveform stacks that marks the loop.
// Neither has controls (the A key, the export bar's "A/B" button and Escape drive A/B) and
// neither keeps state: both follow `App.ab` alone.
#pragma once

#include "app/views/waveform.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// Nothing while A/B is off; "Encoding a {format} preview…" while the preview is made; then the
// two sides, the one heard marked "on" (and "enc" on the encoded side), with the keys' reminder.
ui::Node AbStatus();

// The loop range over a stack's visible range, cut at its edges; "preparing" until the preview
// plays. Nothing while A/B is off or when the loop lies outside the range.
ui::Node AbBand(const ViewRange& range);

}  // namespace korvanta::views
