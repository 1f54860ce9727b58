#include "app/jobs/exporting.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/downloads/tools.hpp"
#include "app/jobs/ab.hpp"
#include "app/jobs/video_export.hpp"
#include "app/state/app.hpp"
#include "audio/cache.hpp"
#include "audio/export.hpp"
#include "audio/mp4.hpp"
#include "core/edit.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace korvanta::exporting {
namespace {

ExportWorker handle(Sender<ExportJob> jobs, Receiver<ExportEvent> events) {
  return ExportWorker{std::move(jobs), std::make_shared<Receiver<ExportEvent>>(std::move(events)),
                      std::make_shared<std::atomic<size_t>>(0), std::make_shared<uint64_t>(0)};
}

// One job on the export thread: its statuses go out under its name.
class JobRun {
 public:
  JobRun(ExportJob job, const Sender<ExportEvent>& events,
         std::shared_ptr<const std::atomic<size_t>> cancel, const ExportWork& work)
      : job_(std::move(job)),
        events_(events),
        work_(work),
        cancelled_(is_cancelled(std::move(cancel), job_.generation)) {}

  // Runs the job to its one final status, whatever its work throws.
  void run() {
    try {
      steps();
    } catch (const std::exception& e) {
      fail(fmt::format("unexpected error: {}", e.what()));
    } catch (...) {
      fail("unexpected error: unknown exception");
    }
  }

 private:
  void send(ExportStatus status) const {
    status.job = job_.number;
    (void)events_.send({ExportEvent::Status{job_.name, std::move(status)}});
  }
  void finish(ExportStatus status) {
    final_sent_ = true;
    send(std::move(status));
  }
  void fail(std::string message) {
    if (!final_sent_) finish({ExportStatus::Failed{std::move(message)}});
  }
  void cancel() { finish({ExportStatus::Cancelled{}}); }

  // Whether the source is still the file its analysis describes, whose frames the tracks are cut
  // at (its identity, so also when another file took its name with the old size and time, where
  // the volume keeps inode numbers or reports birth times; a rewrite in place that keeps both
  // passes, as core/file.hpp states); when it is not (or its metadata cannot be read) the job
  // ends Failed, and a replaced file is handed back to be analysed again.
  bool unchanged() {
    const Result<bool> same = audio::scan::unchanged(job_.source, *job_.scan);
    if (same && *same) return true;
    if (!same) {
      fail(same.error().message());
      return false;
    }
    (void)events_.send({ExportEvent::Changed{job_.source, job_.scan}});
    fail(changed_since_analysis(job_.source));
    return false;
  }

  void steps() {
    if (cancelled_()) return cancel();
    // Checked before the measurement reads the file through its analysis (and would cache what
    // it made of another file under that file's key), and again before the first track, since
    // measuring or installing ffmpeg can take minutes.
    if (!unchanged()) return;
    const audio::Scan& scan = *job_.scan;
    const bool reencodes = job_.profile.kind != core::Profile::Kind::Original || job_.video;
    if (reencodes && !job_.loudness && job_.normalize.mode != core::Normalize::Mode::Off) {
      send({ExportStatus::Measuring{}});
      auto map = work_.measure(job_.source, scan);
      if (!map) return fail(fmt::format("measuring loudness: {}", map.error().message()));
      job_.loudness = std::make_shared<const core::LoudnessMap>(std::move(*map));
      (void)events_.send({ExportEvent::Loudness{job_.source, job_.loudness}});
    }
    if (job_.loudness) {
      audio::loudness::plan_gains(job_.tracks, *job_.loudness, job_.normalize.mode,
                                  job_.normalize.target, reencodes);
    }

    std::filesystem::path ffmpeg;
    double offset = 0;
    if (job_.video) {
      send({ExportStatus::InstallingFfmpeg{0}});
      auto installed = work_.install(report_install(events_, job_.name, job_.number), cancelled_);
      if (!installed) {
        if (cancelled_()) return cancel();
        return fail(fmt::format("installing ffmpeg: {}", installed.error().message()));
      }
      ffmpeg = std::move(*installed);
      offset = audio::mp4::audio_start(job_.source).value_or(0.0);
    }

    const size_t count = job_.tracks.size();
    ExportWork::TrackWriter write_track;  // opened at the first audio track
    for (size_t i = 0; i < count; ++i) {
      if (cancelled_()) return cancel();
      if (i == 0 && !unchanged()) return;
      send({ExportStatus::Exporting{i, count, 0}});
      const audio::ExportTrack& track = job_.tracks[i];
      if (job_.video) {
        auto r = work_.cut_clip(ffmpeg, job_.source, offset, scan.info.sample_rate, track, job_.crf,
                                cancelled_, report_clip(events_, job_.name, job_.number, i, count));
        if (!r) {
          if (cancelled_()) return cancel();
          return fail(r.error().message());
        }
        continue;
      }
      if (!write_track) {
        auto opened = work_.open_export(job_.source, scan, job_.profile);
        if (!opened) return fail(opened.error().message());
        write_track = std::move(*opened);
      }
      if (auto r = write_track(track); !r) return fail(r.error().message());
    }
    finish({ExportStatus::Exported{job_.folder, count}});
  }

