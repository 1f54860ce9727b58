// The state of the user interface: the one `App`, its cells in a fixed order, and the dependencies
// it was made with.
//
// Threads. Everything here belongs to the user-interface thread (the GLib main thread): every
// cell is read and written there only, and a cell touched from another thread aborts. Worker
// threads never see the `App`; they report through channels and the player's shared state, which
// the tick drains there.
//
// Copies. `App` is a small record of handles: copying it copies the handles, and every copy
// refers to the same cells, so components, handlers and tasks capture a copy by value.
//
// Reading. `App` operations read the cells with `peek()` and never subscribe; only components and
// derived values (`skip_ranges`) read with `get()`. So a component that calls an operation such as
// `current()` is not subscribed by it: it must also read `selected` and `recordings` with `get()`
// itself.
//
// Writing. `peek()` and `get()` return a reference to the stored value, which the cell's next
// write replaces: copy what must outlive a write (`auto name = *current_name();`, not a reference
// into `recordings`) before writing the same cell. Every `set` and `update` is a write that
// notifies the cell's readers, even when the value stays the same, so write a cell only when it
// changes. Large values (`cutlist`, `history`, the maps) change in place with `update`, never
// through a copy given to `set`.
//
// Draining a channel is not a write: the cells that hold a receiver (`scanner`, `exporter`,
// `ab_job`, and the jobs in `cleaning` and `download`) hold it through a std::shared_ptr, so the
// tick drains it after a `peek()`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/downloads/download.hpp"
#include "app/jobs/ab.hpp"
#include "app/jobs/cleaning.hpp"
#include "app/jobs/exporting.hpp"
#include "app/state/change_log.hpp"
#include "audio/loudness.hpp"
#include "audio/player.hpp"
#include "audio/scan.hpp"
#include "audio/scanner.hpp"
#include "core/cutlist.hpp"
#include "core/edit.hpp"
#include "core/error.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"

namespace korvanta::state {

using Clock = std::chrono::steady_clock;

// The visible window of the detail waveform.
struct WaveView {
  uint64_t start = 0;  // first visible frame
  double span = 20.0;  // visible seconds
  friend bool operator==(const WaveView&, const WaveView&) = default;
};

// The analysis state of one recording in `App.scans`; a recording has no entry until the scan
// thread starts on it.
struct ScanState {
  struct Loading {
    float fraction = 0;  // 0 to 1
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  struct Ready {
    audio::SharedScan scan;  // immutable, shared with the views and the jobs
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Loading, Ready, Failed> value;
  friend bool operator==(const ScanState&, const ScanState&) = default;
};

// What `App::new_` is made with. `production()` gives the real threads, clock and settings
// folder; tests put far ends without threads, a clock of their own and a folder of their own in
// their place.
struct AppDeps {
  // Run once each by `App::new_`, in this order; each may start its worker thread.
  std::function<audio::Player()> player;
  std::function<std::shared_ptr<audio::Scanner>()> scanner;
  std::function<exporting::ExportWorker()> exporter;
  // The monotonic clock of the marks of unsaved changes and of the error's age.
  std::function<Clock::time_point()> now;
  // The folder of the settings files; none: nothing is read or written.
  std::optional<std::filesystem::path> settings_folder;
  // Shows the system's folder picker with this title without waiting for it, and later calls
  // `done` once, on the user-interface thread, with the chosen folder or none when the picker was
  // cancelled. Empty: there is no picker and every pick is cancelled at once. The window supplies
  // it (the App links no GTK); `production()` leaves it empty.
  using FolderDone = std::function<void(std::optional<std::filesystem::path>)>;
  std::function<void(const std::string& title, FolderDone done)> pick_folder;
  // Moves a file to the Trash, blocking until it is done; the error's message is shown unchanged.
  // `production()` gives `platform::trash`.
  std::function<Result<void>(const std::filesystem::path&)> trash;

