#include "app/views/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "app/views/download_panel.hpp"
#include "core/edit.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"
#include "ui/page.hpp"

namespace korvanta::views {

namespace fs = std::filesystem;
using state::App;
using state::ScanState;

std::string window_title(const std::vector<fs::path>& recordings, std::optional<size_t> selected) {
  if (!selected || *selected >= recordings.size()) return "Korvanta";
  return fmt::format("{} — Korvanta", core::file_name_string(recordings[*selected]));
}

namespace {

constexpr std::string_view kScrollSelectedRow =
    "requestAnimationFrame(() => document.querySelector('.item.selected')?.scrollIntoView({block: "
    "'nearest'}))";

// The window title follows the selection, and the selected row is scrolled into view. Only
// `selected` is read with a subscription, and every write of it counts, also of the same index:
// opening or listing a folder again and a rename always write it, while a change of the list
// alone keeps the title.
void title_scroll_effect(const App& app) {
  ui::use_effect([app] {
    const auto selected = app.selected.get();
    const ui::Page page = ui::current_page();
    page.set_title(window_title(app.recordings.peek(), selected));
    page.eval(std::string(kScrollSelectedRow));
  });
}

struct Dot {
  std::string_view cls;
  std::string_view title;
  friend bool operator==(const Dot&, const Dot&) = default;
};

Dot status_dot(const core::RecordingEdit* edit) {
  switch (edit ? edit->status : core::Status::Todo) {
    case core::Status::InProgress:
      return {"dot active", "in progress"};
    case core::Status::Done:
    case core::Status::Exported:
      return {"dot done", "done"};
    case core::Status::Flagged:
      return {"dot flagged", "flagged"};
    case core::Status::Todo:
      break;
  }
  return {"dot", "to do"};
}

// A row's short state label; the title, when present, carries what the text leaves out.
struct Label {
  std::string_view cls;
  std::optional<std::string> title;
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};

Label scan_label(const ScanState* scan, const core::RecordingEdit* edit) {
  if (!scan) return {"item-meta", std::nullopt, "…"};
  if (const auto* l = std::get_if<ScanState::Loading>(&scan->value))
    return {"item-meta busy", std::nullopt,
            fmt::format("{}%", sat_cast<uint32_t>(l->fraction * 100.0f))};
  if (const auto* f = std::get_if<ScanState::Failed>(&scan->value))
    return {"item-meta bad", f->message, "error"};
  if (edit && !edit->splits.empty()) {
    const auto [confirmed, suggested] = edit->split_counts();
    return {suggested > 0 ? "item-meta todo" : "item-meta ok",
            fmt::format("{} tracks: {} splits confirmed, {} to review", confirmed + suggested + 1,
                        confirmed, suggested),
            suggested > 0 ? fmt::format("{} to review", suggested)
                          : fmt::format("{} tracks ✓", confirmed + 1)};
  }
  const audio::SourceInfo& info = std::get<ScanState::Ready>(scan->value).scan->info;
  return {
      "item-meta", std::nullopt,
      core::format_time(static_cast<double>(info.frames) / static_cast<double>(info.sample_rate))};
}

// The label of a recording with an export entry that is queued, running or failed; none for no
// entry, Exported or Cancelled, which show the analysis label again. The track index is the
// number of tracks already written, as the export thread reports it.
std::optional<Label> export_label(const exporting::ExportStatus& status) {
  using S = exporting::ExportStatus;
  const auto& v = status.value;
  if (std::holds_alternative<S::Queued>(v)) return Label{"item-meta busy", std::nullopt, "queued"};
  if (std::holds_alternative<S::Measuring>(v))
    return Label{"item-meta busy", std::nullopt, "measuring\u2026"};
  if (std::holds_alternative<S::InstallingFfmpeg>(v))
    return Label{"item-meta busy", std::nullopt, "installing ffmpeg\u2026"};
  if (const auto* e = std::get_if<S::Exporting>(&v))
    return Label{"item-meta busy", std::nullopt,
                 fmt::format("exporting {}/{}", e->track, e->count)};
  if (const auto* f = std::get_if<S::Failed>(&v))
    return Label{"item-meta bad", f->message, "export failed"};
  return std::nullopt;
}

// The batch export's footer: while any export runs (of any folder), how many with a button that
// cancels them all; otherwise the button that exports every recording of the list marked done.
// Each click swaps the button that took the focus for another element, so the grid gets the
// focus back: the key map would hear nothing until the next click in the window.
ui::Node export_footer(const App& app, size_t running, size_t done) {
  if (running > 0)
    return ui::fragment(ui::el("span")
                            .attr("class", "dim")
                            .text(fmt::format("Exporting {} file(s)\u2026", running)),
                        ui::el("button")
                            .on(ui::events::click,
                                [app] {
                                  exporting::cancel_all(app);
                                  app.refocus();
                                })
                            .text("Cancel"));
  return ui::el("button")
      .attr("class", "primary")
      .flag("disabled", done == 0)
      .attr("title", "Export every file marked done (\u2318Enter marks one)")
      .on(ui::events::click,
          [app] {
            exporting::export_done(app);
            app.refocus();
          })
      .text(fmt::format("Export {} done file(s)", done))
      .child(ui::el("kbd").text("\u21E7\u2318E"));
}

// Everything a queue row shows, computed by the sidebar: a row renders again only when its own
// values change, so a progress step of one recording touches that row alone.
struct RowProps {
  size_t index = 0;
  fs::path path;
  std::string name;
  bool selected = false;
  Dot dot;
  Label label;
  friend bool operator==(const RowProps& a, const RowProps& b) {
    return a.index == b.index && a.path.native() == b.path.native() && a.name == b.name &&
           a.selected == b.selected && a.dot == b.dot && a.label == b.label;
  }
};

ui::Node QueueRow(const RowProps& p) {
  const App& app = ui::use_context<App>();
  ui::Node label = ui::el("span").attr("class", std::string(p.label.cls));
  if (p.label.title) label.attr("title", *p.label.title);
  label.text(p.label.text);
  return ui::el("div")
      .attr("class", p.selected ? "item selected" : "item")
      .on(ui::events::click, [app, index = p.index] { app.select(index); })
      .child(ui::el("span")
                 .attr("class", std::string(p.dot.cls))
                 .attr("title", std::string(p.dot.title)))
      .child(ui::el("span").attr("class", "item-name").attr("title", p.name).text(p.name))
      // The row must not see this click: it would select the recording being deleted.
      .child(ui::el("button")
                 .attr("class", "item-trash")
                 .attr("title", "Move to the Trash…")
                 .on(
                     ui::events::click, [app, path = p.path] { app.confirm_delete.set(path); },
                     ui::Rules{.stop_propagation = ui::Rule::always()})
                 .text("🗑"))
      .child(std::move(label));
}

}  // namespace

ui::Node Sidebar() {
  const App& app = ui::use_context<App>();
  title_scroll_effect(app);
  // Whether a download runs, as a memo: the job's every stage is a write of `App.download`.
  const auto downloading = ui::use_memo([app] { return app.download.get().has_value(); });
  const auto& recordings = app.recordings.get();
  const auto selected = app.selected.get();
  const auto& scans = app.scans.get();
  const auto& edits = app.cutlist.get().recordings;
  const auto& folder = app.folder.get();
  const auto& exports = app.exports.get();
  const std::string folder_name = folder ? core::file_name_string(*folder) : std::string();

  // How many rows read as each name, while there are export entries to show: the entry under a
  // name that several rows read as may be the export of any one of them, so none of them shows it.
  std::map<std::string, size_t> readers;
  if (!exports.empty()) {
    for (const fs::path& path : recordings) ++readers[core::file_name_string(path)];
  }

  ui::Node queue = ui::el("div").attr("class", "queue");
  size_t done = 0;
  for (size_t i = 0; i < recordings.size(); ++i) {
    const fs::path& path = recordings[i];
    std::string name = core::file_name_string(path);
    const auto edit = edits.find(name);
    const core::RecordingEdit* e = edit == edits.end() ? nullptr : &edit->second;
    if (e && e->status == core::Status::Done) ++done;
    const auto scan = scans.find(path);
    std::optional<Label> label;
    if (const auto status = exports.find(name); status != exports.end() && readers[name] == 1)
      label = export_label(status->second);
    if (!label) label = scan_label(scan == scans.end() ? nullptr : &scan->second, e);
    RowProps row{i, path, std::move(name), selected == i, status_dot(e), std::move(*label)};
    queue.child(ui::component(QueueRow, std::move(row)).key(utf8_lossy(path.native())));
  }

  // Every running entry counts, also of a recording of another folder.
  const auto running = static_cast<size_t>(
      std::ranges::count_if(exports, [](const auto& entry) { return entry.second.is_running(); }));

  return ui::el("aside")
      .attr("class", "sidebar")
      .child(ui::el("div")
                 .attr("class", "sidebar-edge")
                 .attr("title", "Drag to resize · double-click to fit the longest name")
                 .on(
                     ui::events::mousedown, [app] { app.sidebar_drag.set(true); },
                     ui::Rules{.prevent_default = ui::Rule::always()})
                 .on(ui::events::dblclick, [app] { app.fit_sidebar(); }))
      .child(ui::el("div")
                 .attr("class", "sidebar-head")
                 .child(ui::el("span").attr("class", "brand").text("Korvanta"))
                 .child(ui::el("div")
                            .attr("class", "head-actions")
                            .child(ui::el("button")
                                       .attr("title", "Open a folder of recordings (⌘O)")
                                       .on(ui::events::click, [app] { app.pick_folder(); })
                                       .text("Open folder…"))
                            .child(ui::el("button")
                                       .attr("title",
                                             "Download a YouTube video's audio and open it (⌘U)")
                                       .flag("disabled", downloading.get())
                                       .on(ui::events::click, [app] { app.open_url_dialog(); })
                                       .text("URL…"))))
      .child(ui::component(DownloadStatus))
      .child(ui::component(DownloadLogPanel))
      .child(
          folder_name.empty()
              ? ui::nothing()
              : ui::el("div").attr("class", "folder").attr("title", folder_name).text(folder_name))
      .child(std::move(queue))
      .child(recordings.empty()
                 ? ui::el("div")
                       .attr("class", "hint")
                       .text("Open a folder containing MP3 or WAV recordings, or MP4/MOV videos "
                             "(⌘O), or a YouTube link (⌘U).")
                 : ui::nothing())
      .child(ui::el("div").attr("class", "sidebar-foot").child(export_footer(app, running, done)));
}

}  // namespace korvanta::views
