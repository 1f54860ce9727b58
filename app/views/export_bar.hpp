// The export controls under the review bar: the format (or, for a video, the clip quality) and
// the loudness treatment, the number and estimated size of the files an export writes, the
// export folder and file pattern, the loudness of what is exported, the recording's export
// status, the A/B button, "Paste tracklist…" and "Export"; under the row, the format's warnings.
#pragma once

#include <memory>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/scan_props.hpp"
#include "core/edit.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

using KeptRanges = std::shared_ptr<const std::vector<core::SampleRange>>;

// A hook (call it in the same place on every render): the audio range of each kept track of the
// current recording for the analysis in `props`, in track order, which is what an export writes;
// null without a current recording or without its cut-list entry. It comes from the tracks that
// the views share (`App::edit_tracks`), so it is made again only with them.
KeptRanges use_kept_ranges(const ScanProps& props);

// Reads `App.cutlist`, `selected`, `recordings`, `exports` and `loudness`; keeps the kept ranges
// (`use_kept_ranges`) and derives everything else afresh on each render. Renders nothing without
// a current recording or without a cut-list entry for it.
ui::Node ExportBar(const ScanProps& props);

}  // namespace korvanta::views
