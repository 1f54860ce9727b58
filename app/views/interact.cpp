#include "app/views/interact.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "app/state/app.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// The element's left edge and width in client pixels; (0, 1) until the first measurement.
using Box = std::pair<double, double>;

struct Mapping {
  InteractProps props;
  Box box;

  double width() const { return std::max(box.second, 1.0); }
  double frames() const { return static_cast<double>(props.end - props.start); }

  // The frame under client x: left of the element is `start`, right of it `end`.
  uint64_t frame_at(double x) const {
    const double f = std::clamp((x - box.first) / width(), 0.0, 1.0);
    return sat_add(props.start, sat_u64(f * frames()));
  }
  // The split within the grab distance of client x, in the detail view only.
  std::optional<size_t> marker_at(const App& app, double x) const {
    if (!props.detail || props.start >= props.end) return std::nullopt;
    const uint64_t tolerance = sat_u64(frames() / width() * kGrabPixels);
    return app.split_near(frame_at(x), tolerance);
  }
};

}  // namespace

ui::Node Interact(const InteractProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const ui::Signal<Box> box = ui::use_state(Box{0, 1});
  const ui::Signal<std::optional<ui::MountedElement>> element =
      ui::use_state(std::optional<ui::MountedElement>{});
  const ui::Signal<bool> hover = ui::use_state(false);

  // A failed query (the element is gone, the page reloaded) keeps the box it had.
  auto measure = [box, element] {
    const auto& e = element.peek();
    if (!e) return;
    e->rect([box](Result<ui::Rect> r) {
      if (r) box.set({r->x, r->width});
    });
  };
  auto map = [props, box] { return Mapping{props, box.peek()}; };

  return ui::el("div")
      .attr("class", hover.get() ? "seek-layer grab" : "seek-layer")
      .on(ui::events::mounted,
          [element, measure](const ui::MountedEvent& m) {
            element.set(m.element);
            measure();
          })
      .on(ui::events::resize, [measure] { measure(); })
      .on(ui::events::mousedown,
          [app, map](const ui::MouseEvent& e) {
            const Mapping m = map();
            if (const auto marker = m.marker_at(*app, e.client_x)) {
              app->begin_drag(*marker);
              return;
            }
            app->seek(m.frame_at(e.client_x), m.props.overview);
          })
      .on(ui::events::mousemove,
          [app, map, hover](const ui::MouseEvent& e) {
            const Mapping m = map();
            const bool held = e.primary_held();
            if (app->drag.peek()) {
              // Without the button the release happened outside the element.
              if (held)
                app->drag_split(m.frame_at(e.client_x));
              else
                app->end_drag();
            } else if (held) {
              app->seek(m.frame_at(e.client_x), false);
            } else {
              const bool over = m.marker_at(*app, e.client_x).has_value();
              if (over != hover.peek()) hover.set(over);
            }
          })
      .on(ui::events::mouseup, [app] { app->end_drag(); })
      .on(ui::events::mouseleave,
          [app, hover] {
            app->end_drag();
            if (hover.peek()) hover.set(false);
          })
      .on(ui::events::wheel, [app, map](const ui::WheelEvent& e) {
        if (e.modifiers.command()) {
          app->zoom(e.delta_y > 0 ? 1.25 : 0.8);
          return;
        }
        const double d = std::fabs(e.delta_y) < std::fabs(e.delta_x) ? e.delta_x : e.delta_y;
        const Mapping m = map();
        app->scroll_view(sat_i64(d / m.width() * m.frames()));
      });
}

}  // namespace korvanta::views
