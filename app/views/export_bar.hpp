// The export controls under the review bar: the format (or, for a video, the clip quality) and
// the loudness treatment, the number and estimated size of the files an export writes, the
// export folder and file pattern, the loudness of what is exported, the recording's export
// status, the A/B button, "Paste tracklist…" and "Export"; under the row, the format's warnings.
#pragma once

#include <memory>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/scan_props.hpp"
#include "core/export.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

using SharedPlan = std::shared_ptr<const std::vector<core::ExportItem>>;

// A hook (call it in the same place on every render): the export plan of the current recording
// for the analysis in `props`, null without a current recording or without its cut-list entry.
// It is made again only when what it reads changes (the recording's edit, the analysed length,
// the file stem, the naming template), not at each render of the component.
SharedPlan use_export_plan(const state::App& app, const ScanProps& props);

// Reads `App.cutlist`, `selected`, `recordings`, `exports` and `loudness`; keeps the export plan
// (`use_export_plan`) and derives everything else afresh on each render. Renders nothing without
// a current recording or without a cut-list entry for it.
ui::Node ExportBar(const ScanProps& props);

}  // namespace korvanta::views
