#include "app/jobs/exporting.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/state/testing.hpp"
#include "audio/mp4.hpp"
#include "core/numeric.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::exporting {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Mode = core::Normalize::Mode;
using state::App;

TEST(ExportingTest, TheExportFolderIsBesideTheRecordingNamedAfterItsStem) {
  struct Case {
    fs::path recording;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {"/music/live set.mp3", "/music/live set"},
      {"/music/archive.tar.gz", "/music/archive.tar"},
      {"/music/.hidden", "/music/.hidden"},
      {"show.wav", "show"},         // an empty parent: beside it, in the working folder
      {"/", std::nullopt},          // no parent
      {"/music/..", std::nullopt},  // no file name, so no stem
      {"", std::nullopt},
      {"/music/b\xff"
       "d.wav",
       "/music/b\xEF\xBF\xBD"
       "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording);
    EXPECT_EQ(export_dir(c.recording), c.folder);
  }
}

TEST(ExportingTest, ExportStatusesRunningAreTheFirstFour) {
  const ExportStatus running[] = {{ExportStatus::Queued{}},
                                  {ExportStatus::Measuring{}},
                                  {ExportStatus::InstallingFfmpeg{0.5f}},
                                  {ExportStatus::Exporting{1, 3, 0.0f}}};
  const ExportStatus done[] = {{ExportStatus::Exported{"/m/x", 3}},
                               {ExportStatus::Failed{"full"}},
                               {ExportStatus::Cancelled{}}};
  for (const auto& s : running) EXPECT_TRUE(s.is_running()) << s.value.index();
  for (const auto& s : done) EXPECT_FALSE(s.is_running()) << s.value.index();
}

TEST(ExportingTest, AnUnconnectedWorkerHandsOverJobsAndEvents) {
  UnconnectedExportWorker far = ExportWorker::unconnected();
  const ExportWorker copy = far.worker;
  EXPECT_EQ(copy.cancel->load(), 0u);
  ExportJob sent;
  sent.name = "a.mp3";
  copy.jobs.send(std::move(sent));
  auto job = far.jobs.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name, "a.mp3");
  far.events.send({ExportEvent::Status{"a.mp3", {ExportStatus::Cancelled{}}}});
  auto event = far.worker.events->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<ExportEvent::Status>(event->payload).status,
            ExportStatus{ExportStatus::Cancelled{}});
}

size_t threads_named(const std::string& name) {
  size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    n += seen == name;
  }
  return n;
}

// Waits up to 20 s for the number of export threads to become `n`.
bool export_threads_become(size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threads_named("korvanta-export") != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ExportingTest, TheExportThreadRunsUntilItsJobChannelCloses) {
  const size_t before = threads_named("korvanta-export");
  {
    const ExportWorker worker = ExportWorker::spawn();
    const ExportWorker copy = worker;
    EXPECT_EQ(copy.cancel->load(), 0u);
    ASSERT_TRUE(export_threads_become(before + 1));
  }
  EXPECT_TRUE(export_threads_become(before));
}

// --- the export poll ---------------------------------------------------------------------------

using S = ExportStatus;

