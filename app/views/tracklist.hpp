// The track list at the foot of the editor pane: one row per track of the current recording with
// its number, where its kept audio starts, its length, its title (or the title editor), its
// loudness and true peak, its review badge and the button that leaves it out or takes it back. A
// click on a row plays that track; the row the part commands act on is highlighted and scrolled
// into view.
#pragma once

#include "app/views/scan_props.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

ui::Node TrackList(const ScanProps& props);

}  // namespace korvanta::views
