#include "app/views/marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/current.hpp"
#include "app/views/focus_part.hpp"
#include "app/views/waveform.hpp"
#include "core/edit.hpp"
#include "core/numeric.hpp"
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

// Whether the drawn edit's splits ascend, so that a layer may go straight to those in view.
bool drawn_in_order(const App& app) {
  const auto name = app.current_name();
  return name && app.split_summary(*name).in_order;
}

// The items [first, last) of a list, of which those outside stand wholly before or after the
// visible range; all of them when the list is not known to be in order.
struct Span {
  size_t first;
  size_t last;
};

// The items of `all` that may be in view: with the list in order, exactly those that are neither
// `before` the view nor past its end (not `until` it); otherwise all of them.
template <typename T, typename Before, typename Until>
Span span_in_view(const std::vector<T>& all, bool in_order, const Before& before,
                  const Until& until) {
  if (!in_order) return {0, all.size()};
  const auto from = std::partition_point(all.begin(), all.end(), before);
  const auto to = std::partition_point(from, all.end(), until);
  return {static_cast<size_t>(from - all.begin()), static_cast<size_t>(to - all.begin())};
}

// The splits that may lie in [start, end]: with the positions in order, exactly those.
Span splits_in_view(const std::vector<core::Split>& splits, bool in_order, uint64_t start,
                    uint64_t end) {
  return span_in_view(
      splits, in_order, [start](const core::Split& s) { return s.at < start; },
      [end](const core::Split& s) { return s.at <= end; });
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
  // The column of the view, of the waveform's kWaveColumns, that frame `at` (in the view) lies in.
  size_t column(uint64_t at) const {
    const size_t c = sat_cast<size_t>(static_cast<double>(sat_sub(at, start)) / span() *
                                      static_cast<double>(kWaveColumns));
    return std::min(c, kWaveColumns - 1);
  }
};

// What a layer draws, merged by column: the items of one class narrower than a column of the view
// that start in one column are drawn as one item over all of them, keyed by the first of them in
// list order, and such items of neighbouring columns join into one run; wider items are drawn as
// they are. However many splits lie in view, a layer thus draws at most one item per class and
// run of columns besides its wider items, while items columns wide or columns apart, as an edit of
// the usual size has them, are drawn exactly as they are.
class ColumnMerge {
 public:
  struct Item {
    size_t index;  // in the layer's list; the first of those merged into it
    uint64_t from, to;
    size_t cls;
    bool run = false;  // joins the items of neighbouring columns
  };

  ColumnMerge(const Placement& place, size_t classes)
      : place_(place), classes_(classes), slots_(classes * kWaveColumns, 0) {}

  // Item `index` of class `cls` over the frames [from, to) of the view (a point where they are
  // equal); items come in list order.
  void add(size_t index, size_t cls, uint64_t from, uint64_t to) {
    if (to < from ||
        static_cast<double>(to - from) * static_cast<double>(kWaveColumns) >= place_.span()) {
      items_.push_back({index, from, to, cls});
      return;
    }
    size_t& slot = slots_[cls * kWaveColumns + place_.column(from)];
    if (slot == 0) {
      items_.push_back({index, from, to, cls});
      slot = items_.size();
      return;
    }
    Item& merged = items_[slot - 1];
    merged.from = std::min(merged.from, from);
    merged.to = std::max(merged.to, to);
  }

  // The items to draw, in list order of their first items.
  std::vector<Item> finish() && {
    std::vector<bool> joined(items_.size(), false);
    for (size_t cls = 0; cls < classes_; ++cls) {
      size_t head = 0;  // 1 + the place of the run's first item in items_, 0 for none
      for (size_t column = 0; column < kWaveColumns; ++column) {
        const size_t slot = slots_[cls * kWaveColumns + column];
        if (slot == 0 || head == 0) {
          head = slot;
          continue;
        }
        // The run keeps the earlier of the two in list order.
        const size_t keep = std::min(head, slot) - 1;
        const size_t drop = std::max(head, slot) - 1;
        Item& run = items_[keep];
        run.from = std::min(run.from, items_[drop].from);
        run.to = std::max(run.to, items_[drop].to);
        run.run = true;
        joined[drop] = true;
        head = keep + 1;
      }
    }
    std::vector<Item> drawn;
    for (size_t i = 0; i < items_.size(); ++i)
      if (!joined[i]) drawn.push_back(items_[i]);
    return drawn;
  }

 private:
  Placement place_;
  size_t classes_;
  std::vector<size_t> slots_;  // by class and column: 1 + the item's place in items_, 0 for none
  std::vector<Item> items_;
};

// The tracks of the drawn edit with their titles, for a visible range.
struct TrackLayer {
  const core::RecordingEdit& edit;
  Placement place;
  state::SharedTracks built;
  bool in_order;  // the splits ascend, and so do the tracks' starts and ends