TEST(ExportingTest, PollStoresEachStatusButARunningOneCannotUndoCancelled) {
  struct Case {
    const char* name;
    std::optional<ExportStatus> before;
    ExportStatus event;
    ExportStatus after;
  };
  const Case cases[] = {
      {"first status", std::nullopt, {S::Queued{}}, {S::Queued{}}},
      {"running replaces running",
       S{S::Queued{}},
       {S::Exporting{1, 3, 0}},
       {S::Exporting{1, 3, 0}}},
      {"cancelled stays against exporting",
       S{S::Cancelled{}},
       {S::Exporting{1, 3, 0}},
       {S::Cancelled{}}},
      {"cancelled stays against queued", S{S::Cancelled{}}, {S::Queued{}}, {S::Cancelled{}}},
      {"cancelled stays against installing",
       S{S::Cancelled{}},
       {S::InstallingFfmpeg{0.5f}},
       {S::Cancelled{}}},
      {"failed replaces cancelled",
       S{S::Cancelled{}},
       {S::Failed{"disk full"}},
       {S::Failed{"disk full"}}},
      {"exported replaces cancelled",
       S{S::Cancelled{}},
       {S::Exported{"/elsewhere/a", 2}},
       {S::Exported{"/elsewhere/a", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp t;
    if (c.before) t.app.exports.update([&](auto& m) { m["a.mp3"] = *c.before; });
    t.exporter.events.send({ExportEvent::Status{"a.mp3", c.event}});
    t.app.poll_exports();
    EXPECT_EQ(t.app.exports.peek().at("a.mp3"), c.after);
    EXPECT_EQ(t.app.cutlist.peek(), core::Cutlist::default_());
  }
}

TEST(ExportingTest, PollDrainsEveryEventInOrderAndStoresLoudness) {
  testing::TestApp t;
  const auto map = std::make_shared<const core::LoudnessMap>();
  t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Queued{}}}});
  t.exporter.events.send({ExportEvent::Loudness{"/m/a.mp3", map}});
  t.exporter.events.send({ExportEvent::Status{"b.mp3", {S::Measuring{}}}});
  t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Exporting{0, 2, 0}}}});
  t.app.poll_exports();
  EXPECT_EQ(t.app.exports.peek(),
            (std::map<std::string, ExportStatus>{{"a.mp3", {S::Exporting{0, 2, 0}}},
                                                 {"b.mp3", {S::Measuring{}}}}));
  EXPECT_EQ(t.app.loudness.peek().at("/m/a.mp3"), map);
  EXPECT_FALSE(t.app.exporter.peek().events->try_recv());
}

TEST(ExportingTest, ExportedMarksTheOpenFoldersRecordingAndSaves) {
  using core::Status;
  struct Case {
    const char* name;
    std::optional<Status> entry;  // of a.mp3 in the open cut list
    bool other_folder;            // the export folder lies in another folder
    std::optional<Status> after;
  };
  const Case cases[] = {
      {"with an entry", Status::Done, false, Status::Exported},
      {"without an entry none is made", std::nullopt, false, std::nullopt},
      {"another folder's recording of the same name", Status::Done, true, Status::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TestApp t;
    t.app.folder.set(dir.path());
    if (c.entry) t.app.cutlist.update([&](auto& l) { l.recordings["a.mp3"].status = *c.entry; });
    const fs::path folder = c.other_folder ? "/elsewhere/a" : dir / "a";
    t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Exported{folder, 3}}}});
    testing::WriteLog log(t.app);
    t.app.poll_exports();
    const auto& edits = t.app.cutlist.peek().recordings;
    EXPECT_EQ(edits.count("a.mp3") != 0, c.after.has_value());
    if (c.after) {
      EXPECT_EQ(edits.at("a.mp3").status, *c.after);
    }
    // Saved in every case.
    EXPECT_FALSE(t.app.dirty_since.peek());
    EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    EXPECT_EQ(t.app.exports.peek().at("a.mp3"), (S{S::Exported{folder, 3}}));
    const bool marked = c.after != c.entry;
    std::vector<std::string> writes = {"dirty_since", "dirty_since", "exports"};
    if (marked) writes.insert(writes.begin(), "cutlist");
    EXPECT_EQ(log.take(), writes);
  }
}

// --- the worker's sequences, on work of the test's own -------------------------------------------

