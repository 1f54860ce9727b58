// The export worker and the export commands: the jobs the commands queue, the statuses and
// events the worker reports, the handle `App.exporter` holds, the thread that writes the tracks,
// and the commands that queue, cancel and configure exports.
//
// Two threads take part:
//   user-interface thread  owns `App.exporter`; sends jobs, raises the cancel generation and
//                          drains the events without waiting
//   export thread          "korvanta-export": takes one job at a time in queue order and reports
//                          through the event channel; it never touches `App`
// The job channel and the event channel are unbounded; the thread ends once every sender of the
// job channel is gone and the queued jobs are taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/loudness.hpp"
#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "core/channel.hpp"
#include "core/cutlist.hpp"
#include "core/error.hpp"
#include "core/export.hpp"
#include "core/export_settings.hpp"

namespace korvanta::state {
class App;
}

namespace korvanta::exporting {

// One recording's export request, owned by the worker once sent.
struct ExportJob {
  std::string name;              // the recording's file name as text, key of `App.exports`
  std::filesystem::path source;  // the recording
  std::vector<audio::ExportTrack> tracks;  // one per output file, in plan order; never empty
  std::filesystem::path folder;            // the export folder (`export_dir` of the source)
  core::Normalize normalize;
  audio::SharedScan scan;             // the recording's analysis
  size_t generation = 0;              // the cancel generation when the job was queued
  uint64_t number = 0;                // the job's own, given by the command that queued it
  audio::SharedLoudnessMap loudness;  // the known loudness map; null when none was known
  core::Profile profile;  // Original already replaced by Flac when the source cannot be copied
  bool video = false;     // the source is a video: one MP4 clip per track
  uint8_t crf = 18;       // the clips' quality
};

// One recording's export state, the value type of `App.exports`.
struct ExportStatus {
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Measuring {
    friend bool operator==(const Measuring&, const Measuring&) = default;
  };
  struct InstallingFfmpeg {
    float fraction = 0;  // 0 to 1, from the tool installer
    friend bool operator==(const InstallingFfmpeg&, const InstallingFfmpeg&) = default;
  };
  struct Exporting {
    size_t track = 0;    // index of the track being written, from 0
    size_t count = 0;    // number of tracks
    float fraction = 0;  // of that track, 0 to 1; always 0 for audio tracks
    friend bool operator==(const Exporting&, const Exporting&) = default;
  };
  struct Exported {
    std::filesystem::path folder;
    size_t count = 0;  // files written
    friend bool operator==(const Exported&, const Exported&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  std::variant<Queued, Measuring, InstallingFfmpeg, Exporting, Exported, Failed, Cancelled> value;
  // The number of the job it reports (`ExportJob::number`; a plan without tracks gets one that no
  // job has). The poll lets a report change only the entry of its own job: none for a recording
  // forgotten since, nor one that another job or a rename has put under the name since.
  uint64_t job = 0;

  // Queued, Measuring, InstallingFfmpeg and Exporting; the other three are final.
  bool is_running() const { return value.index() < 4; }
  friend bool operator==(const ExportStatus&, const ExportStatus&) = default;
};

// A message of the export thread.
struct ExportEvent {
  struct Status {
    std::string name;  // the job's name
    ExportStatus status;
  };
  struct Loudness {
    std::filesystem::path path;  // the recording whose loudness the worker had to measure
    audio::SharedLoudnessMap map;
  };
  // The recording is no longer the file that the job's analysis describes: the job wrote
  // nothing, and the recording is to be analysed again.
  struct Changed {
    std::filesystem::path path;
    audio::SharedScan scan;  // the job's analysis
  };
  std::variant<Status, Loudness, Changed> payload;
};

// What the export thread runs for the steps of a job. `real()` gives the loudness analysis
// through its cache, the audio engine's track export, the tool installer's ffmpeg in the tools
// folder and the ffmpeg clip run; tests put work of their own in their place.
struct ExportWork {
  // The recording's loudness map, when normalisation needs one that nobody knew yet.
  std::function<Result<core::LoudnessMap>(const std::filesystem::path& source,
                                          const audio::Scan& scan)>
      measure;
  // Writes the next audio track of the job it was opened for.
  using TrackWriter = std::function<Result<void>(const audio::ExportTrack& track)>;
  // Opens a job's audio export once, at its first track; the writer it answers writes that
  // job's tracks in order and keeps the source open between them.
  std::function<Result<TrackWriter>(const std::filesystem::path& source, const audio::Scan& scan,
                                    const core::Profile& profile)>
      open_export;
  // Makes sure ffmpeg is installed and answers its path.
  std::function<Result<std::filesystem::path>(const audio::ProgressFn& progress,
                                              const audio::CancelFn& cancel)>
      install;
  // Cuts one MP4 clip; `offset` is the audio start in seconds, `rate` the audio sample rate.
  std::function<Result<void>(const std::filesystem::path& ffmpeg,
                             const std::filesystem::path& source, double offset, uint32_t rate,
                             const audio::ExportTrack& track, uint8_t crf,
                             const audio::CancelFn& cancel, const audio::ProgressFn& progress)>
      cut_clip;

