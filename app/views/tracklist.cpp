#include "app/views/tracklist.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/focus_part.hpp"
#include "app/views/title_editor.hpp"
#include "core/edit.hpp"
#include "core/loudness.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"
#include "ui/page.hpp"

namespace korvanta::views {

using state::App;

namespace {

constexpr std::string_view kScrollCurrentRow =
    "requestAnimationFrame(() => document.querySelector('.track.current')?.scrollIntoView({block: "
    "'nearest'}))";

// Scrolls the current row into view after the first render and whenever the focused part
// changes; the memo passes on changed values only, so a playhead moving inside one part sends
// nothing.
void track_scroll_effect(const ui::Memo<std::optional<size_t>>& focus) {
  ui::use_effect([focus] {
    focus.get();
    ui::current_page().eval(std::string(kScrollCurrentRow));
  });
}

struct TrackRowItem {
  core::TrackMeta meta;
  size_t index = 0;
  uint64_t audio_start = 0;
  uint64_t audio_end = 0;
  std::string label;  // the display title, empty when there is none
};

std::vector<TrackRowItem> row_items(const core::RecordingEdit& edit, uint64_t total) {
  const std::vector<core::Track> tracks = edit.tracks(total);
  const std::vector<std::optional<std::string>> titles = edit.track_titles(total);
  std::vector<TrackRowItem> items;
  items.reserve(tracks.size());
  for (const core::Track& t : tracks) {
    const auto& title = titles.at(t.index);  // one title per track, by the model's contract
    items.push_back({t.meta, t.index, t.audio_start, t.audio_end, title.value_or(std::string())});
  }
  return items;
}

// The loudness pair: "…" until the recording's map has come, "silent" when the range has no
// integrated loudness, else both values with one decimal.
void loudness_cells(ui::Node& row, const audio::SharedLoudnessMap& map, const TrackRowItem& item) {
  const auto stand_in = [&](const char* text) {
    row.child(ui::el("span").attr("class", "lufs dim").text(text));
    row.child(ui::el("span").attr("class", "peak"));
  };
  if (!map) return stand_in("…");
  const core::RangeLoudness measured = core::measure_range(*map, item.audio_start, item.audio_end);
  if (!measured.lufs) return stand_in("silent");
  row.child(ui::el("span")
                .attr("class", "lufs")
                .attr("title", "Integrated loudness")
                .text(fmt::format("{:.1f}", *measured.lufs)));
  row.child(ui::el("span")
                .attr("class", measured.peak_db > -1.0 ? "peak hot" : "peak")
                .attr("title", "True peak (dBTP)")
                .text(fmt::format("{:.1f}", measured.peak_db)));
}

ui::Node badge(const core::RecordingEdit& edit, size_t i) {
  ui::Node span = ui::el("span");
  if (i == 0 || i - 1 >= edit.splits.size())
    return std::move(span).attr("class", "badge").text("start");
  if (edit.splits[i - 1].state == core::SplitState::Confirmed)
    return std::move(span).attr("class", "badge ok").text("confirmed");
  return std::move(span).attr("class", "badge todo").text("suggested");
}

struct RowContext {
  App app;
  const core::RecordingEdit& edit;
  double rate;
  std::optional<size_t> focus;
  std::optional<size_t> editing;
  const audio::SharedLoudnessMap& loudness;
  uint64_t count;
};

ui::Node track_row(const RowContext& c, const TrackRowItem& item) {
  const size_t i = item.index;
  const bool dropped = item.audio_end <= item.audio_start || item.meta.drop;
  std::string cls = "track";
  if (c.focus == i) cls += " current";
  if (dropped) cls += " dropped-row";
  const App& app = c.app;
  ui::Node row = ui::el("div")
                     .attr("class", cls)
                     .on(ui::events::click, [app, i] { app.play_part(i); })
                     .key(fmt::format("{}", i));
  row.child(ui::el("span").attr("class", "num").text(fmt::format("{}", i + 1)));
  row.child(ui::el("span")
                .attr("class", "t")
                .text(core::format_time_ms(static_cast<double>(item.audio_start) / c.rate)));
  row.child(ui::el("span")
                .attr("class", "len")
                .text(core::format_time(
                    static_cast<double>(sat_sub(item.audio_end, item.audio_start)) / c.rate)));
  // The buttons keep their clicks from the row, which would play the track.
  const ui::Rules stop{.stop_propagation = ui::Rule::always()};
  if (c.editing == i) {
    row.child(
        ui::component(TitleEditor, TitleEditorProps{i, c.count, item.meta.title, item.label}));
  } else {
    const std::string& title = item.meta.title;
    const std::string shown = !title.empty()        ? title
                              : !item.label.empty() ? item.label
                                                    : "untitled";
    row.child(
        ui::el("div")
            .attr("class", "title-cell")
            .child(
                ui::el("span").attr("class", title.empty() ? "title empty" : "title").text(shown))
            .child(ui::el("button")
                       .attr("class", "rename")
                       .attr("title", "Rename (T)")
                       .on(
                           ui::events::click, [app, i] { app.editing_title.set(i); }, stop)
                       .text("✎")));
  }
  loudness_cells(row, c.loudness, item);
  row.child(badge(c.edit, i));
  const bool drop = item.meta.drop;
  row.child(ui::el("button")
                .attr("class", "drop-toggle")
                .attr("title", drop ? "Include in the export (X)" : "Leave out of the export (X)")
                .on(
                    ui::events::click, [app, i] { app.toggle_part_cut(i); }, stop)
                .text(drop ? "↺" : "✕"));
  return row;
}

}  // namespace

ui::Node TrackList(const ScanProps& props) {
  const App& app = ui::use_context<App>();
  const auto focus = focus_part(app);
  track_scroll_effect(focus);

  const uint64_t total = props.scan->info.frames;
  const double rate = static_cast<double>(props.scan->info.sample_rate);
  app.selected.get();
  app.recordings.get();
  const auto& entries = app.cutlist.get().recordings;
  const std::optional<size_t> editing = app.editing_title.get();
  const auto& maps = app.loudness.get();
  const std::optional<std::filesystem::path> path = app.current();
  if (!path) return ui::nothing();
  const auto found = entries.find(*app.current_name());
  if (found == entries.end()) return ui::nothing();
  const core::RecordingEdit edit = found->second;  // a copy: handlers may write the cut list

  const auto map_it = maps.find(*path);
  const audio::SharedLoudnessMap map = map_it == maps.end() ? nullptr : map_it->second;
  const std::vector<TrackRowItem> items = row_items(edit, total);
  const RowContext c{app, edit, rate, focus.get(), editing, map, items.size()};
  ui::Node list = ui::el("div").attr("class", "tracks");
  for (const TrackRowItem& item : items) list.child(track_row(c, item));
  return list;
}

}  // namespace korvanta::views
