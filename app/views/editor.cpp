#include "app/views/editor.hpp"

#include <string>
#include <utility>

#include "app/state/app.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// The message box; a click dismisses it.
ui::Node error_box(const App& app) {
  const auto& error = app.error.get();
  if (!error) return ui::nothing();
  return ui::el("div")
      .attr("class", "error")
      .on(ui::events::click, [app] { app.error.set(std::nullopt); })
      .text(*error);
}

}  // namespace

ui::Node Editor() {
  const App& app = ui::use_context<App>();
  const auto& folder = app.folder.get();
  // `current()` reads without subscribing; the pane follows the list and the selection.
  app.recordings.get();
  app.selected.get();
  const auto current = app.current();
  ui::Node state =
      current ? ui::el("div").attr("class", "current").text(core::file_name_string(*current))
              : ui::el("div").attr("class", "empty").text("No recording selected.");
  return ui::fragment(
      folder ? ui::el("div").attr("class", "open-folder").text(utf8_lossy(folder->native()))
             : ui::nothing(),
      std::move(state), error_box(app));
}

}  // namespace korvanta::views