  // `Player()`, `Scanner()`, `ExportWorker::spawn()`, the steady clock and `settings_folder()`
  // (settings.hpp).
  static AppDeps production();
};

// The tracks of one recording's edit with their titles (`RecordingEdit::tracks`, `track_titles`).
struct EditTracks {
  std::vector<core::Track> tracks;
  std::vector<std::optional<std::string>> titles;  // one per track
  std::vector<size_t> dropped;                     // the tracks left out, in list order
};
using SharedTracks = std::shared_ptr<const EditTracks>;

// What the splits of one recording's edit hold, as counted over them.
struct SplitSummary {
  size_t confirmed = 0;
  size_t suggested = 0;
  // The positions ascend (equal ones allowed), as the program writes them; a loaded list may
  // hold them in any order.
  bool in_order = true;
  friend bool operator==(const SplitSummary&, const SplitSummary&) = default;
};

struct TracksCache;

// An opening of another folder that was refused because the open folder's cut list could not be
// written first (`App.refused_open`).
struct RefusedOpen {
  std::filesystem::path folder;
  std::string message;  // as shown in `App.error`
  friend bool operator==(const RefusedOpen&, const RefusedOpen&) = default;
};

class App {
  // Made first (members are made in declaration order), so that the cells can use it.
  std::shared_ptr<const AppDeps> deps_;
  std::shared_ptr<TracksCache> tracks_;  // what `edit_tracks` built since the last cut-list write
  // True while `tick` runs: the changes of the cut list made then come from the workers' results,
  // not from the user.
  std::shared_ptr<bool> ticking_;

 public:
  // Creates the cells in declaration order, which runs the player, scanner and exporter
  // factories in that order; the sidebar width comes from the settings file, unclamped, else 280.
  static App new_(AppDeps deps);

  // --- the cells, in creation order ---------------------------------------------------------
  // Recordings are keyed by full path in `scans` and `loudness`, and by file name (the last
  // component as text, invalid UTF-8 replaced by U+FFFD) in `cutlist`, `history` and `exports`.

  ui::Signal<std::optional<std::filesystem::path>> folder;    // the open folder
  ui::Signal<std::vector<std::filesystem::path>> recordings;  // its media files in list order
  ui::Signal<std::optional<size_t>> selected;  // index into `recordings`; may briefly exceed it
  ui::Signal<std::map<std::filesystem::path, ScanState>> scans;
  ui::Signal<uint64_t> position;  // playhead of the current recording, frames
  ui::Signal<bool> playing;       // mirror of the player's flag
  ui::Signal<WaveView> view;
  ui::Signal<std::optional<std::string>> error;         // the one-line message shown to the user
  ui::Signal<std::optional<ui::MountedElement>> focus;  // gets the keyboard focus back
  ui::Signal<audio::Player> player;
  ui::Signal<std::shared_ptr<audio::Scanner>> scanner;
  ui::Signal<core::Cutlist> cutlist;
  ui::Signal<std::optional<Clock::time_point>> dirty_since;  // the mark of unsaved changes
  // The last write of the cut list failed, so it holds changes that its file lacks; cleared by
  // the next write that succeeds and when another cut list is read.
  ui::Signal<bool> save_failed;
  // The folder whose opening was just refused because the cut list could not be written first,
  // with the message that says so: opening it again tries the write once more, and goes there,
  // leaving the unsaved changes behind, even when that fails too. Cleared by the user's next
  // change of the cut list (`mark_dirty` outside the tick: every command that changes it,
  // selecting included), which asks again, and when another cut list is read; the tick's changes
  // (a detection, a finished export or Apply cuts) and their failed writes leave it, and leave
  // its message shown.
  ui::Signal<std::optional<RefusedOpen>> refused_open;
  ui::Signal<std::map<std::string, core::History>> history;
  ui::Signal<std::optional<size_t>> selected_split;
  ui::Signal<std::optional<size_t>> focused_part;
  ui::Signal<std::optional<core::Snapshot>> drag;   // the edit when a marker drag started
  ui::Signal<std::optional<size_t>> editing_title;  // part whose title input is open
  ui::Signal<bool> renaming;
  ui::Signal<bool> preview_cuts;  // playback skips the cut ranges
  ui::Signal<std::optional<std::filesystem::path>> confirm_delete;
  ui::Signal<double> sidebar_width;  // CSS pixels
  ui::Signal<bool> sidebar_drag;
  ui::Signal<std::optional<cleaning::CleanJob>> cleaning;
  ui::Signal<std::optional<cleaning::CleanedCopy>> last_clean;
  ui::Signal<std::optional<std::string>> paste;  // text of the open paste dialog
  ui::Signal<exporting::ExportWorker> exporter;
  ui::Signal<std::map<std::string, exporting::ExportStatus>> exports;
  ui::Signal<std::map<std::filesystem::path, audio::SharedLoudnessMap>> loudness;
  ui::Signal<ab::AbState> ab;
  ui::Signal<std::shared_ptr<Receiver<ab::AbResult>>> ab_job;  // null: no preview pending
  ui::Signal<std::optional<std::string>> url_dialog;           // text of the open URL dialog
  ui::Signal<std::optional<download::DownloadJob>> download;
  ui::Signal<std::optional<download::DownloadState>> download_state;
  ui::Signal<std::optional<Clock::time_point>> error_since;  // when the tick first saw `error`

