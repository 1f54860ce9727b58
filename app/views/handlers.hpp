// Two handlers that dialogs and text inputs share.
#pragma once

#include "ui/event.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// An "onmounted" handler: gives the element that was just mounted the keyboard focus; the page's
// answer is not awaited.
void focus_on_mount(const ui::MountedEvent& mounted);

// Makes a click inside `box` (a dialog's inner box) stop there, so that it never reaches the
// backdrop, whose own click closes the dialog.
ui::Node stop_click_propagation(ui::Node box);

}  // namespace korvanta::views
