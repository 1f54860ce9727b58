// The export controls under the review bar: the format (or, for a video, the clip quality) and
// the loudness treatment, the number and estimated size of the files an export writes, the
// export folder and file pattern, the loudness of what is exported, the recording's export
// status, the A/B button, "Paste tracklist…" and "Export"; under the row, the format's warnings.
#pragma once

#include "app/views/scan_props.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// Reads `App.cutlist`, `selected`, `recordings`, `exports` and `loudness` and derives everything
// afresh on each render; keeps no state of its own. Renders nothing without a current recording
// or without a cut-list entry for it.
ui::Node ExportBar(const ScanProps& props);

}  // namespace korvanta::views
