// The detection parameters of the current recording, detecting its splits and silences again,
// and undo and redo of its edits.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state/app.hpp"
#include "core/detect.hpp"
#include "core/numeric.hpp"

namespace korvanta::state {

namespace {

constexpr float kThresholdStep = 3.0f;  // dB
constexpr float kHighestThreshold = -6.0f;
constexpr float kMinSilenceStep = 0.25f;  // seconds
constexpr float kShortestMinSilence = 0.25f;
// At 44100 Hz this is 88200 frames.
constexpr double kMergeToleranceSecs = 2.0;

}  // namespace

// The steps are computed in 32-bit floats, the parameters' own type.

void App::threshold_down() const {
  // There is no floor: each step takes off another 3 dB.
  edit_untracked([](core::RecordingEdit& e) { e.detect.threshold_db -= kThresholdStep; });
}

// The cap applies to the result, so -7.5 gives -6 rather than -4.5, and a value already above the
// cap is pulled down to it.
void App::threshold_up() const {
  edit_untracked([](core::RecordingEdit& e) {
    e.detect.threshold_db = std::min(e.detect.threshold_db + kThresholdStep, kHighestThreshold);
  });
}

// The floor applies to the result: 0.3 would give 0.05 and becomes 0.25.
void App::min_silence_down() const {
  edit_untracked([](core::RecordingEdit& e) {
    e.detect.min_silence_secs =
        std::max(e.detect.min_silence_secs - kMinSilenceStep, kShortestMinSilence);
  });
}

void App::min_silence_up() const {
  edit_untracked([](core::RecordingEdit& e) { e.detect.min_silence_secs += kMinSilenceStep; });
}

// The tolerance is counted in frames at the scan's own rate, the unit of the split positions.
void detect_splits(core::RecordingEdit& edit, const audio::Scan& scan) {
  const core::Loudness& levels = scan.loudness;
  const uint32_t rate = scan.info.sample_rate;
  edit.merge_detected_splits(
      core::detect::suggest_splits(levels.db, levels.block, rate, edit.detect),
      sat_u64(static_cast<double>(rate) * kMergeToleranceSecs));
}

void detect_silences(core::RecordingEdit& edit, const audio::Scan& scan) {
  const core::Loudness& levels = scan.loudness;
  edit.set_detected_silences(
      core::detect::find_silences(levels.db, levels.block, scan.info.sample_rate, edit.detect));
}

// Splits and silences change within one edit, so a single undo takes both back. The selection is
// an index into the old splits and is dropped, as it could now point at another one.
void App::redetect() const {
  const audio::SharedScan scan = current_scan();
  if (!scan) return;
  edit([&](core::RecordingEdit& e) {
    detect_splits(e, *scan);
    detect_silences(e, *scan);
  });
  selected_split.set_if_changed(std::nullopt);
}

void App::undo_redo(bool undo) const {
  const auto name = editable_name();
  if (!name) return;
  // An empty list has nothing to restore: nothing is created and nothing written.
  const auto& all = history.peek();
  const auto h = all.find(*name);
  if (h == all.end() || (undo ? h->second.undo_list : h->second.redo_list).empty()) return;

  std::optional<core::Restored> restored;
  size_t splits = 0;
  // Undo and redo change the history and the edit together, so both cells are open at once. The
  // split count is taken here, after the restore, for the selection check below.
  history.update([&](auto& histories) {
    cutlist.update([&](core::Cutlist& c) {
      core::RecordingEdit& e = c.recordings[*name];
      core::History& steps = histories[*name];
      restored = undo ? steps.undo(e) : steps.redo(e);
      splits = e.splits.size();
    });
  });
  if (!restored) return;
  focused_part.set_if_changed(std::nullopt);
  mark_dirty();
  save();
  // The restored step may name a split to select. Otherwise the old index is kept if it still
  // fits: 5 with three splits left becomes 2, and with none left the selection is cleared.
  if (restored->select) {
    select_split(*restored->select, false);
  } else if (const std::optional<size_t> s = selected_split.peek(); s && *s >= splits) {
    selected_split.set(splits > 0 ? std::optional<size_t>(splits - 1) : std::nullopt);
  }
}

}  // namespace korvanta::state
