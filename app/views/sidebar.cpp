#include "app/views/sidebar.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"
#include "ui/page.hpp"

namespace korvanta::views {

namespace fs = std::filesystem;
using state::App;

std::string window_title(const std::vector<fs::path>& recordings, std::optional<size_t> selected) {
  if (!selected || *selected >= recordings.size()) return "Korvanta";
  return fmt::format("{} — Korvanta", core::file_name_string(recordings[*selected]));
}

namespace {

// The window title follows the selection. Only `selected` is read with a subscription: opening
// or listing a folder again always writes it, and a change of the list alone keeps the title.
void title_effect(const App& app) {
  ui::use_effect([app] {
    const auto selected = app.selected.get();
    ui::current_page().set_title(window_title(app.recordings.peek(), selected));
  });
}

ui::Node row(const App& app, const fs::path& path, size_t index, bool selected) {
  const std::string name = core::file_name_string(path);
  return ui::el("div")
      .key(utf8_lossy(path.native()))
      .attr("class", selected ? "item selected" : "item")
      .on(ui::events::click, [app, index] { app.select(index); })
      .child(ui::el("span").attr("class", "item-name").attr("title", name).text(name));
}

}  // namespace

ui::Node Sidebar() {
  const App& app = ui::use_context<App>();
  title_effect(app);
  const auto& recordings = app.recordings.get();
  const auto selected = app.selected.get();

  std::vector<ui::Node> rows;
  rows.reserve(recordings.size());
  for (size_t i = 0; i < recordings.size(); ++i)
    rows.push_back(row(app, recordings[i], i, selected == i));

  return ui::el("aside")
      .attr("class", "sidebar")
      .child(ui::el("div")
                 .attr("class", "sidebar-edge")
                 .attr("title", "Drag to resize · double-click to fit the longest name")
                 .on(
                     ui::events::mousedown, [app] { app.sidebar_drag.set(true); },
                     ui::Rules{.prevent_default = ui::Rule::always()}))
      .child(ui::el("div")
                 .attr("class", "sidebar-head")
                 .child(ui::el("span").attr("class", "brand").text("Korvanta"))
                 .child(ui::el("div")
                            .attr("class", "head-actions")
                            .child(ui::el("button")
                                       .attr("title", "Open a folder of recordings (⌘O)")
                                       .on(ui::events::click, [app] { app.pick_folder(); })
                                       .text("Open folder…"))))
      .child(ui::el("div").attr("class", "queue").children(std::move(rows)));
}

}  // namespace korvanta::views
