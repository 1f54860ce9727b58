// The part that the part commands act on, as a memo of the rendering component: the views that
// highlight it (the parts layer, the track list) follow it as the playhead, the split selection,
// the focused part, the selection or the cut list change.
#pragma once

#include <cstddef>
#include <optional>

#include "app/state/app.hpp"
#include "ui/reactive.hpp"

namespace korvanta::views {

// A hook: call it in the same place on every render. The value is `App::current_part`: none
// without a current recording or its edit.
ui::Memo<std::optional<size_t>> focus_part(const state::App& app);

}  // namespace korvanta::views
