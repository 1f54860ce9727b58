// One recording's edit: review status, detection parameters, splits with the title and left-out
// flag of each track, and the detected silences with their keep flags; the tracks and ranges
// derived from it; the edit operations; and the per-recording undo history.
//
// Positions are u64 sample frames of the recording's own rate; ranges are half-open.
// A hand-edited cut list may hold unsorted or overlapping lists and callers pass the largest u64
// as the length where only split positions matter: nothing here wraps, divides by zero or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::core {

// A silence end that means "to the end of the file".
inline constexpr uint64_t kToEnd = std::numeric_limits<uint64_t>::max();

enum class Status : uint8_t { Todo = 0, InProgress = 1, Done = 2, Flagged = 3, Exported = 4 };

struct DetectParams {
  float threshold_db = -45.0f;    // a level block quieter than this (dBFS) is silent
  float min_silence_secs = 1.5f;  // shortest silent run that counts as a silence
  float min_track_secs = 30.0f;   // shortest distance between two suggested splits
  friend bool operator==(const DetectParams&, const DetectParams&) = default;
};

struct TrackMeta {
  std::string title;  // empty: no title
  bool drop = false;  // left out of exports and of Apply cuts
  friend bool operator==(const TrackMeta&, const TrackMeta&) = default;
};

enum class SplitState : uint8_t { Suggested = 0, Confirmed = 1 };

struct Split {
  uint64_t at = 0;  // frame where the track starts
  SplitState state = SplitState::Suggested;
  std::optional<float> silence_secs;  // length of the silence it was suggested in
  TrackMeta track;                    // the track that starts here
  friend bool operator==(const Split&, const Split&) = default;
};

struct Silence {
  uint64_t start = 0;
  uint64_t end = 0;   // kToEnd: to the end of the file
  bool keep = false;  // true: stays in exports and playback
  friend bool operator==(const Silence&, const Silence&) = default;
};

struct SampleRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

// A computed part of a recording. It holds a copy of its metadata, so it stays valid when the
// edit it came from changes.
struct Track {
  TrackMeta meta;
  size_t index = 0;             // 0: the head part; i: the part that starts at split i - 1
  uint64_t start = 0, end = 0;  // full range
  uint64_t audio_start = 0, audio_end = 0;  // without the cut silences at its edges

  // Not left out and with audio: what exports, Apply cuts and the "Track {}" numbering count.
  bool kept() const { return !meta.drop && audio_start < audio_end; }
  friend bool operator==(const Track&, const Track&) = default;
};

// One undo entry: deep copies of head, splits and silences.
struct Snapshot {
  TrackMeta head;
  std::vector<Split> splits;
  std::vector<Silence> silences;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct ApplyCutsPlan;

struct RecordingEdit {
  Status status = Status::Todo;
  DetectParams detect;
  bool detected = false;          // split suggestion has run
  TrackMeta head;                 // the first track, before the first split
  std::vector<Split> splits;      // sorted by `at`, unique positions
  std::vector<Silence> silences;  // sorted by `start`, not overlapping
  bool silences_detected = false;

  friend bool operator==(const RecordingEdit&, const RecordingEdit&) = default;

  // --- derived values ---

  // One track more than there are splits; `total` is the recording's length in frames.
  std::vector<Track> tracks(uint64_t total) const;
  // The same into `out`, whose storage it reuses.
  void tracks(uint64_t total, std::vector<Track>& out) const;
  // Per track: the trimmed title, else "Track {n}" for a kept track, else nothing.
  std::vector<std::optional<std::string>> track_titles(uint64_t total) const;
  // (confirmed, suggested)
  std::pair<size_t, size_t> split_counts() const;
  // The ranges that are left out, touching ranges merged.
  std::vector<SampleRange> cut_ranges(uint64_t total) const;
  // The kept audio ranges and the edit of the shortened copy.
  ApplyCutsPlan plan_apply_cuts(uint64_t total) const;

  // --- lookups ---

  std::optional<size_t> silence_at(uint64_t pos) const;
  size_t part_at(std::optional<size_t> selected, uint64_t pos) const;
  std::optional<size_t> nearest_split(uint64_t pos, uint64_t max_distance) const;
  std::optional<size_t> adjacent_split(std::optional<size_t> selected, uint64_t pos,
                                       bool forward) const;

  // --- edit operations ---

  // Replaces the silences; a new silence is kept when a kept old one overlaps it strictly.
  void set_detected_silences(std::vector<Silence> fresh);
  // Replaces the Suggested splits by `fresh`, dropping those within `tolerance` frames of a
  // Confirmed split and carrying titles of old suggestions within it. A tolerance of 0 counts
  // as 1.
  void merge_detected_splits(const std::vector<Split>& fresh, uint64_t tolerance);
  // Inserts in order, or replaces a split at the same position; returns its index.
  size_t insert_split(Split split);
  // Moves split i (a split at the target is replaced); returns its new index, or i when invalid.
  size_t move_split(size_t i, uint64_t at);
  // Removes split i; returns the next Suggested split to select, wrapping around.
  std::optional<size_t> remove_split(size_t i);
  // Confirms the selected split and returns the next one to review.
  std::optional<size_t> confirm_and_next(std::optional<size_t> selected, uint64_t pos);

  Snapshot snapshot() const { return Snapshot{head, splits, silences}; }
  // Restores head, splits and silences; status, parameters and flags are untouched.
  void restore(Snapshot s);
};

struct ApplyCutsPlan {
  std::vector<SampleRange> kept;  // one audio range per kept track, not merged
  RecordingEdit copy;             // splits counted from the copy's first frame
};

// The outcome of an undo or redo that had something to restore.
struct Restored {
  std::optional<size_t> select;  // the split to select afterwards, if any
  friend bool operator==(const Restored&, const Restored&) = default;
};

// The undo history of one recording, kept in memory while its folder is open.
struct History {
  static constexpr size_t kLimit = 500;

  std::vector<Snapshot> undo_list;  // oldest first
  std::vector<Snapshot> redo_list;  // most recently undone last

  // Records one step (the state before an edit) unless it equals the last one.
  void push(Snapshot before);
  // Absent when there is nothing to undo (or redo).
  std::optional<Restored> undo(RecordingEdit& edit);
  std::optional<Restored> redo(RecordingEdit& edit);
};

// What `RecordingEdit::track_titles` and `cut_ranges` answer, of the tracks already built, so
// that a caller holding them builds them once.
std::vector<std::optional<std::string>> track_titles(const std::vector<Track>& tracks);
// The same into `out`, whose storage it reuses.
void track_titles(const std::vector<Track>& tracks, std::vector<std::optional<std::string>>& out);
std::vector<SampleRange> cut_ranges(const std::vector<Track>& tracks);
// Whether `cut_ranges` of these tracks holds anything, found without building it.
bool any_cut(const std::vector<Track>& tracks);

// The split to select after restoring `restored` over `old`: the first index at which they
// differ, clamped to the restored list; absent when they are equal or nothing was restored.
std::optional<size_t> first_changed_split(const std::vector<Split>& old,
                                          const std::vector<Split>& restored);

}  // namespace korvanta::core
