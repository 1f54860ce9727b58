// Split review: hearing, keeping, moving, snapping, dragging, deleting and adding the splits of
// the current recording, and marking it done.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "app/state/app.hpp"
#include "core/detect.hpp"
#include "core/numeric.hpp"

namespace korvanta::state {

namespace {

// At 44.1 kHz this is 132 300 frames, so a split in the middle of a recording is heard for six
// seconds.
constexpr double kAroundSecs = 3.0;  // heard before and after a split
constexpr double kSnapWindowSecs = 0.5;

using Index = std::optional<size_t>;

// `at` moved by a signed number of frames, kept within [1, length - 1] (length >= 2).
uint64_t move_within(uint64_t at, int64_t delta, uint64_t length) {
  // The magnitude of a negative delta without negating INT64_MIN.
  const uint64_t moved = delta >= 0 ? sat_add(at, static_cast<uint64_t>(delta))
                                    : sat_sub(at, ~static_cast<uint64_t>(delta) + 1);
  // With a length of 1 the bounds would be 1 and 0, which std::clamp leaves undefined; nudge_split
  // returns earlier in that case. From frame 100, a delta of -441 saturates to 0 and ends at 1.
  return std::clamp<uint64_t>(moved, 1, length - 1);
}

// The position of split i of the current edit; none when there is no such split.
std::optional<uint64_t> split_at(const App& app, size_t i) {
  auto at = app.read_edit([i](const core::RecordingEdit& e) -> std::optional<uint64_t> {
    if (i < e.splits.size()) return e.splits[i].at;
    return std::nullopt;
  });
  // The outer optional is empty when there is no edit to read, the inner one when i is past the
  // splits; callers see one kind of none.
  return at.value_or(std::nullopt);
}

// A split index got through the edit pattern, whose result is none when it did not run.
Index flat(std::optional<Index> i) { return i.value_or(std::nullopt); }

}  // namespace

// The common last step of stepping, replaying, keeping and deleting. An index without a split
// returns before anything is written, so a stale index leaves selection, focus and view alone.
void App::select_split(size_t i, bool play) const {
  const auto at = split_at(*this, i);
  if (!at) return;
  selected_split.set_if_changed(i);
  focused_part.set_if_changed(std::nullopt);
  keep_in_view(*at, true);
  if (!play) return;
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  // A split at 441 000 plays 308 700 to 573 300. One at 44 100 would start below 0, so the
  // subtraction saturates and it plays 0 to 176 400.
  const uint64_t d = sat_u64(static_cast<double>(scan->info.sample_rate) * kAroundSecs);
  const uint64_t start = sat_sub(*at, d);
  player_handle().play_range(start, sat_add(*at, d));
  position.set_if_changed(start);
}

std::optional<size_t> App::split_near(uint64_t frame, uint64_t max_distance) const {
  return flat(read_edit(
      [&](const core::RecordingEdit& e) { return e.nearest_split(frame, max_distance); }));
}

// Keeps the edit as it was before the first move, for end_drag to compare with. A second call
// without an end_drag replaces that snapshot.
void App::begin_drag(size_t i) const {
  auto s = read_edit([](const core::RecordingEdit& e) { return e.snapshot(); });
  if (!s) return;
  drag.set(std::move(s));
  selected_split.set_if_changed(i);
}

void App::drag_split(uint64_t frame) const {
  const Index i = selected_split.peek();
  const audio::SharedScan scan = current_scan();
  if (!i || !scan || scan->info.frames < 2) return;
  const uint64_t target = std::clamp<uint64_t>(frame, 1, scan->info.frames - 1);
  // Untracked, because this runs for each move of the pointer: the edit is marked as changed, but
  // the save and the single undo step are left to end_drag.
  const auto j = edit_untracked([&](core::RecordingEdit& e) { return e.move_split(*i, target); });
  // Passing a neighbour changes the order of the splits, and the next move reads its index from
  // the selection.
  if (j) selected_split.set_if_changed(*j);
}

void App::end_drag() const {
  if (!drag.peek()) return;
  // Copied before drag is cleared, since clearing destroys the snapshot that peek refers to.
  core::Snapshot start = *drag.peek();
  drag.set(std::nullopt);
  const auto changed = read_edit([&](const core::RecordingEdit& e) {
    return !(start.head == e.head && start.splits == e.splits && start.silences == e.silences);
  });
  // After a drag away and back there is no undo step and no save here; the mark set by the moves
  // stays.
  if (!changed.value_or(false)) return;
  // A true result means read_edit found the edit of the current recording, so there is a name to
  // dereference.
  const std::string name = *current_name();
  history.update([&](auto& h) { h[name].push(std::move(start)); });
  mark_dirty();
  save();
}

// Part 0 is the head before the first split, and part i starts at split i - 1.
void App::play_part(size_t i) const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  const auto name = current_name();
  const SharedTracks built = name ? edit_tracks(*name, scan->info.frames) : nullptr;
  if (!built || i >= built->tracks.size()) return;
  const core::Track& t = built->tracks[i];
  // A part that is silent throughout has no audio range, so its full range is played instead.
  const bool audio = t.audio_start < t.audio_end;
  const uint64_t start = audio ? t.audio_start : t.start;
  const uint64_t end = audio ? t.audio_end : t.end;
  if (i == 0) {
    selected_split.set_if_changed(std::nullopt);
    focused_part.set_if_changed(std::nullopt);
  } else {
    // Without play, so that the player gets only the range of the part and not also the window
    // around the split.
    select_split(i - 1, false);
  }
  player_handle().play_range(start, end);
  position.set_if_changed(start);
  keep_in_view(start, false);
}

