#include "app/views/tracklist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/current.hpp"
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

// Lists of up to this many rows are rendered whole. A longer one renders the rows in view with a
// margin on either side, between spacers as high as the rows they stand for, so that the list
// scrolls as far as ever and costs what it shows.
constexpr size_t kWholeListRows = 300;
// The height of each row of such a list, CSS pixels: the stylesheet's `.tracks.windowed .track`.
constexpr double kRowHeight = 28;
// Rows rendered beyond each edge of the view.
constexpr size_t kMarginRows = 20;
// How high the list shows before the page first reports its scroll: the stylesheet's max-height.
constexpr double kListHeight = 180;

struct TrackRowItem {
  core::TrackMeta meta;
  size_t index = 0;
  uint64_t audio_start = 0;
  uint64_t audio_end = 0;
  std::string label;  // the display title, empty when there is none
  // The review state of the split the part starts at; none for the head part.
  std::optional<core::SplitState> opened_by;
};

// Row `i` of the current edit's shared tracks, built only for the rows that render.
TrackRowItem row_item(const core::RecordingEdit& edit, const state::EditTracks& built, size_t i) {
  const core::Track& t = built.tracks[i];
  const auto& title = built.titles.at(t.index);  // one title per track, by the model's contract
  std::optional<core::SplitState> opened_by;
  if (t.index > 0 && t.index - 1 < edit.splits.size()) opened_by = edit.splits[t.index - 1].state;
  return {t.meta, t.index, t.audio_start, t.audio_end, title.value_or(std::string()), opened_by};
}

// Where the page has scrolled a list to and how much of it shows, as it last reported.
struct Scrolled {
  double top = 0;
  double height = kListHeight;
  friend bool operator==(const Scrolled&, const Scrolled&) = default;
};

using RowRange = std::pair<size_t, size_t>;  // [first, last)

// The rows that a list of `count` rows longer than kWholeListRows renders, as ascending ranges
// that neither overlap nor touch: those in view with the margin, and wherever they are the
// current row (the page scrolls it into view, and then it is in view) and the row whose title is
// being typed (so that its input stays).
std::vector<RowRange> shown_rows(const Scrolled& view, size_t count, std::optional<size_t> current,
                                 std::optional<size_t> editing) {
  const size_t first = sat_cast<size_t>(view.top / kRowHeight);
  const size_t in_view = sat_add(sat_cast<size_t>(std::ceil(view.height / kRowHeight)), 1);
  std::vector<RowRange> ranges = {{std::min(first > kMarginRows ? first - kMarginRows : 0, count),
                                   std::min(sat_add(first, sat_add(in_view, kMarginRows)), count)}};
  for (const auto& row : {current, editing})
    if (row && *row < count) ranges.emplace_back(*row, *row + 1);
  std::sort(ranges.begin(), ranges.end());
  std::vector<RowRange> out;
  for (const RowRange& r : ranges) {
    if (r.first >= r.second) continue;
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// A spacer in place of `rows` rows of a windowed list; keyed by its place among the spacers.
ui::Node spacer(size_t rows, size_t place) {
  return ui::el("div")
      .attr("class", "track-spacer")
      .attr("style",
            fmt::format("height: {}px", shortest_text(static_cast<double>(rows) * kRowHeight)))
      .key(fmt::format("spacer {}", place));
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

ui::Node badge(const std::optional<core::SplitState>& opened_by) {
  ui::Node span = ui::el("span");
  if (!opened_by) return std::move(span).attr("class", "badge").text("start");
  if (*opened_by == core::SplitState::Confirmed)
    return std::move(span).attr("class", "badge ok").text("confirmed");
  return std::move(span).attr("class", "badge todo").text("suggested");
}

struct RowContext {
  std::shared_ptr<const App> app;  // what the row's handlers keep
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
  const auto& app = c.app;
  ui::Node row = ui::el("div")
                     .attr("class", cls)
                     .on(ui::events::click, [app, i] { app->play_part(i); })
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
                           ui::events::click, [app, i] { app->editing_title.set(i); }, stop)
                       .text("✎")));
  }
  loudness_cells(row, c.loudness, item);
  row.child(badge(item.opened_by));
  const bool drop = item.meta.drop;
  row.child(ui::el("button")
                .attr("class", "drop-toggle")
                .attr("title", drop ? "Include in the export (X)" : "Leave out of the export (X)")
                .on(
                    ui::events::click, [app, i] { app->toggle_part_cut(i); }, stop)
                .text(drop ? "↺" : "✕"));
  return row;
}

}  // namespace

ui::Node TrackList(const ScanProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const auto focus = focus_part(*app);
  track_scroll_effect(focus);
  const auto tracks = use_current_tracks(props.scan->info.frames);
  const ui::Signal<Scrolled> scrolled = ui::use_state(Scrolled{});

  const double rate = static_cast<double>(props.scan->info.sample_rate);
  app->selected.get();
  app->recordings.get();
  const std::optional<size_t> editing = app->editing_title.get();
  const auto& maps = app->loudness.get();
  const state::SharedTracks& built = tracks.get();
  const std::optional<std::filesystem::path> path = app->current();
  if (!path || !built) return ui::nothing();
  // The entry the tracks were built of: both follow the same write of the cut list.
  const auto& edits = app->cutlist.get().recordings;
  const auto entry = edits.find(core::file_name_string(*path));
  if (entry == edits.end()) return ui::nothing();
  const core::RecordingEdit& edit = entry->second;

  const auto map_it = maps.find(*path);
  const audio::SharedLoudnessMap map = map_it == maps.end() ? nullptr : map_it->second;
  const size_t count = built->tracks.size();
  const RowContext c{app, rate, focus.get(), editing, map, count};
  const bool windowed = count > kWholeListRows;
  ui::Node list = ui::el("div")
                      .attr("class", windowed ? "tracks windowed" : "tracks")
                      .on(ui::events::scroll, [scrolled](const ui::ScrollEvent& e) {
                        scrolled.set_if_changed(Scrolled{e.top, e.height});
                      });
  if (!windowed) {
    for (size_t i = 0; i < count; ++i) list.child(track_row(c, row_item(edit, *built, i)));
    return list;
  }
  size_t next = 0, spacers = 0;
  for (const auto& [first, last] : shown_rows(scrolled.get(), count, c.focus, editing)) {
    if (first > next) list.child(spacer(first - next, spacers++));
    for (size_t i = first; i < last; ++i) list.child(track_row(c, row_item(edit, *built, i)));
    next = last;
  }
  if (count > next) list.child(spacer(count - next, spacers));
  return list;
}

}  // namespace korvanta::views