  // The keys that the writes of one entry of `scans` and of `exports` changed (the analyses' and
  // the exports' progress), for the readers that follow those maps entry by entry.
  std::shared_ptr<ChangeLog<std::filesystem::path>> scans_log;
  std::shared_ptr<ChangeLog<std::string>> exports_log;
  // The text of the last save of the cut list, whose storage the next save writes into.
  std::shared_ptr<std::string> save_text;

  // --- operations -----------------------------------------------------------------------------
  // Each group names the file that defines it; operations of further files join as further
  // groups here.

  // --- saving and settings (app.cpp) ---

  // Moves the mark of unsaved changes to now, also when it is set already. A change made outside
  // the tick, which is the user's, also clears `refused_open`.
  void mark_dirty() const;
  // Writes the cut list when it has unsaved changes. The mark is cleared first, so a failed
  // write ("Could not save the cutlist: {}" in `error`, and `save_failed`) is retried only after
  // the next change or when another folder is to be opened (never on a timer), but for a write
  // that another copy of the program overtook at the temporary name (`core::name_taken`): that
  // one gets the mark back, and the autosave writes it again. Without an open folder nothing is
  // written. A failure leaves the message of a `refused_open` that is shown as it is: it already
  // says that the cut list cannot be written, and how to go on.
  void save() const;
  // Stores the width clamped to 180..900 pixels; with `commit` also ends the drag and writes the
  // width to the settings file.
  void set_sidebar_width(double width, bool commit) const;

  // --- readers (app.cpp) ---

