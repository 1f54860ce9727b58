#include "app/views/marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/focus_part.hpp"
#include "app/views/waveform.hpp"
#include "core/edit.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// The current recording's edit, read so that the caller follows the cut list and the selection;
// null without a current recording or without an entry for it.
const core::RecordingEdit* drawn_edit(const App& app) {
  app.selected.get();
  app.recordings.get();
  const auto& cutlist = app.cutlist.get();
  const auto name = app.current_name();
  if (!name) return nullptr;
  const auto it = cutlist.recordings.find(*name);
  return it == cutlist.recordings.end() ? nullptr : &it->second;
}

// A layer's frames [a, b) placed against its visible range [start, end), start < end.
struct Placement {
  uint64_t start;
  uint64_t end;
  double span() const { return static_cast<double>(end - start); }
  std::string left(uint64_t at) const {
    return percent(static_cast<double>(at - start) / span() * 100);
  }
  std::string box(uint64_t a, uint64_t b) const {
    const uint64_t from = std::max(a, start);
    const uint64_t to = std::min(end, b);
    return fmt::format(
        "left: {}%; width: {}%", left(from),
        percent((static_cast<double>(to) - static_cast<double>(from)) / span() * 100));
  }
};

// The tracks of the drawn edit with their titles, for a visible range; none without an edit or
// for an empty range.
struct TrackLayer {
  const core::RecordingEdit& edit;
  Placement place;
  std::vector<core::Track> tracks;
  std::vector<std::optional<std::string>> titles;

  bool visible(const core::Track& t) const { return t.end > place.start && t.start < place.end; }
  const std::optional<std::string>& title(size_t n) const {
    static const std::optional<std::string> none;
    return n < titles.size() ? titles[n] : none;
  }
};

std::optional<TrackLayer> track_layer(const App& app, uint64_t frames, uint64_t start,
                                      uint64_t end) {
  const core::RecordingEdit* edit = drawn_edit(app);
  if (!edit || start >= end) return std::nullopt;
  return TrackLayer{*edit, {start, end}, edit->tracks(frames), edit->track_titles(frames)};
}

// The split positions in ascending order, so that a binary search tells whether one lies strictly
// inside a silence. The program writes its splits in order, and then no sort is needed; a loaded
// list may hold them in any order.
std::vector<uint64_t> sorted_positions(const std::vector<core::Split>& splits) {
  std::vector<uint64_t> out;
  out.reserve(splits.size());
  for (const core::Split& s : splits) out.push_back(s.at);
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return out;
}

// Whether a position of the ascending list lies strictly between a and b.
bool any_strictly_between(const std::vector<uint64_t>& sorted, uint64_t a, uint64_t b) {
  const auto it = std::upper_bound(sorted.begin(), sorted.end(), a);
  return it != sorted.end() && *it < b;
}

}  // namespace

ui::Node Silences(const EditLayerProps& props) {
  const App& app = ui::use_context<App>();
  const core::RecordingEdit* edit = drawn_edit(app);
  if (!edit || props.start >= props.end) return ui::nothing();
  const Placement place{props.start, props.end};
  const std::vector<uint64_t> split_positions = sorted_positions(edit->splits);
  std::vector<ui::Node> items;
  for (size_t i = 0; i < edit->silences.size(); ++i) {
    const core::Silence& s = edit->silences[i];
    // An open end (kToEnd) reaches the recording's end.
    const uint64_t c = std::min(s.end, props.frames);
    if (!(s.start < props.end && props.start < c)) continue;
    const bool at_edge = s.start == 0 || c == props.frames;
    const bool split_inside = any_strictly_between(split_positions, s.start, c);
    const char* cls = !(at_edge || split_inside) ? "silence"
                      : s.keep                   ? "silence kept"
                                                 : "silence cut";
    items.push_back(ui::el("div")
                        .attr("class", cls)
                        .attr("style", place.box(s.start, c))
                        .key(std::to_string(i)));
  }
  return ui::fragment(std::move(items));
}

ui::Node Parts(const PartsProps& props) {
  const App& app = ui::use_context<App>();
  const auto focus_memo = focus_part(app);
  const std::optional<size_t> focus = focus_memo.get();
  const auto layer = track_layer(app, props.frames, props.start, props.end);
  if (!layer) return ui::nothing();
  std::vector<ui::Node> items;
  for (size_t i = 0; i < layer->tracks.size(); ++i) {
    const core::Track& t = layer->tracks[i];
    const bool dropped = t.meta.drop;
    const bool focused = focus == t.index;
    if (!layer->visible(t) || (!dropped && !focused)) continue;
    ui::Node part =
        ui::el("div")
            .attr("class", dropped ? (focused ? "part cut focus" : "part cut") : "part focus")
            .attr("style", layer->place.box(t.start, t.end));
    if (props.detail) {
      std::string label;
      if (dropped) {
        label = focused ? "✂ cut · X to keep" : "✂ cut";
      } else {
        // The part number, not the kept-track number, when the title list has no entry.
        const auto& title = layer->title(i);
        label = fmt::format("{} · X to cut", title ? *title : fmt::format("Track {}", t.index + 1));
      }
      part.child(ui::el("span").attr("class", "part-label").text(std::move(label)));
    }
    items.push_back(std::move(part).key(std::to_string(i)));
  }
  return ui::fragment(std::move(items));
}

ui::Node Markers(const MarkersProps& props) {
  const App& app = ui::use_context<App>();
  const core::RecordingEdit* edit = drawn_edit(app);
  const std::optional<size_t> current = app.selected_split.get();
  if (!edit || props.start >= props.end) return ui::nothing();
  const Placement place{props.start, props.end};
  std::vector<ui::Node> items;
  for (size_t i = 0; i < edit->splits.size(); ++i) {
    const core::Split& s = edit->splits[i];
    if (s.at < props.start || s.at > props.end) continue;
    std::string cls = "marker";
    cls += s.state == core::SplitState::Confirmed ? " confirmed" : " suggested";
    if (current == i) cls += " current";
    items.push_back(ui::el("div")
                        .attr("class", std::move(cls))
                        .attr("style", fmt::format("left: {}%", place.left(s.at)))
                        .key(std::to_string(i)));
  }
  return ui::fragment(std::move(items));
}

ui::Node TrackLabels(const EditLayerProps& props) {
  const App& app = ui::use_context<App>();
  const auto layer = track_layer(app, props.frames, props.start, props.end);
  if (!layer) return ui::nothing();
  std::vector<ui::Node> items;
  for (size_t n = 0; n < layer->tracks.size(); ++n) {
    const core::Track& t = layer->tracks[n];
    if (!layer->visible(t)) continue;
    const char* cls = n == 0 ? "track-label start"
                      : layer->edit.splits[n - 1].state == core::SplitState::Confirmed
                          ? "track-label confirmed"
                          : "track-label suggested";
    const auto& title = layer->title(n);
    const std::string text =
        title ? fmt::format("{} · {}", n + 1, *title) : fmt::format("{}", n + 1);
    items.push_back(ui::el("div")
                        .attr("class", "track-label-slot")
                        .attr("style", layer->place.box(t.start, t.end))
                        .child(ui::el("span").attr("class", cls).attr("title", text).text(text))
                        .key(std::to_string(n)));
  }
  return ui::fragment(std::move(items));
}

}  // namespace korvanta::views