std::string describe(const ExportStatus& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ExportStatus::Queued>) return "Queued";
        if constexpr (std::is_same_v<V, ExportStatus::Measuring>) return "Measuring";
        if constexpr (std::is_same_v<V, ExportStatus::InstallingFfmpeg>)
          return "Installing " + shortest_text(v.fraction);
        if constexpr (std::is_same_v<V, ExportStatus::Exporting>)
          return fmt::format("Exporting {}/{} {}", v.track, v.count, shortest_text(v.fraction));
        if constexpr (std::is_same_v<V, ExportStatus::Exported>)
          return fmt::format("Exported {} {}", v.count, v.folder.string());
        if constexpr (std::is_same_v<V, ExportStatus::Failed>) return "Failed: " + v.message;
        if constexpr (std::is_same_v<V, ExportStatus::Cancelled>) return "Cancelled";
      },
      s.value);
}

// The events about `name` as texts, until its final status; each event is awaited at most 10 s.
Names collect(Receiver<ExportEvent>& events, const std::string& name) {
  Names got;
  while (auto e = events.recv_timeout(std::chrono::seconds(10))) {
    if (const auto* l = std::get_if<ExportEvent::Loudness>(&e->payload)) {
      got.push_back(fmt::format("Loudness {} {} hops", l->path.string(), l->map->peak.size()));
      continue;
    }
    const auto& s = std::get<ExportEvent::Status>(e->payload);
    if (s.name != name) continue;
    got.push_back(describe(s.status));
    if (!s.status.is_running()) return got;
  }
  got.push_back("(time-out)");
  return got;
}

enum class Fault {
  None,
  QueuedBeforeCancel,    // the job's generation is older than the counter
  MeasureFails,          //
  InstallFails,          //
  CancelDuringInstall,   // the installer reports, sees the cancel and gives up
  ClipFails,             // the first clip
  CancelThenClipFails,   // a cancel while the first clip runs, which then fails
  TrackFails,            // the second audio track
  CancelThenTrackFails,  // a cancel while the first audio track runs, which then fails
  CancelInFirstTrack,    // a cancel while the first audio track runs
  CancelInLastTrack,     //
  TrackThrows,           // the first audio track
};

constexpr uint32_t kRate = 44100;
constexpr uint64_t kHalf = 441000;  // each of the two tracks: 10 s

// A map of 20 s at a constant momentary loudness of -20 LUFS and peaks of -40 dB.
core::LoudnessMap flat_map() {
  core::LoudnessMap m;
  m.hop = kRate / 10;
  const auto energy = static_cast<float>(std::pow(10.0, (-20.0 + 0.691) / 10.0));
  m.block_energy.assign(200, energy);
  m.peak.assign(200, 0.01f);
  return m;
}

// What the seams were called with, and the faults they play.
struct Seams {
  Fault fault = Fault::None;
  std::shared_ptr<std::atomic<size_t>> cancel;  // the worker's counter
  std::mutex mutex;
  Names calls;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  Names take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  void raise_cancel() const { cancel->fetch_add(1); }
};

std::string gains(const audio::ExportTrack& t) {
  std::string rg = "none";
  if (t.replay_gain) {
    rg = fmt::format("{:.2f}", t.replay_gain->track_gain_db);
    if (t.replay_gain->album) rg += fmt::format(" album {:.2f}", t.replay_gain->album->first);
  }
  return fmt::format("gain {:.2f} rg {}", t.gain_db, rg);
}

// The clip progress every fake clip run reports, and what the worker forwards of it: steps of at
// least 0.01 compared in 32-bit floats (0.02 - 0.01 passes there, 0.51 - 0.5 does not).
const float kClipProgress[] = {0.005f, 0.01f, 0.015f, 0.02f, 0.5f, 0.51f, 0.52f, 1.0f};
Names clip_events(size_t track) {
  Names out;
  for (const char* f : {"0", "0.01", "0.02", "0.5", "0.52", "1"})
    out.push_back(fmt::format("Exporting {}/2 {}", track, f));
  return out;
}

