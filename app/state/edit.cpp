// The edit pattern of the review commands: how a command reads and changes the current
// recording's edit, records the undo step and writes the cut list.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/state/app.hpp"

namespace korvanta::state {

bool App::read_current_edit(const std::function<void(const core::RecordingEdit&)>& g) const {
  const auto name = current_name();
  if (!name) return false;
  const auto& edits = cutlist.peek().recordings;
  const auto it = edits.find(*name);
  if (it == edits.end()) return false;
  g(it->second);
  return true;
}

bool App::change_current_edit(bool tracked,
                              const std::function<void(core::RecordingEdit&)>& f) const {
  const auto name = editable_name();
  if (!name) return false;
  // Set only when f changed what an undo step restores.
  std::optional<core::Snapshot> before;
  cutlist.update([&](core::Cutlist& c) {
    core::RecordingEdit& e = c.recordings[*name];  // the defaults when missing
    if (!tracked) {
      f(e);
      return;
    }
    core::Snapshot s = e.snapshot();
    f(e);
    if (!(s.head == e.head && s.splits == e.splits && s.silences == e.silences))
      before = std::move(s);
  });
  // The cut list is left before the history is written and before the save reads it.
  if (before) history.update([&](auto& h) { h[*name].push(std::move(*before)); });
  mark_dirty();
  if (tracked) save();
  return true;
}

}  // namespace korvanta::state
