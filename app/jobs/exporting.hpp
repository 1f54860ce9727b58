// The export worker's records: the jobs the export commands queue, the statuses and events the
// worker reports, and the handle `App.exporter` holds.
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
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/export_track.hpp"
#include "audio/loudness.hpp"
#include "audio/scan.hpp"
#include "core/channel.hpp"
#include "core/export_settings.hpp"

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
  std::variant<Status, Loudness> payload;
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

  // New channels, the generation at 0 and the detached thread "korvanta-export"; a thread that
  // cannot be started ends the process ("spawn export thread").
  static ExportWorker spawn();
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

// The export folder of a recording: its parent folder joined with its file stem (as text, invalid
// UTF-8 replaced by U+FFFD); absent when the path has no parent or no file name. Touches no file.
std::optional<std::filesystem::path> export_dir(const std::filesystem::path& recording);

}  // namespace korvanta::exporting