  const std::vector<core::Track>& tracks() const { return built->tracks; }
  bool visible(const core::Track& t) const { return t.end > place.start && t.start < place.end; }
  // The tracks that may be visible: with the splits in order, exactly those.
  Span in_view() const {
    return span_in_view(
        tracks(), in_order, [start = place.start](const core::Track& t) { return t.end <= start; },
        [end = place.end](const core::Track& t) { return t.start < end; });
  }
  const std::optional<std::string>& title(size_t n) const {
    static const std::optional<std::string> none;
    return n < built->titles.size() ? built->titles[n] : none;
  }
};

// A hook: the layer of a recording of `frames` frames over [start, end); none without an edit or
// for an empty range. Its tracks are built again only when the edit changes, not when the view
// moves.
std::optional<TrackLayer> track_layer(const App& app, uint64_t frames, uint64_t start,
                                      uint64_t end) {
  const auto built = use_current_tracks(frames);
  const core::RecordingEdit* edit = drawn_edit(app);
  const state::SharedTracks& tracks = built.get();
  if (!edit || !tracks || start >= end) return std::nullopt;
  return TrackLayer{*edit, {start, end}, tracks, drawn_in_order(app)};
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
  // Made at the first silence in view: a view without one (or an edit without silences) sorts
  // nothing.
  std::optional<std::vector<uint64_t>> split_positions;
  static constexpr const char* kClasses[] = {"silence", "silence kept", "silence cut"};
  ColumnMerge drawn(place, std::size(kClasses));
  for (size_t i = 0; i < edit->silences.size(); ++i) {
    const core::Silence& s = edit->silences[i];
    // An open end (kToEnd) reaches the recording's end.
    const uint64_t c = std::min(s.end, props.frames);
    if (!(s.start < props.end && props.start < c)) continue;
    const bool at_edge = s.start == 0 || c == props.frames;
    if (!split_positions) split_positions = sorted_positions(edit->splits);
    const bool split_inside = any_strictly_between(*split_positions, s.start, c);
    const size_t cls = !(at_edge || split_inside) ? 0 : s.keep ? 1 : 2;
    drawn.add(i, cls, std::max(s.start, props.start), std::min(props.end, c));
  }
  std::vector<ui::Node> items;
  for (const ColumnMerge::Item& d : std::move(drawn).finish())
    items.push_back(ui::el("div")
                        .attr("class", kClasses[d.cls])
                        .attr("style", place.box(d.from, d.to))
                        .key(std::to_string(d.index)));
  return ui::fragment(std::move(items));
}

ui::Node Parts(const PartsProps& props) {
  const App& app = ui::use_context<App>();
  const auto focus_memo = focus_part(app);
  const std::optional<size_t> focus = focus_memo.get();
  const auto layer = track_layer(app, props.frames, props.start, props.end);
  if (!layer) return ui::nothing();
  // Classes by dropped and focused; a part that is neither is not drawn.
  static constexpr const char* kClasses[] = {"part focus", "part cut", "part cut focus"};
  ColumnMerge drawn(layer->place, std::size(kClasses));
  const auto add = [&](size_t i) {
    const core::Track& t = layer->tracks()[i];
    if (!layer->visible(t)) return;
    const bool dropped = t.meta.drop;
    const bool focused = focus == t.index;
    drawn.add(i, dropped ? (focused ? 2 : 1) : 0, std::max(t.start, props.start),
              std::min(props.end, t.end));
  };
  // The left-out tracks in view and the focused one, in list order.
  const Span span = layer->in_view();
  const std::vector<size_t>& dropped = layer->built->dropped;
  std::optional<size_t> kept_focus =
      focus && *focus >= span.first && *focus < span.last && !layer->tracks()[*focus].meta.drop
          ? focus
          : std::nullopt;
  for (auto d = std::lower_bound(dropped.begin(), dropped.end(), span.first);
       d != dropped.end() && *d < span.last; ++d) {
    if (kept_focus && *kept_focus < *d) add(*std::exchange(kept_focus, std::nullopt));
    add(*d);
  }
  if (kept_focus) add(*kept_focus);
  std::vector<ui::Node> items;
  for (const ColumnMerge::Item& d : std::move(drawn).finish()) {
    ui::Node part =
        ui::el("div").attr("class", kClasses[d.cls]).attr("style", layer->place.box(d.from, d.to));
    if (props.detail) {
      std::string label;
      if (d.cls != 0) {
        label = d.cls == 2 ? "✂ cut · X to keep" : "✂ cut";
      } else {
        // The part number, not the kept-track number, when the title list has no entry.
        const auto& title = layer->title(d.index);
        label = fmt::format(
            "{} · X to cut",
            title ? *title : fmt::format("Track {}", layer->tracks()[d.index].index + 1));
      }
      part.child(ui::el("span").attr("class", "part-label").text(std::move(label)));
    }
    items.push_back(std::move(part).key(std::to_string(d.index)));
  }
  return ui::fragment(std::move(items));
}