  // The current recording: `recordings` at `selected`; none without a selection or past the end.
  std::optional<std::filesystem::path> current() const;
  // Its file name as text (invalid UTF-8 replaced by U+FFFD; empty without a last component).
  std::optional<std::string> current_name() const;
  // The same while its edit may change: none also while it has `namesakes`.
  std::optional<std::string> editable_name() const;
  // Its analysis when Ready, else null.
  audio::SharedScan current_scan() const;
  // The tracks of the cut list's entry `name` for a recording of `total` frames, with their
  // titles; null without an entry. They are built once per write of the cut list and shared by
  // every view and command that asks until the next write (a few lengths at a time), so that a
  // change of a long edit builds its track list once. Reads nothing with a subscription; not to
  // be called while the cut list is being written.
  SharedTracks edit_tracks(const std::string& name, uint64_t total) const;
  // The summary of the splits of the cut list's entry `name` (all zero and in order without an
  // entry), counted once per write of the cut list and entry and shared by every view that asks
  // until the next write. Reads nothing with a subscription; not to be called while the cut list
  // is being written.
  SplitSummary split_summary(const std::string& name) const;
  // A copy of the player handle.
  audio::Player player_handle() const;
  // The cut ranges of the current recording while `preview_cuts` is on, else nothing. Reads
  // `preview_cuts`, `selected` and, while on, `cutlist` with `get()`, so a memo over it follows
  // them; `recordings` is read with `peek()` (opening a folder always writes `selected`).
  std::vector<core::SampleRange> skip_ranges() const;
  // The other recordings of the list whose file names read the same as `path`'s as text: they
  // differ only in bytes that are not UTF-8, which the name as text (the key of `cutlist`,
  // `history` and `exports`) replaces by U+FFFD. While a recording has any, its edit, its review
  // status and its export are left alone, since they would be the others' too.
  std::vector<std::filesystem::path> namesakes(const std::filesystem::path& path) const;

  // --- start-up, opening and selecting (open.cpp) ---

  // Runs once, when the user interface first renders. `args` are the process arguments as given,
  // the program first: a second one is opened with `open` whatever it names (and nothing else is
  // tried); without one the remembered last folder is opened while it is still a folder.
  void startup(const std::vector<std::string>& args) const;
  // Opens a folder, or the parent folder of any other path and selects that file when it is
  // listed (else the first recording). In this order: list the media files, save the old cut
  // list (after a failed save, the write is tried again before another folder is opened; when it
  // fails again, the folder stays open, `error` says so and how to go on, and opening the same
  // other folder again, with no write tried in between, leaves the changes behind), load the new
  // one, forget the undo histories, remember the folder, queue every file
  // whose analysis is not Ready (the loudness queue empties), unload the player, select. A folder
  // that cannot be listed ("Could not read {}: {}") or whose cut list cannot be read ("Could not
  // read the cutlist in {}: {}") changes nothing but `error` (the old cut list is saved by then).
  // The open folder opened again (the same path) keeps the undo histories of the files it still
  // lists, and, while its cut list could not be written (`save_failed` after the save), that cut
  // list: the file is not read back over the changes it lacks. `scans`, `loudness`, `exports`,
  // `last_clean` and `error` keep their entries.
  void open(const std::filesystem::path& path) const;
  // Lists the open folder again without reloading its cut list, queues what is not Ready and
  // selects `path` (else the first recording) afresh, also when it was selected.
  void rescan_and_select(const std::filesystem::path& path) const;
  // Makes recording `index` current: nothing when it is current already or past the list.
  // Leaves A/B, resets the per-recording state (split, part, drag, inputs, paste dialog,
  // playhead, view start), creates the cut-list entry (Todo becomes InProgress), saves at once,
  // then loads a Ready analysis into the player (and moves its loudness analysis to the front
  // when missing) or moves a missing or loading analysis to the front of the scan queue.
  void select(size_t index) const;
  // Sends the player the recording with its frame index and length.
  void load_player(const std::filesystem::path& path, const audio::SharedScan& scan) const;
  // A job found that `path` is no longer the file that its analysis `stale` describes. While that
  // is still the path's analysis, it and the loudness map are forgotten, with their cache entries
  // (`audio::scan::forget_cached`: a file that took the name with the old size and time would
  // match them), a current recording leaves A/B and the player, and a listed one is analysed
  // first. Its edit stays as it is.
  void analyse_again(const std::filesystem::path& path, const audio::SharedScan& stale) const;
  // Shows the folder picker titled "Open a folder of recordings": a chosen folder is opened; then,
  // chosen or cancelled, `refocus`.
  void pick_folder() const;
  // Gives the keyboard focus back to the element in `focus`, if any; the page's answer is not
  // awaited.
  void refocus() const;

