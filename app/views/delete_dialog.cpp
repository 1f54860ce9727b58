#include "app/views/delete_dialog.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "app/state/app.hpp"
#include "app/views/handlers.hpp"
#include "core/media_files.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

namespace fs = std::filesystem;
using state::App;

namespace {

void cancel(const App& app) {
  app.confirm_delete.set(std::nullopt);
  app.refocus();
}

// The dialog closes before the file moves, so a refusal shows in the banner with the dialog gone.
void confirm(const App& app) {
  const std::optional<fs::path> path = app.confirm_delete.peek();
  app.confirm_delete.set(std::nullopt);
  app.refocus();
  if (path) app.delete_recording(*path);
}

}  // namespace

ui::Node DeleteDialog() {
  const auto& app = ui::use_context_handle<App>();
  const std::optional<fs::path>& pending = app->confirm_delete.get();
  const auto& entries = app->cutlist.get().recordings;
  if (!pending) return ui::nothing();
  const std::string name = core::file_name_string(*pending);
  const auto found = entries.find(name);
  const bool has_splits = found != entries.end() && !found->second.splits.empty();

  // The box owns the keyboard while it is open: no key reaches the window's key map.
  ui::Node box =
      ui::el("div")
          .attr("class", "modal")
          .attr("tabindex", "0")
          .on(ui::events::mounted, focus_on_mount)
          .on(
              ui::events::keydown,
              [app](const ui::KeyEvent& e) {
                if (e.key == "Enter")
                  confirm(*app);
                else if (e.key == "Escape")
                  cancel(*app);
              },
              ui::Rules{.stop_propagation = ui::Rule::always()})
          .child(ui::el("h2").text("Move to the Trash?"))
          .child(ui::el("p").attr("class", "delete-name").text(name))
          .child(ui::el("p")
                     .attr("class", "dim")
                     .text("The file goes to the system Trash, so you can still restore it from "
                           "there.")
                     .child(has_splits ? ui::text(" Its splits and titles in Korvanta are removed.")
                                       : ui::nothing())
                     .text(" Tracks you already exported are not touched."))
          .child(ui::el("div")
                     .attr("class", "modal-actions")
                     // Enter on a focused "Cancel" stops at the button, whose own click then
                     // cancels: the box's Enter would otherwise move the file the user meant to
                     // keep.
                     .child(ui::el("button")
                                .on(ui::events::click, [app] { cancel(*app); })
                                .on(
                                    ui::events::keydown, [] {},
                                    ui::Rules{.stop_propagation = ui::Rule::keys({"Enter"})})
                                .text("Cancel")
                                .child(ui::el("kbd").text("Esc")))
                     .child(ui::el("button")
                                .attr("class", "danger")
                                .on(ui::events::click, [app] { confirm(*app); })
                                .text("Move to Trash")
                                .child(ui::el("kbd").text("Enter"))));
  return ui::el("div")
      .attr("class", "modal-backdrop")
      .on(ui::events::click, [app] { cancel(*app); })
      .child(stop_click_propagation(std::move(box)));
}

}  // namespace korvanta::views
