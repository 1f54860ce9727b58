// The handlers that dialogs and text inputs share, and the dialogs' row of actions.
#pragma once

#include <string>
#include <utility>

#include "ui/event.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// An "onmounted" handler: gives the element that was just mounted the keyboard focus; the page's
// answer is not awaited.
void focus_on_mount(const ui::MountedEvent& mounted);

// Makes a click inside `box` (a dialog's inner box) stop there, so that it never reaches the
// backdrop, whose own click closes the dialog.
ui::Node stop_click_propagation(ui::Node box);

// A dialog's row of actions: "Cancel", which runs `cancel`, then the primary button `label` with
// its key beside it, which runs `act` and is disabled while `disabled` holds.
template <typename Cancel, typename Act>
ui::Node modal_actions(Cancel cancel, Act act, std::string label, std::string key, bool disabled) {
  return ui::el("div")
      .attr("class", "modal-actions")
      .child(ui::el("button").on(ui::events::click, std::move(cancel)).text("Cancel"))
      .child(ui::el("button")
                 .attr("class", "primary")
                 .flag("disabled", disabled)
                 .on(ui::events::click, std::move(act))
                 .text(std::move(label))
                 .child(ui::el("kbd").text(std::move(key))));
}

}  // namespace korvanta::views
