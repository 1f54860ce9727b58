#include "app/views/handlers.hpp"

#include <utility>

namespace korvanta::views {

void focus_on_mount(const ui::MountedEvent& mounted) { mounted.element.focus(); }

ui::Node stop_click_propagation(ui::Node box) {
  // The page decides propagation as it walks the chain, so the stop is the listener's rule; the
  // handler itself has nothing to do.
  return std::move(box).on(
      ui::events::click, [] {}, ui::Rules{.stop_propagation = ui::Rule::always()});
}

}  // namespace korvanta::views
