// Apply cuts: the running job that writes a copy of a recording without its cut parts
// (`App.cleaning`), its messages, and the last copy made (`App.last_clean`), which an undo right
// after removes again.
//
// Threads: `can_apply`, `apply_cuts` and `undo` run on the user-interface thread. Each job runs
// on a detached thread "korvanta-clean" of its own, which reads the shared `Scan` and nothing
// else of the App, and sends progress and exactly one final Done or Failed, also when its work
// throws. An audio recording becomes a WAV copy rendered by the audio engine; a video becomes an
// MP4 copy joined by ffmpeg, installed first when missing. A job cannot be cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "core/channel.hpp"
#include "core/edit.hpp"
#include "core/file.hpp"

namespace korvanta::state {
class App;
}

namespace korvanta::cleaning {

// A message of the job's thread.
struct CleanEvent {
  struct Progress {
    float fraction = 0;  // 0 to 1
  };
  struct Done {
    uint64_t offset = 0;  // frames by which the copy's audio starts late; 0 for audio copies
    std::optional<core::FileIdentity>
        file{};  // the copy just written; absent when it could not be read
  };
  struct Failed {
    std::string message;  // worded for the user
    // The job's analysis of the source when the source no longer was the file it describes:
    // nothing was written, and the source is to be analysed again. Null for any other failure.
    audio::SharedScan stale{};
  };
  std::variant<Progress, Done, Failed> payload;
};

// The running job. Cheap to copy; copies share the event receiver, which only the
// user-interface thread drains (shared so that the tick drains it through a read of
// `App.cleaning` that is not a write).
struct CleanJob {
  std::shared_ptr<Receiver<CleanEvent>> events;
  std::filesystem::path original;  // the source recording
  std::filesystem::path copy;      // the copy being written
  core::RecordingEdit edit;        // planned for the copy, splits counted from its first frame
  float progress = 0;              // the last fraction received
};

// The source and the copy of the last successful Apply cuts, under their current paths (a
// rename of either moves it along), and the copy's identity as the job left it: the undo removes
// the file at `copy` only while it is still that file, all of its identity equal (on a volume
// that renumbers its files, FAT, exFAT or FUSE, a copy whose inode the kernel read in again
// since is no longer taken for it, and stays on disk, the undo being the ordinary one).
struct CleanedCopy {
  std::filesystem::path original;
  std::filesystem::path copy;
  std::optional<core::FileIdentity> file{};
  friend bool operator==(const CleanedCopy&, const CleanedCopy&) = default;
};

// What one job's thread works on, moved into it.
struct JobInput {
  Sender<CleanEvent> events;
  std::filesystem::path source;
  std::filesystem::path copy;
  audio::SharedScan scan;
  bool video = false;
  uint8_t crf = 18;                     // the cut list's video quality, read for a video only
  std::vector<core::SampleRange> kept;  // in order, one per kept track
};

// Whether Apply cuts can start: the current recording is analysed, no job runs, and its cut-list
// entry cuts something (a left-out track or a cut silence).
bool can_apply(const state::App& app);

// Starts a job for the current recording. Nothing while a job runs or without an analysed
// current recording with a cut-list entry. With every track left out ("Every track is left out:
// there is nothing to keep.") or nothing cut ("Nothing is cut in this recording yet.") no job
// starts, nor when the copy's name, `state::cleaned_copy_path` of the source, reads the same as
// another recording's ("The copy would be named “{}”, which reads the same as “{}”: rename that
// file first."). Otherwise the copy goes there and `App.cleaning` holds the job; a thread that
// cannot start leaves only "Could not apply the cuts: could not start a thread: {}" in
// `App.error`.
void apply_cuts(const state::App& app);

// The body of a job's thread: writes the copy and sends Done with the copy's audio start in
// frames (the start of its sound track times the rate, rounded, 0 for a WAV copy) and the copy's
// identity, or Failed with "Could not apply the cuts: {}". Just before the copy is written the
// source is checked against its analysis (`audio::scan::unchanged`, by the file's identity): a
// source replaced (even by a file of the same size and modification time, where the volume
// keeps inode numbers or reports birth times) or written since fails with "Could not apply the
// cuts: {name} changed since it was analysed; it is being analysed again" and the analysis as
// stale, with nothing written. A send nobody receives is ignored.
void run(JobInput input);

// A progress callback for the job: sends a fraction only once it is at least 0.01 above the
// last one sent (0 at start).
audio::ProgressFn report_progress(Sender<CleanEvent> events);

// The undo key. When the current recording is the copy of the last Apply cuts, still the file
// that the job wrote, and its history has no undo step, the player lets go of the copy, the file
// is deleted (when that fails: "Could not remove {name}: {}", and nothing else changes),
// everything kept about it is forgotten, the cut list saved and the source selected. Otherwise
// `App::undo_redo(true)`: a file that has taken the copy's name since is an ordinary recording.
void undo(const state::App& app);

}  // namespace korvanta::cleaning