  ExportJob job_;
  const Sender<ExportEvent>& events_;
  const ExportWork& work_;
  audio::CancelFn cancelled_;
  bool final_sent_ = false;
};

}  // namespace

ExportWork ExportWork::real() {
  ExportWork w;
  w.measure = [](const std::filesystem::path& source, const audio::Scan& scan) {
    return audio::loudness::load_or_analyze(source, scan, [](float) {});
  };
  w.open_export = [](const std::filesystem::path& source, const audio::Scan& scan,
                     const core::Profile& profile) -> Result<ExportWork::TrackWriter> {
    // Shared, since a std::function must be copyable and the exporter is not.
    auto exporter = std::make_shared<audio::export_::Exporter>(
        KORVANTA_TRY(audio::export_::Exporter::open(source, scan, profile)));
    return ExportWork::TrackWriter(
        [exporter](const audio::ExportTrack& track) { return exporter->write(track); });
  };
  w.install = [](const audio::ProgressFn& progress, const audio::CancelFn& cancel) {
    return tools::ensure_ffmpeg(tools::dir(), progress, cancel);
  };
  w.cut_clip = video_export::cut_clip;
  return w;
}

ExportWorker ExportWorker::spawn() { return spawn(ExportWork::real()); }

ExportWorker ExportWorker::spawn(ExportWork work) {
  auto [job_tx, job_rx] = channel<ExportJob>();
  auto [event_tx, event_rx] = channel<ExportEvent>();
  ExportWorker w = handle(std::move(job_tx), std::move(event_rx));
  auto body = [jobs = std::move(job_rx), events = std::move(event_tx), cancel = w.cancel,
               work = std::move(work)]() mutable {
    platform::set_thread_name("korvanta-export");
    run_worker(std::move(jobs), events, std::move(cancel), work);
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "spawn export thread: {}\n", e.what());
    std::abort();
  }
  return w;
}

UnconnectedExportWorker ExportWorker::unconnected() {
  auto [job_tx, job_rx] = channel<ExportJob>();
  auto [event_tx, event_rx] = channel<ExportEvent>();
  return UnconnectedExportWorker{handle(std::move(job_tx), std::move(event_rx)), std::move(job_rx),
                                 std::move(event_tx)};
}

void run_worker(Receiver<ExportJob> jobs, const Sender<ExportEvent>& events,
                const std::shared_ptr<const std::atomic<size_t>>& cancel, const ExportWork& work) {
  while (auto job = jobs.recv()) JobRun(std::move(*job), events, cancel, work).run();
}

audio::CancelFn is_cancelled(std::shared_ptr<const std::atomic<size_t>> cancel, size_t generation) {
  return [cancel = std::move(cancel), generation] { return cancel->load() != generation; };
}

