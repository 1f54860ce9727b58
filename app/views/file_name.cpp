#include "app/views/file_name.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/jobs/cleaning.hpp"
#include "app/state/app.hpp"
#include "app/views/current.hpp"
#include "app/views/handlers.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

bool operator==(const FileNameProps& a, const FileNameProps& b) {
  return path_equal(a.path, b.path);
}

namespace {

// What the input's handlers share.
struct Renaming {
  std::shared_ptr<const App> app;
  ui::Signal<std::string> edited;
  ui::Signal<std::string> initial;

  // Ends renaming once: removing the input after Enter or Escape blurs it, and that blur finds
  // the flag already cleared. A blank name is not submitted; any other goes as typed, since
  // cleaning the name up is the rename's business.
  void finish(bool commit) const {
    if (!app->renaming.peek()) return;
    app->renaming.set(false);
    const std::string typed = edited.peek();
    edited.set(initial.peek());
    if (commit && !trim(typed).empty()) app->rename_recording(typed);
    app->refocus();
  }
};

}  // namespace

void start_renaming(const App& app) {
  if (app.current()) app.renaming.set(true);
}

ui::Node FileName(const FileNameProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const std::string stem = utf8_lossy(path_stem(props.path).value_or(""));
  const std::optional<std::string> ext = path_extension(props.path);
  const std::string extension = ext ? fmt::format(".{}", utf8_lossy(*ext)) : std::string();
  const Renaming renaming{app, ui::use_state(stem), ui::use_state(stem)};
  const auto extension_span = [&] { return ui::el("span").attr("class", "dim").text(extension); };

  if (!app->renaming.get())
    return ui::el("div")
        .attr("class", "file-name")
        .child(ui::el("h1").attr("class", "title").text(stem).child(extension_span()))
        .child(ui::el("button")
                   .attr("class", "rename")
                   .attr("title", "Rename the file and its export folder (R)")
                   .on(ui::events::click, [app] { start_renaming(*app); })
                   .text("✎"))
        .child(ui::el("span").attr("class", "spacer"))
        .child(ui::component(ApplyCuts));

  return ui::el("div")
      .attr("class", "file-name")
      .child(ui::el("input")
                 .attr("class", "title-input name-input")
                 .value(renaming.edited.get())
                 .on(ui::events::mounted, focus_on_mount)
                 .on(ui::events::input,
                     [renaming](const ui::FormEvent& e) { renaming.edited.set(e.value); })
                 // Every key stays in the input, so the key map never acts on a key typed here.
                 .on(
                     ui::events::keydown,
                     [renaming](const ui::KeyEvent& e) {
                       if (e.key == "Enter") renaming.finish(true);
                       if (e.key == "Escape") renaming.finish(false);
                     },
                     ui::Rules{.stop_propagation = ui::Rule::always()})
                 .on(ui::events::blur, [renaming] { renaming.finish(true); }))
      .child(extension_span())
      .child(ui::el("span")
                 .attr("class", "dim hint")
                 .text("Enter renames the file and its export folder · Esc cancels"));
}

ui::Node ApplyCuts() {
  const auto& app = ui::use_context_handle<App>();
  const auto scan = current_scan_state();
  // Read so that the button follows the analysis, the cut list and the selection.
  app->cutlist.get();
  scan.get();
  app->selected.get();
  if (const auto& job = app->cleaning.get()) {
    // One integer for the text and the bar; NaN and negative fractions give 0.
    const uint32_t percent = sat_cast<uint32_t>(job->progress * 100.0f);
    return ui::fragment(
        ui::el("span")
            .attr("class", "applying dim")
            .text(fmt::format("Applying cuts… {}%", percent)),
        ui::el("div")
            .attr("class", "progress small")
            .child(ui::el("div").attr("style", fmt::format("width: {}%", percent))));
  }
  const bool can = cleaning::can_apply(*app);
  return ui::el("button")
      .attr("class", "primary")
      .flag("disabled", !can)
      .attr("title", can ? "Save a copy without the cut silence and left-out tracks, and open it. "
                           "The original stays; ⌘Z right after removes the copy."
                         : "Nothing is cut in this recording")
      // The click leaves the page's focus on the button, and a started job replaces the button
      // by its progress: the focus goes back to the grid, so that the ⌘Z that removes the copy
      // reaches the key map.
      .on(ui::events::click,
          [app] {
            cleaning::apply_cuts(*app);
            app->refocus();
          })
      .text("✂ Apply cuts");
}

}  // namespace korvanta::views