  static ExportWork real();
};

struct UnconnectedExportWorker;

// The handle of the export thread. Cheap to copy: copies share the job channel, the event
// receiver and the cancel generation.
struct ExportWorker {
  Sender<ExportJob> jobs;
  // Drained only on the user-interface thread; shared so that the handle stays copyable and the
  // tick can drain it through a read of `App.exporter` that is not a write.
  std::shared_ptr<Receiver<ExportEvent>> events;
  // Raised by one to cancel every job queued before; the worker only compares it with a job's
  // generation.
  std::shared_ptr<std::atomic<size_t>> cancel;
  // The last job number the commands gave; only the user-interface thread counts.
  std::shared_ptr<uint64_t> numbered;

  // New channels, the generation at 0 and the detached thread "korvanta-export" running
  // `run_worker`; a thread that cannot be started ends the process ("spawn export thread").
  static ExportWorker spawn();
  static ExportWorker spawn(ExportWork work);
  // A handle without a thread, for tests of the code that queues jobs and polls events.
  static UnconnectedExportWorker unconnected();
};

// The far end of an unconnected handle: the test reads the jobs sent, in order, and sends events
// as the export thread would.
struct UnconnectedExportWorker {
  ExportWorker worker;
  Receiver<ExportJob> jobs;
  Sender<ExportEvent> events;
};

// --- The export thread -----------------------------------------------------------------------
//
// The statuses of one job, in order, each only where its step applies:
//   Measuring             re-encoding (a profile other than Original, or a video) with
//                         normalisation on and no known map; then a Loudness event
//   InstallingFfmpeg 0    every video job, also when ffmpeg is installed; then the installer's
//                         own fractions
//   Exporting i, n, 0     before each track; for a clip then its fractions in steps of 0.01
//   Exported              after the last track
// At the start and again before the first track the source is checked against its analysis
// (`audio::scan::unchanged`, by the file's identity): one replaced (even by a file of the same
// size and modification time, where the volume keeps inode numbers or reports birth times) or
// written since sends Changed and ends Failed ("{name} changed since it was analysed; it is
// being analysed again"), writing nothing.
// Every status carries the job's number. A job ends with exactly one final status
// (Exported, Failed or Cancelled) and never reports Queued. Cancelled comes when the cancel
// counter differs from the job's generation before the job, before a track, or after an install
// or clip error; an audio track that fails is Failed whatever the counter says, and a
// measurement or an audio track runs to its end once started.
// A byte copy gets the ReplayGain values of a known map but no gain. An audio job's export is
// opened after its first Exporting status, so a source that cannot be opened fails there.

// The thread body: runs every job in queue order until the job channel is closed and empty.
// Every send ignores its result. An exception escaping a job's work ends that job Failed
// ("unexpected error: {}") and the next job runs.
void run_worker(Receiver<ExportJob> jobs, const Sender<ExportEvent>& events,
                const std::shared_ptr<const std::atomic<size_t>>& cancel, const ExportWork& work);

// A job's cancel callback: true once the counter differs from `generation`.
audio::CancelFn is_cancelled(std::shared_ptr<const std::atomic<size_t>> cancel, size_t generation);
// The ffmpeg installer's progress callback: sends InstallingFfmpeg with every fraction, under
// the job's number.
audio::ProgressFn report_install(Sender<ExportEvent> events, std::string name, uint64_t job);
// A clip's progress callback for track `track` of `count`: sends Exporting with a fraction only
// when it is at least 0.01 above the last one sent (0 at the start of the track), compared in
// 32-bit floats, under the job's number.
audio::ProgressFn report_clip(Sender<ExportEvent> events, std::string name, uint64_t job,
                              size_t track, size_t count);

// --- The export commands (user-interface thread) ---------------------------------------------

// Plans one recording and queues it on the export thread: true when it is queued or its export
// runs already. False, with nothing queued, while it is not analysed or has no export folder,
// when another recording of the list exports into the same folder (one would replace the other's
// tracks), and when every track is left out, which also records Failed "every track is left
// out". When the worker is gone the job is dropped, `App.exports` stays as it was and the answer
// is true.
// The entry it writes carries a new job number, the queued job's, so that the poll drops the
// late reports of the jobs before.
bool queue_export(const state::App& app, const std::filesystem::path& recording);
// Queues the current recording; when it cannot be queued `App.error` says so, naming the
// recordings that export into the same folder when that is why.
void export_current(const state::App& app);
// Queues every recording of the list whose review status is Done, in list order, and says in
// `App.error` when none is Done or how many could not be queued, and why.
void export_done(const state::App& app);
// The recordings `queue_many` could not queue.
struct Skipped {
  size_t count = 0;    // all of them
  size_t sharing = 0;  // those refused because another recording exports into their folder
  // The reason of each such folder, once per folder, in the order met: the recordings that
  // export there named in list order, the folder, and that one of them is to be renamed.
  std::vector<std::string> shared_folders;
};
// Queues each recording in order; answers which could not be queued.
Skipped queue_many(const state::App& app, const std::vector<std::filesystem::path>& recordings);
// Whether the cut list marks the recording (by file name) Done.
bool is_done(const core::Cutlist& cutlist, const std::filesystem::path& recording);
// One `ExportTrack` per planned item: `folder`/"{name}.{ext}", the item's title, numbers and
// range, `album`, no ReplayGain and no gain.
std::vector<audio::ExportTrack> track_jobs(const std::vector<core::ExportItem>& items,
                                           const std::filesystem::path& folder,
                                           std::string_view ext, std::string_view album);

// The export settings of the cut list, each saved at once. A profile or crf equal to the stored
// one changes nothing; another profile also leaves A/B. The normalisation is stored every time.
void set_profile(const state::App& app, const core::Profile& profile);
void set_normalize(const state::App& app, core::Normalize::Mode mode, float target);
void set_video(const state::App& app, uint8_t crf);

// Cancels every job queued so far: raises the cancel counter, then marks every running entry
// of `App.exports` Cancelled in one write, each keeping the number of its job.
void cancel_all(const state::App& app);

// Shows the folder in the desktop's file manager (xdg-open, detached); errors are ignored.
void reveal(const std::filesystem::path& folder);

// Why a job that reads `recording` again wrote nothing: it is no longer the file its analysis
// describes, which is being made again.
std::string changed_since_analysis(const std::filesystem::path& recording);

// The export folder of a recording: its parent folder joined with its file stem (as text, invalid
// UTF-8 replaced by U+FFFD); absent when the path has no parent or no file name. Touches no file.
std::optional<std::filesystem::path> export_dir(const std::filesystem::path& recording);

}  // namespace korvanta::exporting
