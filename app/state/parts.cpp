// The part, silence, title and tracklist commands on the current recording.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app.hpp"
#include "core/text.hpp"
#include "core/tracklist.hpp"

namespace korvanta::state {

namespace {

// The metadata of part k: the head for part 0, else the track of split k - 1; null past the last
// part.
core::TrackMeta* part_meta(core::RecordingEdit& e, size_t k) {
  if (k == 0) return &e.head;
  // Part 0 has already returned, so k - 1 cannot wrap. The pointer reaches into the splits vector
  // and holds only until splits are added or removed.
  return k - 1 < e.splits.size() ? &e.splits[k - 1].track : nullptr;
}

}  // namespace

std::optional<size_t> App::current_part() const {
  const std::optional<size_t> f = focused_part.peek();
  const std::optional<size_t> split = selected_split.peek();
  const uint64_t p = position.peek();
  return read_edit([&](const core::RecordingEdit& e) {
    // There is one part more than there are splits, hence <=: with three splits a focus of 3 is
    // the last part, while 4 falls through to the selected split and the playhead.
    if (f && *f <= e.splits.size()) return *f;
    return e.part_at(split, p);
  });
}

void App::edit_title_here(std::optional<size_t> part) const {
  if (!part) part = current_part();
  if (part) editing_title.set_if_changed(part);
}

void App::toggle_part_cut(std::optional<size_t> part) const {
  if (!part) part = current_part();
  // Only a missing argument can end here; an explicit part goes on to edit() even when there is no
  // entry yet.
  if (!part) return;
  edit([k = *part](core::RecordingEdit& e) {
    if (core::TrackMeta* m = part_meta(e, k)) m->drop = !m->drop;
  });
}

void App::toggle_silence_cut() const {
  uint64_t p = position.peek();
  if (const std::optional<size_t> i = selected_split.peek()) {
    // When the selected index is past the splits, p stays at the playhead.
    read_edit([&](const core::RecordingEdit& e) {
      if (*i < e.splits.size()) p = e.splits[*i].at;
    });
  }
  edit([p](core::RecordingEdit& e) {
    if (const auto s = e.silence_at(p)) e.silences[*s].keep = !e.silences[*s].keep;
  });
}

void App::set_part_title(size_t k, std::string_view text) const {
  const std::string title(trim(text));
  edit([&](core::RecordingEdit& e) {
    if (core::TrackMeta* m = part_meta(e, k)) m->title = title;
  });
}

size_t App::apply_tracklist(std::string_view text) const {
  const auto titles = core::tracklist::parse(text);
  // An edit that could not run yields no count, which is reported as 0 titles applied.
  return edit([&](core::RecordingEdit& e) { return core::tracklist::apply_titles(e, titles); })
      .value_or(0);
}

}  // namespace korvanta::state