  // --- the edit pattern (edit.cpp) ---
  // Every command that changes the current recording's edit goes through `edit` or
  // `edit_untracked`: the cut list is written in one `update`, and `history` only to record a
  // step, so one command is at most one undo step. The function gets the edit and may return a
  // value; the result is that value, or none (false for a function without a value) when the
  // function did not run.

  // g(const RecordingEdit&) on the current edit; does not run without a current recording or when
  // the cut list has no entry for it (none is created).
  template <typename G>
  auto read_edit(G&& g) const;
  // f(RecordingEdit&) on the current edit, created with the defaults when missing. When f changed
  // the head, the splits or the silences, the edit before it becomes one undo step (the history
  // of the recording is created then); then the cut list is marked and saved, also when nothing
  // changed. Without a current recording f does not run and nothing is written.
  template <typename F>
  auto edit(F&& f) const;
  // As `edit`, without the undo step and the save: the cut list is only marked, so a run of such
  // changes is written once by the tick after they rest.
  template <typename F>
  auto edit_untracked(F&& f) const;

  // --- split review (review.cpp) ---
  // They act on the current recording; one that lacks what it needs (a current edit, a Ready
  // analysis, a selected split) does nothing. "Play around" a split is 3 s either side of it,
  // with the playhead at the start of that window.

  // Selects split `i` (clearing the focused part) and centres the view on it; with `play` and a
  // Ready analysis also plays around it. Nothing when split i does not exist.
  void select_split(size_t i, bool play) const;
  // The split nearest to `frame` within `max_distance` frames; none without a current edit.
  std::optional<size_t> split_near(uint64_t frame, uint64_t max_distance) const;
  // Starts a marker drag of split `i`: keeps the edit as it is now and selects the split (the
  // focused part stays). A snapshot of an unfinished drag is replaced.
  void begin_drag(size_t i) const;
  // Moves the selected split to `frame`, kept within [1, length - 1], and follows it with the
  // selection; only marks the cut list (the tick saves it). Nothing for a recording shorter than
  // two frames.
  void drag_split(uint64_t frame) const;
  // Ends a marker drag: one undo step and a save when the edit differs from its start.
  void end_drag() const;
  // Plays part `i` (its audio, or its whole range when it has none) from its start and keeps
  // that in view; part 0 clears the split selection and the focus, part i selects split i - 1
  // without playing around it.
  void play_part(size_t i) const;
  // Plays around the next (or previous) split from the selection, or from the playhead without
  // one; no wrap-around.
  void step_split(bool forward) const;
  // Plays around the selected split, or the one nearest to the playhead.
  void listen_again() const;
  // Confirms the selected split and plays around the next one to review; the selection stays
  // when there is none. Saves, also without splits.
  void keep_and_next() const;
  // Sets the status Done, saves and selects the next recording; without a current recording it
  // saves pending changes and selects the first. No undo step.
  void mark_done() const;
  // Removes the selected split and plays around the next Suggested one; the selection and the
  // focus are cleared first.
  void delete_split() const;
  // Moves the selected split by `seconds` (signed), kept within [1, length - 1]; the selection
  // follows it past its neighbours.
  void nudge_split(double seconds) const;
  // Moves the selected split into the quietest level block within 0.5 s.
  void snap_split() const;
  // Adds a Confirmed split at the playhead (0 < playhead < length; one standing there is
  // replaced), selects it and focuses the part that ends there.
  void add_split() const;

  // --- parts, silences, titles and tracklists (parts.cpp) ---
  // Part 0 is the head part, part k the one that starts at split k - 1.

