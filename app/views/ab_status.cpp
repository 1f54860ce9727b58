/*
 * Both components read `App.ab` with `get()`, which makes them follow it, and choose their output
 * by the alternative its variant holds, with an empty node when it is neither `Preparing` nor
 * `Active`. The chip turns that alternative into text and classes, while the band reduces either
 * one to a start and an end and scales these to percentages of the visible range.
 */
#include "app/views/ab_status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "app/jobs/ab.hpp"
#include "app/state/app.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using ab::AbState;
using state::App;

ui::Node AbStatus() {
  const App& app = ui::use_context<App>();
  const AbState& ab = app.ab.get();
  if (const auto* p = std::get_if<AbState::Preparing>(&ab.value))
    return ui::el("span")
        .attr("class", "ab-status")
        .text(fmt::format("Encoding a {} preview\u2026", p->profile.short_label()));
  const auto* a = std::get_if<AbState::Active>(&ab.value);
  if (!a) return ui::nothing();
  return ui::el("span")
      .attr("class", "ab-status")
      .child(ui::el("span")
                 .attr("class", a->on_b ? "ab-side" : "ab-side on")
                 .text("A \u00B7 Original"))
      .child(ui::el("span")
                 .attr("class", a->on_b ? "ab-side on enc" : "ab-side")
                 .text(fmt::format("B \u00B7 {}", a->profile.short_label())))
      .child(ui::el("span").attr("class", "dim").text(" A switch \u00B7 Esc stop"));
}

ui::Node AbBand(const ViewRange& range) {
  const App& app = ui::use_context<App>();
  const AbState& ab = app.ab.get();
  uint64_t a = 0;
  uint64_t b = 0;
  bool preparing = false;
  if (const auto* p = std::get_if<AbState::Preparing>(&ab.value)) {
    a = p->start;
    b = p->end;
    preparing = true;
  } else if (const auto* active = std::get_if<AbState::Active>(&ab.value)) {
    a = active->start;
    b = active->end;
  } else {
    return ui::nothing();
  }
  // A loop that only touches an edge draws nothing. The middle test turns away an empty range,
  // which would make `span` zero, and a reversed one, whose unsigned difference would wrap.
  if (!(a < range.end && range.start < range.end && b > range.start)) return ui::nothing();
  const double span = static_cast<double>(range.end - range.start);
  // Cutting before subtracting keeps the unsigned differences from wrapping: a loop from 0 to 2000
  // in a range from 1000 to 3000 gives `e` = 1000, left 0% and width 1000 / 2000 = 50%.
  const uint64_t e = std::max(range.start, a);
  const double left = static_cast<double>(e - range.start) / span * 100;
  const double width = static_cast<double>(std::min(range.end, b) - e) / span * 100;
  return ui::el("div")
      .attr("class", preparing ? "ab-window preparing" : "ab-window")
      .attr("style", fmt::format("left: {}%; width: {}%", percent(left), percent(width)));
}

}  // namespace korvanta::views