audio::ProgressFn report_install(Sender<ExportEvent> events, std::string name, uint64_t job) {
  return [events = std::move(events), name = std::move(name), job](float f) {
    (void)events.send({ExportEvent::Status{name, {ExportStatus::InstallingFfmpeg{f}, job}}});
  };
}

audio::ProgressFn report_clip(Sender<ExportEvent> events, std::string name, uint64_t job,
                              size_t track, size_t count) {
  return [events = std::move(events), name = std::move(name), job, track, count,
          last = 0.0f](float f) mutable {
    if (!(f - last >= 0.01f)) return;
    last = f;
    (void)events.send({ExportEvent::Status{name, {ExportStatus::Exporting{track, count, f}, job}}});
  };
}

// --- commands ------------------------------------------------------------------------------------

namespace {

bool is_running(const std::map<std::string, ExportStatus>& exports, const std::string& name) {
  const auto it = exports.find(name);
  return it != exports.end() && it->second.is_running();
}

// The extension of the files written for a recording in a profile.
std::string output_extension(const std::filesystem::path& recording, const core::Profile& profile) {
  if (core::is_video_path(recording)) return "mp4";
  switch (profile.kind) {
    case core::Profile::Kind::Original: {
      const auto ext = path_extension(recording);
      return ext ? to_lower(utf8_lossy(*ext)) : "mp3";
    }
    case core::Profile::Kind::Flac:
      return "flac";
    case core::Profile::Kind::Wav16:
      return "wav";
    case core::Profile::Kind::Mp3Vbr:
    case core::Profile::Kind::Mp3Cbr:
      break;
  }
  return "mp3";
}

// Why `recording` may not be exported into `folder`: another recording of the list exports there
// too, and one would replace the other's tracks. The reason names them all in list order, and the
// folder; none when the folder is the recording's own.
std::optional<std::string> shared_folder(const state::App& app,
                                         const std::filesystem::path& recording,
                                         const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> sharing;
  bool others = false, listed = false;
  for (const auto& p : app.recordings.peek()) {
    const auto dir = export_dir(p);
    if (!dir || !path_equal(*dir, folder)) continue;
    sharing.push_back(p);
    const bool self = path_equal(p, recording);
    listed = listed || self;
    others = others || !self;
  }
  if (!others) return std::nullopt;
  if (!listed) sharing.insert(sharing.begin(), recording);
  return fmt::format("{} would export into the same folder “{}”: rename one of them",
                     state::quoted_names(sharing), file_name_text(folder));
}

// The same for a recording whose export folder is known only from its path.
std::optional<std::string> shared_folder(const state::App& app,
                                         const std::filesystem::path& recording) {
  const auto folder = export_dir(recording);
  return folder ? shared_folder(app, recording, *folder) : std::nullopt;
}

// Stores a change of the cut list's export settings and saves it at once.
template <typename F>
void store_settings(const state::App& app, F&& change) {
  app.cutlist.update([&](core::Cutlist& c) { change(c.export_); });
  app.mark_dirty();
  app.save();
}

}  // namespace