ExportWork test_work(std::shared_ptr<Seams> seams) {
  ExportWork w;
  w.measure = [seams](const fs::path& source,
                      const audio::Scan& scan) -> Result<core::LoudnessMap> {
    seams->record(fmt::format("measure {} at {}", source.string(), scan.info.sample_rate));
    if (seams->fault == Fault::MeasureFails)
      return Error("bad frame").context("decoding " + source.string());
    return flat_map();
  };
  w.export_track = [seams](const fs::path&, const audio::Scan&, const audio::ExportTrack& t,
                           const core::Profile& profile) -> Result<void> {
    seams->record(fmt::format("track {} {}-{} {} {} {}", t.n, t.start, t.end, t.out.string(),
                              profile.short_label(), gains(t)));
    const Fault f = seams->fault;
    if (t.n == 1 && (f == Fault::CancelInFirstTrack || f == Fault::CancelThenTrackFails))
      seams->raise_cancel();
    if (t.n == t.count && f == Fault::CancelInLastTrack) seams->raise_cancel();
    if (t.n == 1 && f == Fault::TrackThrows) throw std::runtime_error("boom");
    if ((t.n == 2 && f == Fault::TrackFails) || (t.n == 1 && f == Fault::CancelThenTrackFails))
      return Error("No space left on device").context("writing " + t.out.string());
    return ok();
  };
  w.install = [seams](const audio::ProgressFn& progress,
                      const audio::CancelFn& cancel) -> Result<fs::path> {
    seams->record("install");
    if (seams->fault == Fault::InstallFails)
      return Error("Could not download https://host/ffmpeg.tar.xz: timed out");
    if (seams->fault == Fault::CancelDuringInstall) {
      progress(0.25f);
      seams->raise_cancel();
      seams->record(cancel() ? "install sees the cancel" : "install misses the cancel");
      return Error("cancelled");
    }
    return fs::path("/tools/ffmpeg");
  };
  w.cut_clip = [seams](const fs::path& ffmpeg, const fs::path&, double offset, uint32_t rate,
                       const audio::ExportTrack& t, uint8_t crf, const audio::CancelFn& cancel,
                       const audio::ProgressFn& progress) -> Result<void> {
    seams->record(fmt::format("clip {} {}-{} {} offset {:.6f} rate {} crf {} {}", t.n, t.start,
                              t.end, ffmpeg.string(), offset, rate, crf, gains(t)));
    for (float f : kClipProgress) progress(f);
    if (t.n == 1 && seams->fault == Fault::CancelThenClipFails) {
      seams->raise_cancel();
      if (cancel()) return Error("cancelled");
    }
    if (t.n == 1 && seams->fault == Fault::ClipFails) return Error("ffmpeg failed (1): boom");
    return ok();
  };
  return w;
}

audio::SharedScan test_scan() {
  audio::Scan s;
  s.info.sample_rate = kRate;
  s.info.frames = 2 * kHalf;
  return std::make_shared<const audio::Scan>(std::move(s));
}

ExportJob test_job(std::string name, const fs::path& source, size_t tracks) {
  ExportJob job;
  job.name = std::move(name);
  job.source = source;
  job.folder = "/out/live";
  job.scan = test_scan();
  job.crf = 20;
  for (size_t i = 0; i < tracks; ++i) {
    audio::ExportTrack t;
    t.title = fmt::format("Song {}", i + 1);
    t.album = "live";
    t.n = i + 1;
    t.count = tracks;
    t.out = fmt::format("/out/live/0{} - Song {}.mp3", i + 1, i + 1);
    t.start = i * kHalf;
    t.end = (i + 1) * kHalf;
    job.tracks.push_back(std::move(t));
  }
  return job;
}