void App::step_split(bool forward) const {
  const Index split = selected_split.peek();
  const uint64_t p = position.peek();
  // Steps from the selected split, or from the playhead when none is selected. At either end the
  // result is none and nothing changes.
  const Index j = flat(
      read_edit([&](const core::RecordingEdit& e) { return e.adjacent_split(split, p, forward); }));
  if (j) select_split(*j, true);
}

void App::listen_again() const {
  if (const Index i = selected_split.peek()) {
    select_split(*i, true);
    return;
  }
  const Index j = split_near(position.peek(), std::numeric_limits<uint64_t>::max());
  if (j) select_split(*j, true);
}

void App::keep_and_next() const {
  const Index split = selected_split.peek();
  const uint64_t p = position.peek();
  // The edit saves even when no split was confirmed. Without a next split the selection stays
  // where it is.
  const Index j = flat(edit([&](core::RecordingEdit& e) { return e.confirm_and_next(split, p); }));
  if (j) select_split(*j, true);
}

void App::mark_done() const {
  // With no current recording this passes on purpose of the first test: no status is changed, yet
  // the save and the move of the selection still happen.
  if (current() && !editable_name()) return;
  edit_untracked([](core::RecordingEdit& e) { e.status = core::Status::Done; });
  save();
  select_relative(+1);
}

void App::delete_split() const {
  const Index i = selected_split.peek();
  if (!i) return;
  const Index next = flat(edit([&](core::RecordingEdit& e) { return e.remove_split(*i); }));
  // Cleared even when nothing was removed, because the old index may now name another split. The
  // next index already counts without the removed split: after deleting split 0, the former split
  // 1 is 0.
  selected_split.set_if_changed(std::nullopt);
  focused_part.set_if_changed(std::nullopt);
  if (next) select_split(*next, true);
}

void App::nudge_split(double seconds) const {
  const Index i = selected_split.peek();
  const audio::SharedScan scan = current_scan();
  if (!i || !scan || scan->info.frames < 2) return;
  const int64_t delta = sat_i64(seconds * static_cast<double>(scan->info.sample_rate));
  const uint64_t length = scan->info.frames;
  const Index j = flat(edit([&](core::RecordingEdit& e) -> Index {
    // Checked inside the edit, so a stale selection changes no split but the cut list is still
    // saved.
    if (*i >= e.splits.size()) return std::nullopt;
    return e.move_split(*i, move_within(e.splits[*i].at, delta, length));
  }));
  if (j) selected_split.set_if_changed(*j);
}

void App::snap_split() const {
  const Index i = selected_split.peek();
  const audio::SharedScan scan = current_scan();
  if (!i || !scan) return;
  const core::Loudness& levels = scan->loudness;
  const Index j = flat(edit([&](core::RecordingEdit& e) -> Index {
    if (*i >= e.splits.size()) return std::nullopt;
    return e.move_split(
        *i, core::detect::snap_to_quietest(levels.db, levels.block, scan->info.sample_rate,
                                           e.splits[*i].at, kSnapWindowSecs));
  }));
  if (j) selected_split.set_if_changed(*j);
}

void App::add_split() const {
  const audio::SharedScan scan = current_scan();
  const uint64_t p = position.peek();
  // A split lies strictly inside the recording; at 0 or at the length, one of its two parts would
  // be empty.
  if (!scan || p == 0 || p >= scan->info.frames) return;
  const auto j = edit([&](core::RecordingEdit& e) {
    return e.insert_split(core::Split{p, core::SplitState::Confirmed, std::nullopt, {}});
  });
  if (!j) return;
  selected_split.set_if_changed(*j);
  focused_part.set_if_changed(*j);
}

}  // namespace korvanta::state
