// The review bar: how far the review of the current recording's splits has got, the selected
// split in one line, and the steppers of the silence detection with "Re-detect".
#pragma once

#include "app/views/scan_props.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// Reads `App.cutlist`, `selected_split` and `selected` on every render and keeps no state; of the
// scan only the sample rate, which turns a split's frame into seconds. Nothing at all without a
// current recording or its cut-list entry.
ui::Node ReviewBar(const ScanProps& props);

}  // namespace korvanta::views
