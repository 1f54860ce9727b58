// The editor pane, the right-hand column of the window: what it shows follows the selected
// recording and its analysis (waiting, analysing with a progress bar, failed, or the editing
// components of a Ready analysis); below that the message box and the keyboard hints.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

// The pane. Its content is keyed by the selected recording's file name, so selecting a file of
// another name creates every component of the pane afresh, with fresh hook state. Above the
// analysis state, a recording whose name reads the same as another's says so and asks for a
// rename.
ui::Node Editor();

// The current `App.error` in a box fixed to the window's bottom-right corner; a click clears it.
ui::Node ErrorBanner();

// Two rows of keyboard hints.
ui::Node Keys();

}  // namespace korvanta::views
