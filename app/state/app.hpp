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
#include <variant>
#include <vector>

#include "app/downloads/download.hpp"
#include "app/jobs/ab.hpp"
#include "app/jobs/cleaning.hpp"
#include "app/jobs/exporting.hpp"
#include "audio/loudness.hpp"
#include "audio/player.hpp"
#include "audio/scan.hpp"
#include "audio/scanner.hpp"
#include "core/cutlist.hpp"
#include "core/edit.hpp"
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

  // `Player()`, `Scanner()`, `ExportWorker::spawn()`, the steady clock and `settings_folder()`
  // (settings.hpp).
  static AppDeps production();
};

class App {
  // Made first (members are made in declaration order), so that the cells can use it.
  std::shared_ptr<const AppDeps> deps_;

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

  // --- operations -----------------------------------------------------------------------------
  // Each group names the file that defines it; operations of further files join as further
  // groups here.

  // --- saving and settings (app.cpp) ---

  // Moves the mark of unsaved changes to now, also when it is set already.
  void mark_dirty() const;
  // Writes the cut list when it has unsaved changes. The mark is cleared first, so a failed
  // write ("Could not save the cutlist: {}" in `error`) is retried only after the next change;
  // without an open folder nothing is written.
  void save() const;
  // Stores the width clamped to 180..900 pixels; with `commit` also ends the drag and writes the
  // width to the settings file.
  void set_sidebar_width(double width, bool commit) const;

  // --- readers (app.cpp) ---

  // The current recording: `recordings` at `selected`; none without a selection or past the end.
  std::optional<std::filesystem::path> current() const;
  // Its file name as text (invalid UTF-8 replaced by U+FFFD; empty without a last component).
  std::optional<std::string> current_name() const;
  // Its analysis when Ready, else null.
  audio::SharedScan current_scan() const;
  // A copy of the player handle.
  audio::Player player_handle() const;
  // The cut ranges of the current recording while `preview_cuts` is on, else nothing. Reads
  // `preview_cuts`, `selected` and, while on, `cutlist` with `get()`, so a memo over it follows
  // them; `recordings` is read with `peek()` (opening a folder always writes `selected`).
  std::vector<core::SampleRange> skip_ranges() const;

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

  // --- dependencies ---

  const AppDeps& deps() const { return *deps_; }
  Clock::time_point now() const { return deps_->now(); }
  const std::optional<std::filesystem::path>& settings_folder() const {
    return deps_->settings_folder;
  }

 private:
  explicit App(AppDeps deps);
};

}  // namespace korvanta::state