Names cat(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ExportWorkerTest, JobsRunThroughTheirStepsToOneFinalStatus) {
  const fs::path video = testing::fixture("aac_video.mp4");
  const double offset = audio::mp4::audio_start(video).value_or(0);
  ASSERT_GT(offset, 0);  // the AAC encoder's priming: the sound starts after time zero
  const std::string at = fmt::format("{:.6f}", offset);

  const auto mp3 = core::Profile::mp3_vbr(2);
  const auto original = core::Profile::original();
  const auto track14 = core::Normalize::track(-14);
  const std::string t1 = "track 1 0-441000 /out/live/01 - Song 1.mp3";
  const std::string t2 = "track 2 441000-882000 /out/live/02 - Song 2.mp3";
  const std::string c1 = "clip 1 0-441000 /tools/ffmpeg offset";
  const std::string c2 = "clip 2 441000-882000 /tools/ffmpeg offset";
  const std::string measure = "measure /music/live.mp3 at 44100";
  const std::string loud = "Loudness /music/live.mp3 200 hops";
  const std::string exported = "Exported 2 /out/live";

  // A video is "/music/live.mp3" marked as video, which has no audio offset, or the fixture MP4.
  enum class Kind { Audio, Video, VideoWithOffset };
  using enum Kind;
  struct Row {
    const char* name;
    core::Profile profile;
    core::Normalize normalize;
    bool known_map;
    Kind kind;
    Fault fault;
    Names events;
    Names calls;
  };
  const Row rows[] = {
      {"a byte copy without a map: no measurement, no ReplayGain, no gain",
       original,
       track14,
       false,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {t1 + " Original gain 0.00 rg none", t2 + " Original gain 0.00 rg none"}},
      {"a byte copy with a known map gets ReplayGain but no gain",
       original,
       track14,
       true,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {t1 + " Original gain 0.00 rg 2.00", t2 + " Original gain 0.00 rg 2.00"}},
      {"a re-encode normalised per track without a map measures first",
       mp3,
       track14,
       false,
       Audio,
       Fault::None,
       {"Measuring", loud, "Exporting 0/2 0", "Exporting 1/2 0", exported},
       {measure, t1 + " MP3 V2 gain 6.00 rg -4.00", t2 + " MP3 V2 gain 6.00 rg -4.00"}},
      {"a re-encode normalised per album with a known map",
       mp3,
       core::Normalize::album(-16),
       true,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {t1 + " MP3 V2 gain 4.00 rg -2.00 album -2.00",
        t2 + " MP3 V2 gain 4.00 rg -2.00 album -2.00"}},
      {"normalisation off never measures",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
      {"a failed measurement",
       mp3,
       track14,
       false,
       Audio,
       Fault::MeasureFails,
       {"Measuring", "Failed: measuring loudness: decoding /music/live.mp3: bad frame"},
       {measure}},
      {"a video without an audio offset, ffmpeg already installed",
       original,
       core::Normalize::off(),
       false,
       Video,
       Fault::None,
       cat({{"Installing 0"}, clip_events(0), clip_events(1), {exported}}),
       {"install", c1 + " 0.000000 rate 44100 crf 20 gain 0.00 rg none",
        c2 + " 0.000000 rate 44100 crf 20 gain 0.00 rg none"}},
      {"a video measures even as Original and cuts from its audio offset",
       original,
       track14,
       false,
       VideoWithOffset,
       Fault::None,
       cat({{"Measuring", "Loudness " + video.string() + " 200 hops", "Installing 0"},
            clip_events(0),
            clip_events(1),
            {exported}}),
       {"measure " + video.string() + " at 44100", "install",
        c1 + " " + at + " rate 44100 crf 20 gain 6.00 rg -4.00",
        c2 + " " + at + " rate 44100 crf 20 gain 6.00 rg -4.00"}},
      {"an install error",
       mp3,
       core::Normalize::off(),
       false,
       Video,
       Fault::InstallFails,
       {"Installing 0",
        "Failed: installing ffmpeg: Could not download https://host/ffmpeg.tar.xz: timed out"},
       {"install"}},
      {"an install cancelled while it downloads",
       mp3,
       core::Normalize::off(),
       false,
       Video,
       Fault::CancelDuringInstall,
       {"Installing 0", "Installing 0.25", "Cancelled"},
       {"install", "install sees the cancel"}},
      {"a clip error",
       mp3,
       core::Normalize::off(),
       false,
       Video,
       Fault::ClipFails,
       cat({{"Installing 0"}, clip_events(0), {"Failed: ffmpeg failed (1): boom"}}),
       {"install", c1 + " 0.000000 rate 44100 crf 20 gain 0.00 rg none"}},
      {"a clip error after a cancel",
       mp3,
       core::Normalize::off(),
       false,
       Video,
       Fault::CancelThenClipFails,
       cat({{"Installing 0"}, clip_events(0), {"Cancelled"}}),
       {"install", c1 + " 0.000000 rate 44100 crf 20 gain 0.00 rg none"}},
      {"a failed audio track keeps the tracks before it",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::TrackFails,
       {"Exporting 0/2 0", "Exporting 1/2 0",
        "Failed: writing /out/live/02 - Song 2.mp3: No space left on device"},
       {t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
      {"an audio error after a cancel is still a failure",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelThenTrackFails,
       {"Exporting 0/2 0", "Failed: writing /out/live/01 - Song 1.mp3: No space left on device"},
       {t1 + " MP3 V2 gain 0.00 rg none"}},
      {"a cancel during a track: that track ends, the next is not written",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelInFirstTrack,
       {"Exporting 0/2 0", "Cancelled"},
       {t1 + " MP3 V2 gain 0.00 rg none"}},
      {"a cancel during the last track: exported",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelInLastTrack,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
      {"a job queued before a cancel does no work",
       mp3,
       track14,
       false,
       Audio,
       Fault::QueuedBeforeCancel,
       {"Cancelled"},
       {}},
      {"work that throws ends the job Failed",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::TrackThrows,
       {"Exporting 0/2 0", "Failed: unexpected error: boom"},
       {t1 + " MP3 V2 gain 0.00 rg none"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto seams = std::make_shared<Seams>();
    seams->fault = row.fault;
    const ExportWorker worker = ExportWorker::spawn(test_work(seams));
    seams->cancel = worker.cancel;

    const fs::path source = row.kind == VideoWithOffset ? video : fs::path("/music/live.mp3");
    ExportJob job = test_job("live.mp3", source, 2);
    job.profile = row.profile;
    job.normalize = row.normalize;
    job.video = row.kind != Audio;
    if (row.known_map) job.loudness = std::make_shared<const core::LoudnessMap>(flat_map());
    if (row.fault == Fault::QueuedBeforeCancel) worker.cancel->fetch_add(1);
    ASSERT_TRUE(worker.jobs.send(std::move(job)));
    EXPECT_EQ(collect(*worker.events, "live.mp3"), row.events);
    EXPECT_EQ(seams->take(), row.calls);

    // The worker goes on with the next job, queued at the counter's current value.
    seams->fault = Fault::None;
    ExportJob next = test_job("next.mp3", "/music/next.mp3", 1);
    next.generation = worker.cancel->load();
    ASSERT_TRUE(worker.jobs.send(std::move(next)));
    EXPECT_EQ(collect(*worker.events, "next.mp3"),
              (Names{"Exporting 0/1 0", "Exported 1 /out/live"}));
    EXPECT_EQ(worker.events->try_recv().has_value(), false);  // nothing after a final status
  }
}

// --- settings and cancelling -----------------------------------------------------------------------

std::string settings_file(const fs::path& folder) {
  auto c = core::Cutlist::load(folder);
  if (!c) return c.error().message();
  if (!fs::exists(folder / core::Cutlist::kFileName)) return "no file";
  return fmt::format("{}, {}, crf {}", c->export_.profile.short_label(),
                     c->export_.normalize.label(), c->export_.video.crf);
}

TEST(ExportingTest, SettingsAreStoredAndSavedWhenTheyChangeAndTheNormalisationAlways) {
  const std::string defaults = "MP3 V2, Each track to -14 LUFS, crf 20";
  const Names saved{"cutlist", "dirty_since", "dirty_since"};
  struct Row {
    const char* name;
    std::function<void(const App&)> act;
    Names writes;
    std::string file;
  };
  const Row rows[] = {
      {"the same format",
       [](const App& a) { set_profile(a, core::Profile::mp3_vbr(2)); },
       {},
       "no file"},
      {"another quality of the same kind",
       [](const App& a) { set_profile(a, core::Profile::mp3_vbr(0)); }, saved,
       "MP3 V0, Each track to -14 LUFS, crf 20"},
      {"the same normalisation", [](const App& a) { set_normalize(a, Mode::Track, -14); }, saved,
       defaults},
      {"another target", [](const App& a) { set_normalize(a, Mode::Album, -16.5f); }, saved,
       "MP3 V2, Whole recording to -16.5 LUFS, crf 20"},
      {"the same video quality", [](const App& a) { set_video(a, 20); }, {}, "no file"},
      {"another video quality", [](const App& a) { set_video(a, 23); }, saved,
       "MP3 V2, Each track to -14 LUFS, crf 23"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir folder;
    testing::TestApp t;
    t.app.folder.set(folder.path());
    t.app.cutlist.update([](core::Cutlist& c) {
      c.export_.profile = core::Profile::mp3_vbr(2);
      c.export_.normalize = core::Normalize::track(-14);
      c.export_.video.crf = 20;
    });
    testing::WriteLog log(t.app);
    row.act(t.app);
    EXPECT_EQ(log.take(), row.writes);
    EXPECT_EQ(settings_file(folder.path()), row.file);
  }
}

TEST(ExportingTest, CancelRaisesTheGenerationAndMarksTheRunningEntriesInOneWrite) {
  testing::TestApp t;
  const std::map<std::string, ExportStatus> before = {
      {"a", {ExportStatus::Queued{}}},
      {"b", {ExportStatus::Measuring{}}},
      {"c", {ExportStatus::InstallingFfmpeg{0.5f}}},
      {"d", {ExportStatus::Exporting{1, 2, 0}}},
      {"e", {ExportStatus::Exported{"/m/e", 2}}},
      {"f", {ExportStatus::Failed{"full"}}},
      {"g", {ExportStatus::Cancelled{}}},
  };
  t.app.exports.set(before);
  testing::WriteLog log(t.app);
  cancel_all(t.app);
  EXPECT_EQ(t.exporter.worker.cancel->load(), 1u);
  EXPECT_EQ(log.take(), Names{"exports"});
  auto want = before;
  for (const char* k : {"a", "b", "c", "d"}) want[k] = {ExportStatus::Cancelled{}};
  EXPECT_EQ(t.app.exports.peek(), want);
}

// --- reveal ----------------------------------------------------------------------------------------

TEST(ExportingTest, RevealHandsTheFolderToXdgOpenAndLeavesNoChild) {
  testing::TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path fake = dir / "bin" / "xdg-open";
  testing::write_file(fake, "#!/bin/sh\nprintf '%s|' \"$@\" > \"${0%/*}/../opened\"\n");
  ::chmod(fake.c_str(), 0755);
  testing::Env env;
  env.set("PATH", (dir / "bin").c_str());

  const fs::path folder = dir / "my set";
  reveal(folder);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         (testing::read_file(dir / "opened").empty() || !testing::child_processes().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(testing::read_file(dir / "opened"), folder.string() + "|");  // its only argument
  EXPECT_TRUE(testing::child_processes().empty());

  // Without xdg-open nothing happens, and nothing is reported.
  env.set("PATH", (dir / "nowhere").c_str());
  reveal(folder);
  EXPECT_TRUE(testing::child_processes().empty());
}

}  // namespace
}  // namespace korvanta::exporting