bool queue_export(const state::App& app, const std::filesystem::path& recording) {
  const std::string name = file_name_text(recording);
  // Refused before anything else: the tracks would replace another recording's, and while that
  // one's name reads as this one's (its export folder is this one's then) the status under the
  // name may be its export, not this one's.
  auto folder = export_dir(recording);
  if (!folder || shared_folder(app, recording, *folder)) return false;
  if (is_running(app.exports.peek(), name)) return true;

  audio::SharedScan scan;
  {
    const auto& scans = app.scans.peek();
    const auto it = scans.find(recording);
    if (it == scans.end()) return false;
    const auto* ready = std::get_if<state::ScanState::Ready>(&it->second.value);
    if (!ready || !ready->scan) return false;
    scan = ready->scan;
  }
  const std::string album = utf8_lossy(path_stem(recording).value_or(""));

  const core::Cutlist& cutlist = app.cutlist.peek();
  const core::ExportSettings settings = cutlist.export_;
  core::Profile profile = settings.profile;
  if (profile.kind == core::Profile::Kind::Original &&
      !audio::export_::can_copy(recording, *scan)) {
    profile = core::Profile::flac();
  }
  const std::string ext = output_extension(recording, profile);

  const auto edit_it = cutlist.recordings.find(name);
  const core::RecordingEdit edit =
      edit_it != cutlist.recordings.end() ? edit_it->second : core::RecordingEdit{};
  const auto items = core::export_::plan(edit, scan->info.frames, album, settings);
  const ExportWorker& worker = app.exporter.peek();
  const uint64_t number = ++*worker.numbered;
  if (items.empty()) {
    app.exports.update([&](auto& all) {
      all[name] = ExportStatus{ExportStatus::Failed{"every track is left out"}, number};
    });
    return false;
  }

  ExportJob job;
  job.name = name;
  job.source = recording;
  job.tracks = track_jobs(items, *folder, ext, album);
  job.folder = std::move(*folder);
  job.normalize = settings.normalize;
  job.crf = settings.video.crf;
  job.scan = std::move(scan);
  job.profile = profile;
  job.video = core::is_video_path(recording);
  job.generation = worker.cancel->load();
  job.number = number;
  {
    const auto& maps = app.loudness.peek();
    if (const auto it = maps.find(recording); it != maps.end()) job.loudness = it->second;
  }
  if (worker.jobs.send(std::move(job))) {
    app.exports.update([&](auto& all) {
      all[name] = ExportStatus{ExportStatus::Queued{}, number};
    });
  }
  return true;
}

void export_current(const state::App& app) {
  const auto path = app.current();
  if (!path) return;
  if (queue_export(app, *path)) return;
  if (auto shared = shared_folder(app, *path)) {
    app.error.set(*shared + ".");
    return;
  }
  app.error.set("This recording can't be exported yet (still analysing, or nothing kept).");
}

void export_done(const state::App& app) {
  std::vector<std::filesystem::path> done;
  for (const auto& p : app.recordings.peek()) {
    if (is_done(app.cutlist.peek(), p)) done.push_back(p);
  }
  if (done.empty()) {
    app.error.set("No recording is marked done yet (⌘Enter marks one).");
    return;
  }
  const Skipped skipped = queue_many(app, done);
  if (skipped.count == 0) return;
  // The reasons: the common one when it applies to any, then each shared folder's.
  std::vector<std::string> reasons;
  if (skipped.count > skipped.sharing) reasons.emplace_back("still analysing, or nothing kept");
  reasons.insert(reasons.end(), skipped.shared_folders.begin(), skipped.shared_folders.end());
  app.error.set(
      fmt::format("{} recording(s) skipped: {}.", skipped.count, fmt::join(reasons, "; ")));
}

Skipped queue_many(const state::App& app, const std::vector<std::filesystem::path>& recordings) {
  Skipped skipped;
  for (const auto& p : recordings) {
    if (queue_export(app, p)) continue;
    ++skipped.count;
    auto shared = shared_folder(app, p);
    if (!shared) continue;
    ++skipped.sharing;
    auto& seen = skipped.shared_folders;
    if (std::find(seen.begin(), seen.end(), *shared) == seen.end())
      seen.push_back(std::move(*shared));
  }
  return skipped;
}

bool is_done(const core::Cutlist& cutlist, const std::filesystem::path& recording) {
  const auto it = cutlist.recordings.find(file_name_text(recording));
  return it != cutlist.recordings.end() && it->second.status == core::Status::Done;
}