  // The focused part while it names an existing part, else the part that starts at the selected
  // split, else the part under the playhead; none without a current edit.
  std::optional<size_t> current_part() const;
  // Opens the title input of `part`, or of the current part when none is given. Saves nothing.
  void edit_title_here(std::optional<size_t> part) const;
  // Leaves `part` (or the current part) out of the exports, or takes it back in.
  void toggle_part_cut(std::optional<size_t> part) const;
  // Cuts or keeps the silence in which the selected split stands, or else the playhead.
  void toggle_silence_cut() const;
  // Sets the title of part `k` to `text` trimmed of white space; an empty title removes it.
  void set_part_title(size_t k, std::string_view text) const;
  // Gives the titles of a pasted tracklist, in order, to the kept parts; the number of titles
  // given, 0 without a current recording.
  size_t apply_tracklist(std::string_view text) const;

  // --- detection parameters, re-detection, undo and redo (detection.cpp) ---

  // Steps of the current recording's detection parameters: the threshold by 3 dB (at most
  // -6 dB), the shortest silence by 0.25 s (at least 0.25 s). They only mark the cut list: no
  // undo step, no save, no detection.
  void threshold_down() const;
  void threshold_up() const;
  void min_silence_down() const;
  void min_silence_up() const;
  // Suggests splits (keeping the Confirmed ones, merged within 2 s) and finds silences again with
  // the recording's parameters, as one undo step; clears the split selection. Needs a Ready
  // analysis.
  void redetect() const;
  // Takes one step back (`undo`) or forward in the current recording's history, clears the
  // focus, saves and selects the first split that changed (a selection past the splits becomes
  // the last one). Nothing, and no write, when there is no step to take.
  void undo_redo(bool undo) const;

  // --- playback and the waveform view (playback.cpp) ---
  // Without a Ready analysis of the current recording `seek`, `keep_in_view`, `step_playhead`,
  // `zoom` and `scroll_view` do nothing. Positions are frames of the recording's own rate.

  // Moves the playhead to `frame` (at most the length) in the player and in `position`, then
  // keeps it in view.
  void seek(uint64_t frame, bool centre) const;
  // Moves the detail view so that `frame` lies in it: a tenth of the span from the left edge, or
  // in the middle with `centre` (which also centres a visible frame), never past the end.
  void keep_in_view(uint64_t frame, bool centre) const;
  // Seeks by `seconds` from the playhead (negative: back, stopping at 0), without centring.
  void step_playhead(double seconds) const;
  // Sends the player its toggle; `playing` follows when the tick copies the player's flag.
  void toggle_play() const;
  // Multiplies the span by `factor` within 2 s and min(length, 600 s) (never below 2 s), around
  // the playhead when it is visible, else around the middle of the view.
  void zoom(double factor) const;
  // Moves the view's start by `delta` frames within 0 and the last start that still fills it.
  void scroll_view(int64_t delta) const;
  // Selects the recording `step` places from the selected one (from before the first without a
  // selection), clamped to the list.
  void select_relative(int64_t step) const;
  void toggle_preview_cuts() const;
  // Fits the sidebar to the longest file name (7.2 px a character plus 150 px, 294 px without
  // recordings) within 180..900 px, ends a drag and writes the width to the settings file.
  void fit_sidebar() const;
  // Flagged becomes InProgress and any other status Flagged; the cut list is saved at once, also
  // when the current recording has no entry (which is not created). No undo step.
  void toggle_flag() const;

  // --- the tick (tick.cpp) ---

  // The periodic update, every 16 ms on the user-interface thread (`tick_loop`). In this order:
  // the scan events (a scanned recording of the open folder gets the detections its entry lacks,
  // marked unsaved without moving an earlier mark and left to the save of the last step; the
  // current one is loaded into the player before it reads Ready); the player's position, playing
  // flag and error, with the view following a playing playhead; `poll_exports`; the error's expiry
  // more than 10 s after the first tick that saw it; `poll_ab`; `poll_download`; `poll_cleaning`;
  // the save of changes older than 400 ms. It never waits, and with every channel quiet it writes
  // no cell.
  void tick() const;

  // --- export events (app/jobs/exporting.cpp) ---

