#include "app/views/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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

// `splits` summarises the recording's splits, null without any.
Label scan_label(const ScanState* scan, const state::SplitSummary* splits) {
  if (!scan) return {"item-meta", std::nullopt, "…"};
  if (const auto* l = std::get_if<ScanState::Loading>(&scan->value))
    return {"item-meta busy", std::nullopt,
            fmt::format("{}%", sat_cast<uint32_t>(l->fraction * 100.0f))};
  if (const auto* f = std::get_if<ScanState::Failed>(&scan->value))
    return {"item-meta bad", f->message, "error"};
  if (splits) {
    const size_t confirmed = splits->confirmed;
    const size_t suggested = splits->suggested;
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
ui::Node export_footer(const std::shared_ptr<const App>& app, size_t running, size_t done) {
  if (running > 0)
    return ui::fragment(ui::el("span")
                            .attr("class", "dim")
                            .text(fmt::format("Exporting {} file(s)\u2026", running)),
                        ui::el("button")
                            .on(ui::events::click,
                                [app] {
                                  exporting::cancel_all(*app);
                                  app->refocus();
                                })
                            .text("Cancel"));
  return ui::el("button")
      .attr("class", "primary")
      .flag("disabled", done == 0)
      .attr("title", "Export every file marked done (\u2318Enter marks one)")
      .on(ui::events::click,
          [app] {
            exporting::export_done(*app);
            app->refocus();
          })
      .text(fmt::format("Export {} done file(s)", done))
      .child(ui::el("kbd").text("\u21E7\u2318E"));
}

// Everything a queue row shows.
struct RowView {
  size_t index = 0;
  fs::path path;
  std::string name;
  bool selected = false;
  Dot dot;
  Label label;
  friend bool operator==(const RowView& a, const RowView& b) {
    return a.index == b.index && a.path.native() == b.path.native() && a.name == b.name &&
           a.selected == b.selected && a.dot == b.dot && a.label == b.label;
  }
};

// What row `index` (recording `path`) shows of the App's cells. The export entry under a name
// that several listed recordings read as (`sole_reader` false) may be the export of any one of
// them, so none of them shows it.
RowView row_view(const App& app, size_t index, const fs::path& path, bool sole_reader) {
  const auto& edits = app.cutlist.peek().recordings;
  const auto& scans = app.scans.peek();
  const auto& exports = app.exports.peek();
  std::string name = core::file_name_string(path);
  const auto edit = edits.find(name);
  const core::RecordingEdit* e = edit == edits.end() ? nullptr : &edit->second;
  std::optional<Label> label;
  if (const auto status = exports.find(name); status != exports.end() && sole_reader)
    label = export_label(status->second);
  if (!label) {
    const auto scan = scans.find(path);
    std::optional<state::SplitSummary> splits;
    if (e && !e->splits.empty()) splits = app.split_summary(name);
    label = scan_label(scan == scans.end() ? nullptr : &scan->second, splits ? &*splits : nullptr);
  }
  return {
      index, path, std::move(name), app.selected.peek() == index, status_dot(e), std::move(*label)};
}

// The entries of a map cell as last walked, to tell which keys its later writes changed. When the
// cell's log names the key of every write since the last call, those keys are passed on as they
// are and kept aside until the next walk. Otherwise a walk goes in key order beside the entries
// seen, so that it costs a cheap comparison per entry (the key's bytes, then the value) and no
// lookup; where an entry was added or removed the two lists part, and the map's order tells which
// side to step. The keys kept aside are passed on again after it, since the entries seen are
// older than what their readers were told.
template <typename K, typename V>
class SeenEntries {
 public:
  // Reads the cell with a subscription and calls changed(key) for every key whose entry may have
  // been added, removed or changed since the last call (every key of the map on the first); the
  // caller compares what it shows.
  template <typename F>
  void changes(const ui::Signal<std::map<K, V>>& cell, const state::ChangeLog<K>& log,
               const F& changed) {
    const std::map<K, V>& now = cell.get();
    const uint64_t seen = write_;
    write_ = cell.writes();
    if (walked_ && aside_.size() < state::ChangeLog<K>::kLength &&
        log.each_since(seen, write_, [&](const K& key) {
          if (aside_.empty() || !same_key(aside_.back(), key)) aside_.push_back(key);
          changed(key);
        }))
      return;
    walked_ = true;
    walk(now, changed);
    for (const K& key : aside_) changed(key);
    aside_.clear();
  }

 private:
  template <typename F>
  void walk(const std::map<K, V>& now, const F& changed) {
    size_t i = 0;
    auto it = now.begin();
    for (; i < seen_.size() && it != now.end() && same_key(seen_[i].first, it->first); ++i, ++it) {
      if (seen_[i].second == it->second) continue;
      seen_[i].second = it->second;
      changed(it->first);
    }
    if (i == seen_.size() && it == now.end()) return;
    const auto less = now.key_comp();
    std::vector<std::pair<K, V>> rest;
    for (size_t j = i; j < seen_.size() || it != now.end();) {
      if (it == now.end() || (j < seen_.size() && less(seen_[j].first, it->first))) {
        changed(seen_[j++].first);  // removed
        continue;
      }
      // Added, or kept (which moves past the seen entry) with another value.
      const bool added = j == seen_.size() || less(it->first, seen_[j].first);
      if (added || !(seen_[j++].second == it->second)) changed(it->first);
      rest.emplace_back(*it++);
    }
    seen_.erase(seen_.begin() + static_cast<std::ptrdiff_t>(i), seen_.end());
    std::move(rest.begin(), rest.end(), std::back_inserter(seen_));
  }

  static bool same_key(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }
  static bool same_key(const std::string& a, const std::string& b) { return a == b; }

  std::vector<std::pair<K, V>> seen_;
  std::vector<K> aside_;  // the keys passed on from the log since the walk
  uint64_t write_ = 0;    // the cell's write count at the last call
  bool walked_ = false;   // the map was walked once
};

// The queue's rows, kept between its renders: one cell per listed recording, which its row reads
// and which is written only when what the row shows changes. A progress step of one recording's
// analysis or export thus renders that row alone, found through the cell's log without a look at
// the other entries.
struct QueueRows {
  std::vector<ui::Signal<RowView>> cells;                        // in list order
  std::unordered_map<std::string, size_t> by_path;               // native path -> list index
  std::unordered_map<std::string, std::vector<size_t>> by_name;  // file name -> list indices
  SeenEntries<fs::path, ScanState> scans;
  SeenEntries<std::string, exporting::ExportStatus> exports;

  // Takes the list as it is now: cells kept by path, so that a row keeps its cell (and its
  // nodes) across a re-sort, and every row's view brought up to date.
  void list(const App& app, const std::vector<fs::path>& recordings) {
    std::unordered_map<std::string, size_t> paths;
    std::unordered_map<std::string, std::vector<size_t>> names;
    for (size_t i = 0; i < recordings.size(); ++i)
      names[core::file_name_string(recordings[i])].push_back(i);
    std::vector<ui::Signal<RowView>> kept;
    kept.reserve(recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i) {
      const std::string name = core::file_name_string(recordings[i]);
      RowView view = row_view(app, i, recordings[i], names[name].size() == 1);
      if (const auto old = by_path.find(recordings[i].native()); old != by_path.end()) {
        kept.push_back(cells[old->second]);
        kept.back().set_if_changed(std::move(view));
        by_path.erase(old);  // a path listed twice gets a cell for each place
      } else {
        kept.emplace_back(std::move(view));
      }
      paths.emplace(recordings[i].native(), i);
    }
    cells = std::move(kept);
    by_path = std::move(paths);
    by_name = std::move(names);
  }
  void refresh(const App& app, size_t i) {
    const RowView& now = cells[i].peek();
    const auto name = by_name.find(now.name);
    const bool sole = name == by_name.end() || name->second.size() == 1;
    cells[i].set_if_changed(row_view(app, i, now.path, sole));
  }
  void refresh_path(const App& app, const fs::path& path) {
    if (const auto it = by_path.find(path.native()); it != by_path.end()) refresh(app, it->second);
  }
  void refresh_name(const App& app, const std::string& name) {
    if (const auto it = by_name.find(name); it != by_name.end())
      for (size_t i : it->second) refresh(app, i);
  }
  void refresh_all(const App& app) {
    for (size_t i = 0; i < cells.size(); ++i) refresh(app, i);
  }
};

// A row's cell; rows compare by the cell they read.
struct RowProps {
  ui::Signal<RowView> cell;
  friend bool operator==(const RowProps&, const RowProps&) = default;
};

ui::Node QueueRow(const RowProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const RowView& p = props.cell.get();
  ui::Node label = ui::el("span").attr("class", std::string(p.label.cls));
  if (p.label.title) label.attr("title", *p.label.title);
  label.text(p.label.text);
  return ui::el("div")
      .attr("class", p.selected ? "item selected" : "item")
      .on(ui::events::click, [app, index = p.index] { app->select(index); })
      .child(ui::el("span")
                 .attr("class", std::string(p.dot.cls))
                 .attr("title", std::string(p.dot.title)))
      .child(ui::el("span").attr("class", "item-name").attr("title", p.name).text(p.name))
      // The row must not see this click: it would select the recording being deleted.
      .child(ui::el("button")
                 .attr("class", "item-trash")
                 .attr("title", "Move to the Trash…")
                 .on(
                     ui::events::click, [app, path = p.path] { app->confirm_delete.set(path); },
                     ui::Rules{.stop_propagation = ui::Rule::always()})
                 .text("🗑"))
      .child(std::move(label));
}

// One row per listed recording, keyed by its path. The queue renders when the list changes; a
// write of the analyses or the exports reaches the rows through the walks of what changed, one of
// the cut list or the selection through a pass over every row that renders those whose view
// changed.
ui::Node Queue() {
  const auto& handle = ui::use_context_handle<App>();
  QueueRows& rows = ui::use_once([] { return QueueRows{}; });
  ui::use_effect([handle, &rows] {
    const App& app = *handle;
    rows.scans.changes(app.scans, *app.scans_log,
                       [&](const fs::path& path) { rows.refresh_path(app, path); });
  });
  ui::use_effect([handle, &rows] {
    const App& app = *handle;
    rows.exports.changes(app.exports, *app.exports_log,
                         [&](const std::string& name) { rows.refresh_name(app, name); });
  });
  ui::use_effect([handle, &rows] {
    const App& app = *handle;
    app.cutlist.get();
    app.selected.get();
    rows.refresh_all(app);
  });
  const auto& recordings = handle->recordings.get();
  rows.list(*handle, recordings);
  ui::Node queue = ui::el("div").attr("class", "queue");
  for (size_t i = 0; i < recordings.size(); ++i)
    queue.child(
        ui::component(QueueRow, RowProps{rows.cells[i]}).key(utf8_lossy(recordings[i].native())));
  return queue;
}

// The footer, apart from the rows: an export's step renders it only when the count of running
// exports changes what it shows.
ui::Node ExportFooter() {
  const auto& app = ui::use_context_handle<App>();
  const auto done = ui::use_memo([app] {
    const auto& edits = app->cutlist.get().recordings;
    return static_cast<size_t>(std::ranges::count_if(app->recordings.get(), [&](const fs::path& p) {
      const auto e = edits.find(core::file_name_string(p));
      return e != edits.end() && e->second.status == core::Status::Done;
    }));
  });
  // Every running entry counts, also of a recording of another folder.
  const auto running = ui::use_memo([app] {
    return static_cast<size_t>(std::ranges::count_if(
        app->exports.get(), [](const auto& entry) { return entry.second.is_running(); }));
  });
  return export_footer(app, running.get(), done.get());
}

}  // namespace

ui::Node Sidebar() {
  const auto& app = ui::use_context_handle<App>();
  title_scroll_effect(*app);
  // Whether a download runs, as a memo: the job's every stage is a write of `App.download`.
  const auto downloading = ui::use_memo([app] { return app->download.get().has_value(); });
  const auto listed = ui::use_memo([app] { return !app->recordings.get().empty(); });
  const auto& folder = app->folder.get();
  const std::string folder_name = folder ? core::file_name_string(*folder) : std::string();

  return ui::el("aside")
      .attr("class", "sidebar")
      .child(ui::el("div")
                 .attr("class", "sidebar-edge")
                 .attr("title", "Drag to resize · double-click to fit the longest name")
                 .on(
                     ui::events::mousedown, [app] { app->sidebar_drag.set(true); },
                     ui::Rules{.prevent_default = ui::Rule::always()})
                 .on(ui::events::dblclick, [app] { app->fit_sidebar(); }))
      .child(ui::el("div")
                 .attr("class", "sidebar-head")
                 .child(ui::el("span").attr("class", "brand").text("Korvanta"))
                 .child(ui::el("div")
                            .attr("class", "head-actions")
                            .child(ui::el("button")
                                       .attr("title", "Open a folder of recordings (⌘O)")
                                       .on(ui::events::click, [app] { app->pick_folder(); })
                                       .text("Open folder…"))
                            .child(ui::el("button")
                                       .attr("title",
                                             "Download a YouTube video's audio and open it (⌘U)")
                                       .flag("disabled", downloading.get())
                                       .on(ui::events::click, [app] { app->open_url_dialog(); })
                                       .text("URL…"))))
      .child(ui::component(DownloadStatus))
      .child(ui::component(DownloadLogPanel))
      .child(
          folder_name.empty()
              ? ui::nothing()
              : ui::el("div").attr("class", "folder").attr("title", folder_name).text(folder_name))
      .child(ui::component(Queue))
      .child(listed.get()
                 ? ui::nothing()
                 : ui::el("div")
                       .attr("class", "hint")
                       .text("Open a folder containing MP3 or WAV recordings, or MP4/MOV videos "
                             "(⌘O), or a YouTube link (⌘U)."))
      .child(ui::el("div").attr("class", "sidebar-foot").child(ui::component(ExportFooter)));
}

}  // namespace korvanta::views
