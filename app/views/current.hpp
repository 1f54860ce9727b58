// Memos of the current recording for the views that show it: each follows that recording alone,
// its analysis or its entry in the cut list, so that a change elsewhere (a progress step of
// another recording, the view moving over the waveform) builds none of them again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/app.hpp"
#include "ui/component.hpp"
#include "ui/reactive.hpp"

namespace korvanta::views {

// A hook: the current recording's analysis state; none without a current recording or before
// its analysis has started.
ui::Memo<std::optional<state::ScanState>> current_scan_state();

// A hook: the tracks of the current recording's entry in the cut list, with their titles, for a
// recording of `frames` frames (from the caller's props), as `App::edit_tracks` shares them
// between the views; null without an entry. Each write of the cut list brings another list, so
// that it may be compared by identity.
ui::Memo<state::SharedTracks> use_current_tracks(uint64_t frames);

}  // namespace korvanta::views