  // Takes every waiting event of the export thread: loudness maps are stored; a recording whose
  // file changed since the job's analysis is analysed again (`analyse_again`); a status replaces
  // the entry of the job that sent it, and only that one (a status finds none for a recording
  // forgotten since, and none is made), except that a running one cannot undo a Cancelled;
  // Exported also sets the review status of the recording's cut-list entry (none is created; a
  // recording of another folder is not touched) and saves the cut list.
  void poll_exports() const;

  // --- the A/B preview (app/jobs/ab.cpp) ---

  // Takes the pending preview's result when it has come. A preview is handed to the player as its
  // alternate, looped and played from the loop start, which is centred in view; A/B becomes
  // Active, hearing the source. A failure reads "A/B preview failed: {}" and A/B goes Off.
  void poll_ab() const;

  // --- downloads (app/downloads/download.cpp) ---

  // Replaces the panel's phase with a Done or Failed one and opens the log on a failure; does
  // nothing while the panel is absent.
  void finish_download(download::DownloadPhase phase) const;
  // Opens the URL dialog with an empty text, unless a download runs.
  void open_url_dialog() const;
  // Starts a download of the link, trimmed, as video or audio. A link that does not begin with
  // "https://" or "http://" is refused through `error` and nothing else changes; otherwise the
  // panel starts afresh (Running, one log line) and the job runs in the download folder, or the
  // panel fails at once when its thread cannot start. Leaves the URL dialog to close itself.
  void start_download(std::string_view link, bool video) const;
  // Cancels the running download, if any, and drops it with its late events; the panel fails
  // with "Download cancelled" and its log opens.
  void cancel_download() const;
  // Applies the running job's waiting stages (only those that differ) and log lines (the oldest
  // dropped beyond 300; none without a panel) up to its end: Done ends the job and the panel's
  // phase and opens the downloaded file; Failed ends both with the message.
  void poll_download() const;

  // --- Apply cuts (app/jobs/cleaning.cpp) ---

  // Applies the running job's progress up to its end. Done stores the planned edit, its splits
  // moved by the copy's audio offset, under the copy's name and saves, lists the folder again
  // with the copy selected and remembers the copy for undo; a copy outside the open folder gets
  // its edit in its own folder's cut-list file instead ("Could not save the cutlist: {}" when
  // that fails) and nothing is selected. Failed ends the job with its message in `error`.
  void poll_cleaning() const;

  // --- renaming (rename.cpp) ---

  // Renames the current recording's file to `name` (sanitised like an export file name, with the
  // old extension) and its export folder with it, and moves everything kept under its old name or
  // path to the new one. Every check runs before anything changes: false without a current
  // recording; true, and nothing happens, when the name gives the current path; false with a
  // message while its export runs or when the new file name (also by reading as the name of
  // another recording of the list), or (only for an existing export folder) the new folder name,
  // is taken by something else. Then A/B ends and the player unloads; a file that cannot be
  // renamed ("Could not rename the file: {}") changes nothing more and gives false. Neither
  // rename replaces anything but the file or folder itself in a case-only rename, not even what
  // took the name after the checks ("File exists"). A folder that cannot follow ("Renamed the
  // file, but not its export folder: {}") does not stop it. The recording takes its sorted place,
  // still selected, is loaded again when analysed (else queued first), and the cut list is saved:
  // true.
  bool rename_recording(const std::string& name) const;

  // --- deleting (delete.cpp) ---

  // Moves recording `path` to the Trash and forgets it: refused while its export runs or any
  // Apply-cuts job runs. A current recording first leaves A/B and is unloaded; when the Trash
  // refuses ("Could not move {} to the Trash: {}") nothing else changes. Then its cut-list entry,
  // history, export status, analysis, loudness map and a last Apply cuts that made or read it are
  // forgotten, the cut list is saved and the folder listed again: the next recording (else the
  // previous) is selected when it was current, the current one afresh when it was not, else
  // nothing.
  void delete_recording(const std::filesystem::path& path) const;

