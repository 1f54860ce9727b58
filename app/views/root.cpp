#include "app/views/root.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "app/downloads/update_check.hpp"
#include "app/state/tick_loop.hpp"
#include "app/views/delete_dialog.hpp"
#include "app/views/editor.hpp"
#include "app/views/keys.hpp"
#include "app/views/sidebar.hpp"
#include "app/views/stylesheet.hpp"
#include "app/views/url_dialog.hpp"
#include "core/edit.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// Hands the skip ranges to the player after the first render and whenever their value changes;
// the memo passes on changed values only, so an edit that keeps the ranges sends nothing.
void skip_ranges_effect(const App& app, const ui::Memo<std::vector<core::SampleRange>>& ranges) {
  ui::use_effect([app, ranges] { app.player_handle().set_skips(ranges.get()); });
}

// The grid's handlers while the sidebar's edge is dragged (the edge's mousedown starts it): the
// width follows the pointer, and the release commits it. A move with the primary button up means
// the button was released outside the window, so that move commits.
ui::Node grid(const std::shared_ptr<const App>& app, double width, bool dragging, bool guarded,
              KeyRunner run_key) {
  return ui::el("div")
      .attr("class", dragging ? "app resizing" : "app")
      .attr("style", fmt::format("grid-template-columns: {}px 1fr", shortest_text(width)))
      .attr("tabindex", "0")
      // The key map. The page decides the default action before this handler hears the key, so
      // the rule carries the map's rows and the guard of an open dialog or text input.
      .on(ui::events::keydown,
          [app, run_key = std::move(run_key)](const ui::KeyEvent& e) {
            handle_key(*app, e, run_key);
          },
          {.prevent_default = ui::Rule::key_table(key_rows(), guarded)})
      .on(ui::events::mousemove,
          [app](const ui::MouseEvent& e) {
            if (app->sidebar_drag.peek()) app->set_sidebar_width(e.client_x, !e.primary_held());
          })
      .on(ui::events::mouseup,
          [app](const ui::MouseEvent& e) {
            if (app->sidebar_drag.peek()) app->set_sidebar_width(e.client_x, true);
          })
      // The grid is the focus anchor: dialogs and inputs give the focus back to it.
      .on(ui::events::mounted,
          [app](const ui::MountedEvent& e) {
            app->focus.set(e.element);
            app->refocus();
          })
      .child(ui::component(Sidebar))
      .child(ui::el("main").attr("class", "main").child(ui::component(Editor)))
      .child(ui::component(UrlDialog))
      .child(ui::component(DeleteDialog));
}

using Update = ui::Signal<std::optional<update_check::UpdateNotice>>;

// The offer of a newer release. The version is the manifest's text and stays a text node; the
// window hands the link, an https address opened in a new window, to the system's browser.
ui::Node update_banner(const Update& update, const std::optional<update_check::UpdateNotice>& n) {
  if (!n) return ui::nothing();
  return ui::el("div")
      .attr("class", "update-banner")
      .child(
          ui::el("span")
              .attr("class", "update-banner-text")
              .text("Korvanta ")
              .child(ui::el("strong").text(n->version))
              .text(fmt::format(" is available (you have {}).", update_check::running_version())))
      .child(ui::el("a")
                 .attr("class", "update-banner-link")
                 .attr("href", n->url)
                 .attr("target", "_blank")
                 .text("Download"))
      .child(
          ui::el("button")
              .attr("class", "update-banner-dismiss")
              .attr("title", "Dismiss")
              .on(ui::events::click, [update](const ui::MouseEvent&) { update.set(std::nullopt); })
              .text("×"));
}

}  // namespace

ui::Node Root(const RootProps& props) {
  // 1. The one App, for every component below.
  const App& app = ui::use_once([&] {
    App made = App::new_(props.deps);
    if (props.created) props.created(made);
    return made;
  });
  ui::provide_context(app);
  const auto& handle = ui::use_context_handle<App>();
  // 2. Start-up opens the folder or file of the command line, else the last folder; it writes
  // signals during this first render, which the tree built below already shows.
  ui::use_once([&] { app.startup(props.args); });
  // 3. The tick loop, for as long as the root lives.
  const ui::Task& ticks = ui::use_once([&] { return state::tick_loop(app); });
  ui::use_drop([ticks] { ticks.cancel(); });
  // 4. and 5. The "preview cuts" skip ranges, handed to the player as they change.
  const auto ranges = ui::use_memo([app] { return app.skip_ranges(); });
  skip_ranges_effect(app, ranges);
  // 6. The update notice, written by the update check and shown as a banner below the grid.
  const Update update = ui::use_state(std::optional<update_check::UpdateNotice>());
  // 7. The update check, once; it writes the notice three seconds from now at the earliest.
  ui::use_once([&] { update_check::run(update, props.update); });
  // The key map's guard, as a memo so that the grid's listener is sent again only when it flips.
  const auto guarded = ui::use_memo([app] { return keyboard_guarded(app); });

  const double width = app.sidebar_width.get();
  const std::optional<update_check::UpdateNotice> notice = update.get();
  const bool dragging = app.sidebar_drag.get();
  return ui::fragment(ui::el("style").text(std::string(stylesheet())),
                      grid(handle, width, dragging, guarded.get(),
                           props.run_key ? props.run_key : KeyRunner(run_key_command)),
                      update_banner(update, notice));
}

}  // namespace korvanta::views