std::vector<audio::ExportTrack> track_jobs(const std::vector<core::ExportItem>& items,
                                           const std::filesystem::path& folder,
                                           std::string_view ext, std::string_view album) {
  std::vector<audio::ExportTrack> tracks;
  tracks.reserve(items.size());
  for (const core::ExportItem& item : items) {
    audio::ExportTrack t;
    t.title = item.title;
    t.album = std::string(album);
    t.n = item.n;
    t.count = item.count;
    t.out = folder / fmt::format("{}.{}", item.name, ext);
    t.start = item.start;
    t.end = item.end;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

void set_profile(const state::App& app, const core::Profile& profile) {
  if (app.cutlist.peek().export_.profile == profile) return;
  ab::stop(app);
  store_settings(app, [&](core::ExportSettings& s) { s.profile = profile; });
}

void set_normalize(const state::App& app, core::Normalize::Mode mode, float target) {
  store_settings(app, [&](core::ExportSettings& s) {
    s.normalize = core::Normalize{mode, target};
  });
}

void set_video(const state::App& app, uint8_t crf) {
  if (app.cutlist.peek().export_.video.crf == crf) return;
  store_settings(app, [&](core::ExportSettings& s) { s.video.crf = crf; });
}

void cancel_all(const state::App& app) {
  app.exporter.peek().cancel->fetch_add(1);
  app.exports.update([](auto& all) {
    for (auto& [name, status] : all) {
      if (status.is_running()) status.value = ExportStatus::Cancelled{};
    }
  });
}

void reveal(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  platform::xdg_open((ec ? folder : absolute).string());
}

std::string changed_since_analysis(const std::filesystem::path& recording) {
  return fmt::format("{} changed since it was analysed; it is being analysed again",
                     state::shown_name(recording));
}

std::optional<std::filesystem::path> export_dir(const std::filesystem::path& recording) {
  const auto parent = path_parent(recording);
  const auto stem = path_stem(recording);
  if (!parent || !stem) return std::nullopt;
  return *parent / utf8_lossy(*stem);
}

}  // namespace korvanta::exporting

namespace korvanta::state {

namespace {

// Whether an export folder lies in the open folder, so that its recording is one of the open cut
// list's: a job of a folder opened before keeps running and reports under its own names.
bool in_open_folder(const App& app, const std::filesystem::path& export_folder) {
  const auto& open = app.folder.peek();
  const auto parent = path_parent(export_folder);
  return open && parent && path_equal(*parent, *open);
}

void on_status(const App& app, exporting::ExportEvent::Status& e) {
  using exporting::ExportStatus;
  const auto& all = app.exports.peek();
  // Only the entry of the job that sent it: a recording forgotten since gets none again, and an
  // entry that another job, or a rename, has put under the name since is another recording's.
  const auto it = all.find(e.name);
  if (it == all.end() || it->second.job != e.status.job) return;
  // A cancelled export stays cancelled while the worker's last progress arrives.
  if (std::holds_alternative<ExportStatus::Cancelled>(it->second.value) && e.status.is_running())
    return;
  if (const auto* done = std::get_if<ExportStatus::Exported>(&e.status.value)) {
    const auto& edits = app.cutlist.peek().recordings;
    if (edits.count(e.name) != 0 && in_open_folder(app, done->folder)) {
      app.cutlist.update(
          [&](core::Cutlist& c) { c.recordings.at(e.name).status = core::Status::Exported; });
    }
    app.mark_dirty();
    app.save();
  }
  state::write_entry(app.exports, *app.exports_log, e.name,
                     [&](auto& m) { m.insert_or_assign(e.name, std::move(e.status)); });
}

}  // namespace

void App::poll_exports() const {
  // A copy of the receiver's handle, so that no reference into `exporter` is held while the
  // events write other cells.
  const auto events = exporter.peek().events;
  while (auto event = events->try_recv()) {
    if (auto* status = std::get_if<exporting::ExportEvent::Status>(&event->payload)) {
      on_status(*this, *status);
    } else if (auto* l = std::get_if<exporting::ExportEvent::Loudness>(&event->payload)) {
      loudness.update([&](auto& m) { m.insert_or_assign(l->path, std::move(l->map)); });
    } else {
      const auto& changed = std::get<exporting::ExportEvent::Changed>(event->payload);
      analyse_again(changed.path, changed.scan);
    }
  }
}

}  // namespace korvanta::state