ui::Node Markers(const MarkersProps& props) {
  const App& app = ui::use_context<App>();
  const core::RecordingEdit* edit = drawn_edit(app);
  const std::optional<size_t> current = app.selected_split.get();
  if (!edit || props.start >= props.end) return ui::nothing();
  const Placement place{props.start, props.end};
  static constexpr const char* kClasses[] = {"marker confirmed", "marker suggested",
                                             "marker confirmed current",
                                             "marker suggested current"};
  ColumnMerge drawn(place, std::size(kClasses));
  const std::vector<core::Split>& splits = edit->splits;
  const auto state_class = [&](size_t i) -> size_t {
    return splits[i].state == core::SplitState::Confirmed ? 0 : 1;
  };
  const auto add = [&](size_t i) {
    drawn.add(i, state_class(i) + (current == i ? 2 : 0), splits[i].at, splits[i].at);
  };
  const bool in_order = drawn_in_order(app);
  const Span span = splits_in_view(splits, in_order, props.start, props.end);
  if (!in_order) {
    for (size_t i = span.first; i < span.last; ++i)
      if (splits[i].at >= props.start && splits[i].at <= props.end) add(i);
  } else {
    // In order, the markers of one column form a run of the list, and of each class in it the
    // merge takes only the first and the last: those are all that is added.
    for (size_t lo = span.first; lo < span.last;) {
      const size_t column = place.column(splits[lo].at);
      const size_t hi = static_cast<size_t>(
          std::partition_point(splits.begin() + static_cast<std::ptrdiff_t>(lo),
                               splits.begin() + static_cast<std::ptrdiff_t>(span.last),
                               [&](const core::Split& s) { return place.column(s.at) <= column; }) -
          splits.begin());
      constexpr size_t kNone = static_cast<size_t>(-1);
      size_t first[2] = {kNone, kNone};
      size_t last[2] = {kNone, kNone};
      // From the front until both classes are seen; when that walks the whole run, it has seen
      // the last of each class too, else a walk from the back finds them.
      size_t i = lo;
      for (; i < hi && (first[0] == kNone || first[1] == kNone); ++i) {
        if (current == i) continue;
        const size_t c = state_class(i);
        if (first[c] == kNone) first[c] = i;
        last[c] = i;
      }
      if (i < hi) {
        bool found[2] = {false, false};
        for (size_t j = hi; j > lo && !(found[0] && found[1]);) {
          --j;
          if (current == j) continue;
          const size_t c = state_class(j);
          if (!found[c]) last[c] = j;
          found[c] = true;
        }
      }
      std::vector<size_t> ends;
      for (size_t c = 0; c < 2; ++c)
        if (first[c] != kNone) {
          ends.push_back(first[c]);
          ends.push_back(last[c]);
        }
      if (current && *current >= lo && *current < hi) ends.push_back(*current);
      std::sort(ends.begin(), ends.end());
      ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
      for (const size_t e : ends) add(e);
      lo = hi;
    }
  }
  std::vector<ui::Node> items;
  // A run of markers is drawn as a band from its first to its last.
  for (const ColumnMerge::Item& d : std::move(drawn).finish())
    items.push_back(
        ui::el("div")
            .attr("class", d.run ? fmt::format("{} run", kClasses[d.cls]) : kClasses[d.cls])
            .attr("style",
                  d.run ? place.box(d.from, d.to) : fmt::format("left: {}%", place.left(d.from)))
            .key(std::to_string(d.index)));
  return ui::fragment(std::move(items));
}

ui::Node TrackLabels(const EditLayerProps& props) {
  const App& app = ui::use_context<App>();
  const auto layer = track_layer(app, props.frames, props.start, props.end);
  if (!layer) return ui::nothing();
  static constexpr const char* kClasses[] = {"track-label start", "track-label confirmed",
                                             "track-label suggested"};
  ColumnMerge drawn(layer->place, std::size(kClasses));
  const Span span = layer->in_view();
  for (size_t n = span.first; n < span.last; ++n) {
    const core::Track& t = layer->tracks()[n];
    if (!layer->visible(t)) continue;
    const size_t cls = n == 0                                                           ? 0
                       : layer->edit.splits[n - 1].state == core::SplitState::Confirmed ? 1
                                                                                        : 2;
    drawn.add(n, cls, std::max(t.start, props.start), std::min(props.end, t.end));
  }
  std::vector<ui::Node> items;
  for (const ColumnMerge::Item& d : std::move(drawn).finish()) {
    const auto& title = layer->title(d.index);
    const std::string text =
        title ? fmt::format("{} · {}", d.index + 1, *title) : fmt::format("{}", d.index + 1);
    items.push_back(
        ui::el("div")
            .attr("class", "track-label-slot")
            .attr("style", layer->place.box(d.from, d.to))
            .child(ui::el("span").attr("class", kClasses[d.cls]).attr("title", text).text(text))
            .key(std::to_string(d.index)));
  }
  return ui::fragment(std::move(items));
}

}  // namespace korvanta::views