  // --- dependencies ---

  const AppDeps& deps() const { return *deps_; }
  Clock::time_point now() const { return deps_->now(); }
  const std::optional<std::filesystem::path>& settings_folder() const {
    return deps_->settings_folder;
  }

 private:
  explicit App(AppDeps deps);

  // The untyped bodies of the edit pattern (edit.cpp); false when the function did not run.
  bool read_current_edit(const std::function<void(const core::RecordingEdit&)>& g) const;
  bool change_current_edit(bool tracked, const std::function<void(core::RecordingEdit&)>& f) const;
};

// --- the edit pattern (edit.cpp) ---

namespace detail {

// Runs f through `body` (one of the untyped bodies) and hands back its value: none (or false for
// a function without a value) when f did not run.
template <typename E, typename F, typename Body>
auto run_on_edit(F& f, Body&& body) {
  using R = std::invoke_result_t<F&, E&>;
  if constexpr (std::is_void_v<R>) {
    return body([&](E& e) { f(e); });
  } else {
    std::optional<R> r;
    body([&](E& e) { r.emplace(f(e)); });
    return r;
  }
}

}  // namespace detail

template <typename G>
auto App::read_edit(G&& g) const {
  return detail::run_on_edit<const core::RecordingEdit>(
      g, [this](const auto& run) { return read_current_edit(run); });
}

template <typename F>
auto App::edit(F&& f) const {
  return detail::run_on_edit<core::RecordingEdit>(
      f, [this](const auto& run) { return change_current_edit(true, run); });
}

template <typename F>
auto App::edit_untracked(F&& f) const {
  return detail::run_on_edit<core::RecordingEdit>(
      f, [this](const auto& run) { return change_current_edit(false, run); });
}

// --- names in messages (app.cpp) ---

// A recording's file name for a message: its bytes that are not UTF-8 written as "\xHH", so that
// names that read the same as text can be told apart.
std::string shown_name(const std::filesystem::path& path);
// The shown names in quotation marks: "“a”", "“a” and “b”", "“a”, “b” and “c”".
std::string quoted_names(const std::vector<std::filesystem::path>& paths);
// What the editor pane says of a recording with namesakes: it names them all, `path` first, and
// asks for a rename.
std::string namesakes_message(const std::filesystem::path& path,
                              const std::vector<std::filesystem::path>& namesakes);

// --- opening (open.cpp) ---

// Where "Apply cuts" writes the copy of `source`: "{stem} (cleaned).{ext}" beside it, else
// "{stem} (cleaned {n}).{ext}" for n = 2, 3, ... until a name is free; ext is "mp4" for a video,
// else "wav". A name counts as taken when anything is there, a dangling symbolic link included
// (writing through it would create a file wherever it points).
std::filesystem::path cleaned_copy_path(const std::filesystem::path& source);

// --- renaming (rename.cpp) ---

// Whether renaming `from` to `to` would replace something else: anything exists at `to` (a
// dangling symbolic link included) that is not `from` itself. A case-only rename of the same file
// on a case-insensitive volume is free; on a case-sensitive one "Take1.mp3" beside "take1.mp3" is
// another file and is taken.
bool name_taken(const std::filesystem::path& from, const std::filesystem::path& to);

// --- detection (detection.cpp) ---
// Both run over the analysis's level envelope with the edit's own parameters; the tick uses them
// when an analysis arrives and `redetect` on request.

// Suggests splits and merges them with the Confirmed ones (new ones within 2 s of one are
// dropped, titles of old suggestions carried); sets `detected`.
void detect_splits(core::RecordingEdit& edit, const audio::Scan& scan);
// Finds the silences, keeping those that overlap a kept one; sets `silences_detected`.
void detect_silences(core::RecordingEdit& edit, const audio::Scan& scan);

}  // namespace korvanta::state
