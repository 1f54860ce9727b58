/*
 * Tests exporting in layers: the statuses and the channel pair, what App::poll_exports does with
 * events, the worker thread on fake work, and the commands on the real export thread. A command
 * plans an ExportJob and sends it through the jobs channel; the worker calls the functions of its
 * ExportWork and answers with ExportEvents, which change the App's state once poll_exports is
 * called. Two numbers tie the sides together: a job carries the cancel counter's value from when
 * it was queued, so a later raise stops it, and a number of its own, which a status must share
 * with its entry to be stored. Tests that need no thread hold the far ends of the channels and
 * play the worker themselves.
 */
#include "app/jobs/exporting.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/downloads/tools.hpp"
#include "app/jobs/ab.hpp"
#include "app/state/folder_testing.hpp"
#include "app/state/testing.hpp"
#include "audio/cache.hpp"
#include "audio/mp4.hpp"
#include "audio/scan.hpp"
#include "audio/source.hpp"
#include "core/cutlist.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "tests/support/data_home.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scans.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::exporting {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Mode = core::Normalize::Mode;
using state::App;

// Turns a status into the short text that the expected lists below are written in, so Exporting{1,
// 3, 0} reads "Exporting 1/3 0". The job number is left out; PrintTo and collect add it where it
// matters.
std::string describe(const ExportStatus& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The branches have no else, so a status without a line of its own here would run off the
        // end of the lambda. A new alternative of the variant needs its text added.
        if constexpr (std::is_same_v<V, ExportStatus::Queued>) return "Queued";
        if constexpr (std::is_same_v<V, ExportStatus::Measuring>) return "Measuring";
        if constexpr (std::is_same_v<V, ExportStatus::InstallingFfmpeg>)
          return "Installing " + shortest_text(v.fraction);
        // The track counts from 0 here, unlike ExportTrack::n, which starts at 1: the first of two
        // tracks shows as "0/2".
        if constexpr (std::is_same_v<V, ExportStatus::Exporting>)
          return fmt::format("Exporting {}/{} {}", v.track, v.count, shortest_text(v.fraction));
        if constexpr (std::is_same_v<V, ExportStatus::Exported>)
          return fmt::format("Exported {} {}", v.count, v.folder.string());
        if constexpr (std::is_same_v<V, ExportStatus::Failed>) return "Failed: " + v.message;
        if constexpr (std::is_same_v<V, ExportStatus::Cancelled>) return "Cancelled";
      },
      s.value);
}

}  // namespace

// Failed checks show a status as text with the number of its job.
void PrintTo(const ExportStatus& s, std::ostream* os) { *os << describe(s) << " of job " << s.job; }

namespace {

TEST(ExportingTest, TheExportFolderIsBesideTheRecordingNamedAfterItsStem) {
  struct Case {
    fs::path recording;
    std::optional<fs::path> folder;
  };
  // Only the last extension is taken off, so archive.tar.gz gives archive.tar. A leading dot
  // starts a name and not an extension, which makes the folder of .hidden equal to the recording's
  // own path. In the last case the byte FF is not UTF-8 and comes out as U+FFFD, the bytes EF BF
  // BD; the literals are split after it because a following d would be read as another hex digit.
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
  // The index printed on a failure is the position in the variant, which tells the statuses of one
  // loop apart.
  for (const auto& s : running) EXPECT_TRUE(s.is_running()) << s.value.index();
  for (const auto& s : done) EXPECT_FALSE(s.is_running()) << s.value.index();
}

TEST(ExportingTest, AnUnconnectedWorkerHandsOverJobsAndEvents) {
  UnconnectedExportWorker far = ExportWorker::unconnected();
  // Copies are handles on the same channels and the same counter: the job sent through this copy
  // comes out of far.jobs, although far.worker was its source.
  const ExportWorker copy = far.worker;
  EXPECT_EQ(copy.cancel->load(), 0u);
  ExportJob sent;
  sent.name = "a.mp3";
  copy.jobs.send(std::move(sent));
  // Both ends are used on this one thread, so the job is already in the channel and try_recv needs
  // no waiting.
  auto job = far.jobs.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name, "a.mp3");
  // The other direction: what a test sends into far.events is what the App's side reads from the
  // worker's events.
  far.events.send({ExportEvent::Status{"a.mp3", {ExportStatus::Cancelled{}}}});
  auto event = far.worker.events->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<ExportEvent::Status>(event->payload).status,
            ExportStatus{ExportStatus::Cancelled{}});
}

// Counts this process's threads by the name Linux keeps for them in /proc. The kernel stores at
// most 15 characters of a thread name, and "korvanta-export" has exactly 15; a longer name would
// be cut and would not compare equal here.
size_t threads_named(const std::string& name) {
  size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this read. The open or the read then fails, `seen`
    // stays empty and the thread is not counted.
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
  // The count is looked at before the clock, so a number that is already right returns at once and
  // one that becomes right during the last sleep still passes.
  while (threads_named("korvanta-export") != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ExportingTest, TheExportThreadRunsUntilItsJobChannelCloses) {
  // Threads are counted against this starting number instead of zero, as the process may have
  // export threads that this test did not start.
  const size_t before = threads_named("korvanta-export");
  {
    const ExportWorker worker = ExportWorker::spawn();
    // Both handles hold the sending end of the job channel. The thread waits on that channel and
    // ends when the last of them goes at the closing brace.
    const ExportWorker copy = worker;
    EXPECT_EQ(copy.cancel->load(), 0u);
    // Starting is awaited because the new thread may take its name a moment after spawn has
    // returned. The check at the end waits for the same reason: nothing here joins the thread.
    ASSERT_TRUE(export_threads_become(before + 1));
  }
  EXPECT_TRUE(export_threads_become(before));
}

// --- the export poll ---------------------------------------------------------------------------

using S = ExportStatus;

// A status changes the entry of its own job (number 1 here) and no other.
TEST(ExportingTest, PollStoresAStatusInItsJobsEntryOnlyAndNoRunningOneOverCancelled) {
  // One entry for a.mp3, one event about it, and the entry afterwards; an empty `before` or
  // `after` means that the map holds no entry for the name.
  struct Case {
    const char* name;
    std::optional<ExportStatus> before;
    ExportStatus event;
    std::optional<ExportStatus> after;
  };
  // The cases come down to three conditions for storing a status: the name has an entry, the entry
  // carries the event's job number, and the entry is not Cancelled while the event is a running
  // status. So over Cancelled of job 1, Exporting of job 1 is dropped and Failed of job 1 is
  // stored, while with an entry of job 2 even a final status of job 1 changes nothing.
  const Case cases[] = {
      {"running replaces running",
       S{S::Queued{}, 1},
       {S::Exporting{1, 3, 0}, 1},
       S{S::Exporting{1, 3, 0}, 1}},
      {"cancelled stays against exporting",
       S{S::Cancelled{}, 1},
       {S::Exporting{1, 3, 0}, 1},
       S{S::Cancelled{}, 1}},
      {"cancelled stays against queued",
       S{S::Cancelled{}, 1},
       {S::Queued{}, 1},
       S{S::Cancelled{}, 1}},
      {"cancelled stays against installing",
       S{S::Cancelled{}, 1},
       {S::InstallingFfmpeg{0.5f}, 1},
       S{S::Cancelled{}, 1}},
      {"failed replaces cancelled",
       S{S::Cancelled{}, 1},
       {S::Failed{"disk full"}, 1},
       S{S::Failed{"disk full"}, 1}},
      {"exported replaces cancelled",
       S{S::Cancelled{}, 1},
       {S::Exported{"/elsewhere/a", 2}, 1},
       S{S::Exported{"/elsewhere/a", 2}, 1}},
      // Job 2 was queued after job 1: job 1's reports are late.
      {"an earlier job's cancelled leaves the next one queued",
       S{S::Queued{}, 2},
       {S::Cancelled{}, 1},
       S{S::Queued{}, 2}},
      {"an earlier job's progress leaves the next one's alone",
       S{S::Exporting{0, 3, 0}, 2},
       {S::Exporting{1, 2, 0}, 1},
       S{S::Exporting{0, 3, 0}, 2}},
      {"an earlier job's export leaves the next one queued",
       S{S::Queued{}, 2},
       {S::Exported{"/elsewhere/a", 2}, 1},
       S{S::Queued{}, 2}},
      {"an earlier job's failure leaves one that could not be planned",
       S{S::Failed{"every track is left out"}, 2},
       {S::Failed{"disk full"}, 1},
       S{S::Failed{"every track is left out"}, 2}},
      {"a later job's progress leaves an earlier cancelled one",
       S{S::Cancelled{}, 1},
       {S::Exporting{0, 2, 0}, 2},
       S{S::Cancelled{}, 1}},
      {"a recording without an entry gets none",
       std::nullopt,
       {S::Exporting{0, 2, 0}, 1},
       std::nullopt},
      {"nor by an export", std::nullopt, {S::Exported{"/elsewhere/a", 2}, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh App for each case, so that neither an entry nor an unread event is left from the
    // case before.
    testing::TestApp t;
    if (c.before) t.app.exports.update([&](auto& m) { m["a.mp3"] = *c.before; });
    // The test holds the worker's end of the channel, so the event is there before the poll and no
    // thread is involved.
    t.exporter.events.send({ExportEvent::Status{"a.mp3", c.event}});
    t.app.poll_exports();
    const auto& all = t.app.exports.peek();
    const auto it = all.find("a.mp3");
    EXPECT_EQ(it == all.end() ? std::nullopt : std::optional(it->second), c.after);
    // Even the Exported cases leave the cut list at its defaults: a status from a folder that is
    // not the open one makes no edit.
    EXPECT_EQ(t.app.cutlist.peek(), core::Cutlist::default_());
  }
}

TEST(ExportingTest, PollDrainsEveryEventInOrderAndStoresLoudness) {
  testing::TestApp t;
  t.app.exports.set({{"a.mp3", {S::Queued{}}}, {"b.mp3", {S::Queued{}}}});  // both of job 0
  // The map is empty because its content plays no part: the check further down compares the
  // pointers, so the App has to keep this very object.
  const auto map = std::make_shared<const core::LoudnessMap>();
  // Two statuses about a.mp3 with other events between them. Were the order lost, or a name's
  // first status kept, a.mp3 would end as Queued and not as Exporting.
  t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Queued{}}}});
  t.exporter.events.send({ExportEvent::Loudness{"/m/a.mp3", map}});
  t.exporter.events.send({ExportEvent::Status{"b.mp3", {S::Measuring{}}}});
  t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Exporting{0, 2, 0}}}});
  t.app.poll_exports();
  EXPECT_EQ(t.app.exports.peek(),
            (std::map<std::string, ExportStatus>{{"a.mp3", {S::Exporting{0, 2, 0}}},
                                                 {"b.mp3", {S::Measuring{}}}}));
  EXPECT_EQ(t.app.loudness.peek().at("/m/a.mp3"), map);
  // One poll has to empty the channel. A poll that took a single event would leave three here and
  // show a progress that is several calls behind.
  EXPECT_FALSE(t.app.exporter.peek().events->try_recv());
}

// An Exported status does more than fill the entry: when its folder is the one the open folder's
// recording exports to, the recording's review status becomes Exported as well, and the cut list
// is saved.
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
    t.app.exports.set({{"a.mp3", {S::Exporting{2, 3, 0}}}});  // of job 0
    // For a.mp3 in `dir` the export folder is dir/a. The other path belongs to a recording of the
    // same name elsewhere, as happens when the user opens another folder while a job runs.
    const fs::path folder = c.other_folder ? "/elsewhere/a" : dir / "a";
    t.exporter.events.send({ExportEvent::Status{"a.mp3", {S::Exported{folder, 3}}}});
    // The log starts after the set-up, so it lists just the writes of the poll.
    testing::WriteLog log(t.app);
    t.app.poll_exports();
    const auto& edits = t.app.cutlist.peek().recordings;
    // Checked before at(), and in both directions: a finished export must not create an edit for a
    // recording that had none.
    EXPECT_EQ(edits.count("a.mp3") != 0, c.after.has_value());
    if (c.after) {
      EXPECT_EQ(edits.at("a.mp3").status, *c.after);
    }
    // Saved in every case.
    EXPECT_FALSE(t.app.dirty_since.peek());
    // Loading the file again and comparing it with the state in memory proves that the mark
    // reached the disk, which dirty_since being empty would not show by itself.
    EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    EXPECT_EQ(t.app.exports.peek().at("a.mp3"), (S{S::Exported{folder, 3}}));
    const bool marked = c.after != c.entry;
    // The expected order of writes: the mark first, then dirty_since twice, ending empty, then the
    // new status. Only the first case changes the cut list, so only there is "cutlist" put in
    // front.
    std::vector<std::string> writes = {"dirty_since", "dirty_since", "exports"};
    if (marked) writes.insert(writes.begin(), "cutlist");
    EXPECT_EQ(log.take(), writes);
  }
}

// A job that found its recording changed since the analysis it was made with hands the file back:
// while that is still its analysis, it is forgotten with the loudness map and the file is analysed
// first; the current recording leaves the player (it has the frames of the old file). An analysis
// made since, or a file of another folder, is not analysed again for it.
TEST(ExportingTest, PollHandsAChangedRecordingBackToBeAnalysedAgain) {
  // The flags change one thing at a time around a recording that is selected, analysed and listed;
  // the expected results below are computed from them and not written per case.
  struct Case {
    const char* name;
    bool current;
    bool analysed_since;  // the path holds another analysis by then
    bool listed;
  };
  const Case cases[] = {
      {"the current recording", true, false, true},
      {"another recording of the list", false, false, true},
      {"one analysed again since", true, true, true},
      {"a recording of another folder", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp t;
    const fs::path a = "/m/a.wav";
    // select_ready puts the App in the state of a listed, selected and analysed recording. The
    // returned pointer is the analysis that the job is taken to have been made with.
    const audio::SharedScan stale = testing::select_ready(t.app, a, 44100, 441000);
    if (!c.listed) t.app.recordings.set({"/n/b.wav"});
    if (!c.current) t.app.selected.set(std::nullopt);
    // A copy with the same content as `stale` in another object. That the case "one analysed again
    // since" keeps it shows that the poll compares which analysis it is and not what it says.
    const auto fresh = std::make_shared<const audio::Scan>(*stale);
    const auto map = std::make_shared<const core::LoudnessMap>();
    t.app.loudness.set({{a, map}});
    if (c.analysed_since)
      t.app.scans.set({{a, state::ScanState{{state::ScanState::Ready{fresh}}}}});
    // A/B is put in a state other than Off so that its end can be seen. The commands the set-up
    // sent to the player are then taken out, so that what is found later comes from the poll.
    t.app.ab.set({ab::AbState::Preparing{core::Profile::flac(), 0, 10}});
    (void)t.player_commands();

    t.exporter.events.send({ExportEvent::Changed{a, stale}});
    t.app.poll_exports();
    // The three conditions nest: forgetting needs the stale analysis to be in place, queueing
    // needs the recording to be listed as well, and unloading the player needs it to be the
    // current one. The last case is thus forgotten but not queued.
    const bool again = !c.analysed_since;
    EXPECT_EQ(t.app.scans.peek().contains(a), !again);
    EXPECT_EQ(t.app.loudness.peek().contains(a), !again);
    EXPECT_EQ(t.scanner.queues.scans(),
              again && c.listed ? std::vector<fs::path>{a} : std::vector<fs::path>{});
    // Stopping A/B and sending something to the player go together; one without the other would
    // leave the player on frames of the old file.
    const bool unloaded = again && c.current;
    EXPECT_EQ(t.player_commands().empty(), !unloaded);
    EXPECT_EQ(t.app.ab.peek().value.index() == 0, unloaded);  // A/B Off
  }
}

// A status changes only the entry of the job that sent it. An audio job checks its cancel between
// tracks, so a long last track still ends Exported after the cancel; by then its recording may be
// gone and another renamed to its name, whose edit and status that report must not touch.
TEST(ExportingTest, ALateStatusOfAJobWhoseRecordingIsGoneTouchesNoOther) {
  testing::FolderApp t({"a.wav", "b.wav"});
  t.ready("a.wav", 88'200);
  t.ready("b.wav", 88'200);
  // The trash is replaced by a plain removal, so the deletion really frees the name a.wav for the
  // rename below without using the desktop's trash.
  t.trash = [](const fs::path& p) -> Result<void> {
    fs::remove(p);
    return ok();
  };
  export_current(t.app);  // a.wav
  // The job is taken out and kept unanswered, which makes this test the slow worker: its number is
  // used for reports sent after everything else has happened.
  auto job = t.exporter.jobs.try_recv();
  ASSERT_TRUE(job);
  // From here each step takes away something a late report could be matched by: the job is
  // cancelled, its recording is deleted with its entry, and then b.wav takes over the name.
  cancel_all(t.app);
  t.app.delete_recording(t.at("a.wav"));
  ASSERT_EQ(t.app.current(), t.at("b.wav"));
  t.app.cutlist.update([](core::Cutlist& c) { c.recordings["b.wav"].status = core::Status::Done; });
  // Only the stem is given and the extension stays, so b.wav becomes a.wav and its edit, marked
  // Done, moves to the key "a.wav".
  EXPECT_TRUE(t.app.rename_recording("a"));
  const core::Cutlist before = t.app.cutlist.peek();

  // Both reports fit the renamed recording by name, and the Exported one by folder too, as a.wav
  // exports into "a". What keeps them off is that no entry with this job's number exists any more.
  t.exporter.events.send({ExportEvent::Status{"a.wav", {S::Exporting{1, 2, 0}, job->number}}});
  t.exporter.events.send({ExportEvent::Status{"a.wav", {S::Exported{t.at("a"), 2}, job->number}}});
  t.app.poll_exports();
  EXPECT_EQ(t.app.cutlist.peek(), before);
  // Said apart from the comparison above because this is the loss that would hurt: the other
  // recording shown as Exported without having been exported.
  EXPECT_EQ(t.app.cutlist.peek().recordings.at("a.wav").status, core::Status::Done);
  EXPECT_EQ(core::Cutlist::load(t.music).value(), before);
  EXPECT_FALSE(t.app.exports.peek().contains("a.wav"));
}

// --- the worker's sequences, on work of the test's own -------------------------------------------

// The events about `name` as texts, until its final status; each event is awaited at most 10 s.
// A status that does not carry the number `job` says which one it carries.
Names collect(Receiver<ExportEvent>& events, const std::string& name, uint64_t job) {
  Names got;
  // The 10 s run anew for each event, so a slow job is fine as long as it keeps reporting. A job
  // that goes quiet ends the loop instead of hanging the test.
  while (auto e = events.recv_timeout(std::chrono::seconds(10))) {
    // Loudness and Changed carry a path and not the recording's name, so they are listed whatever
    // `name` is. Tests therefore run one job at a time.
    if (const auto* l = std::get_if<ExportEvent::Loudness>(&e->payload)) {
      got.push_back(fmt::format("Loudness {} {} hops", l->path.string(), l->map->peak.size()));
      continue;
    }
    if (const auto* c = std::get_if<ExportEvent::Changed>(&e->payload)) {
      got.push_back("Changed " + c->path.string());
      continue;
    }
    const auto& s = std::get<ExportEvent::Status>(e->payload);
    // Statuses of other recordings are skipped without ending the wait.
    if (s.name != name) continue;
    got.push_back(describe(s.status));
    if (s.status.job != job) got.back() += fmt::format(" (job {})", s.status.job);
    // Returning at the first final status leaves later events in the channel, which lets a caller
    // check that nothing follows it.
    if (!s.status.is_running()) return got;
  }
  // The marker makes the list differ from the expected one, and the texts before it show how far
  // the job came.
  got.push_back("(time-out)");
  return got;
}

// Where the work of a job goes wrong, one place per row. The functions of test_work look for their
// own faults; QueuedBeforeCancel is played by the test loop, which raises the counter before it
// sends the job.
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
  OpenFails,             // the audio export cannot be opened
};

// The track bounds in the expected texts follow from these two: 441000 / 44100 = 10 s, so the
// tracks are 0-441000 and 441000-882000.
constexpr uint32_t kRate = 44100;
constexpr uint64_t kHalf = 441000;  // each of the two tracks: 10 s

// A map of 20 s at a constant momentary loudness of -20 LUFS and peaks of -40 dB.
core::LoudnessMap flat_map() {
  core::LoudnessMap m;
  // A hop is 4410 frames or 0.1 s, and 200 of them cover the 882000 frames of test_scan. This is
  // the "200 hops" in the expected Loudness texts.
  m.hop = kRate / 10;
  // The loudness formula of BS.1770, L = -0.691 + 10 log10(E), solved for E: with L = -20 it gives
  // 10^(-1.9309), about 0.0117. As the map is flat, a track and the whole recording both measure
  // -20 LUFS.
  const auto energy = static_cast<float>(std::pow(10.0, (-20.0 + 0.691) / 10.0));
  m.block_energy.assign(200, energy);
  // 0.01 is -40 dB below full scale. The largest gain used in the rows, 6 dB, brings it to -34 dB,
  // so no peak comes near full scale.
  m.peak.assign(200, 0.01f);
  return m;
}

// What the seams were called with, and the faults they play.
struct Seams {
  Fault fault = Fault::None;
  // Filled in after the worker has been spawned, since the counter is the worker's. No seam may
  // raise a cancel before that, so it has to be set before the first job is sent.
  std::shared_ptr<std::atomic<size_t>> cancel;  // the worker's counter
  std::mutex mutex;
  Names calls;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Hands out the list and leaves an empty one, so the calls of the next job are counted from
  // nothing.
  Names take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  // Does to the counter what cancel_all does: one step up, which makes the generation of the
  // running job an old one.
  void raise_cancel() const { cancel->fetch_add(1); }
};

// The gain put into the samples and the ReplayGain tag, as "gain 6.00 rg -4.00" or "gain 4.00 rg
// -2.00 album -2.00". Two decimals hide the rounding noise of the float arithmetic.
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
// The "0" is the status sent before the clip starts. Of the reports, 0.005 is too small a step
// from 0, 0.01 passes, 0.015 is too near to 0.01, 0.02 and 0.5 pass, 0.51 is dropped, and 0.52 and
// 1 pass. `track` counts from 0, as in the statuses.
Names clip_events(size_t track) {
  Names out;
  for (const char* f : {"0", "0.01", "0.02", "0.5", "0.52", "1"})
    out.push_back(fmt::format("Exporting {}/2 {}", track, f));
  return out;
}

// Builds work that touches no file: its functions note how they were called, play the row's fault
// and otherwise succeed with fixed results. Each holds the Seams by shared pointer, as the export
// thread may outlive the scope that created them.
ExportWork test_work(const std::shared_ptr<Seams>& seams) {
  ExportWork w;
  w.measure = [seams](const fs::path& source,
                      const audio::Scan& scan) -> Result<core::LoudnessMap> {
    // Noted before the fault is played, here and in the other functions, so that a failing call is
    // part of the list too.
    seams->record(fmt::format("measure {} at {}", source.string(), scan.info.sample_rate));
    if (seams->fault == Fault::MeasureFails)
      return Error("bad frame").context("decoding " + source.string());
    return flat_map();
  };
  // Opening and writing are separate steps: this runs once per job and returns the function that
  // is then called for each track. "export" and "track" are noted apart to show that a job with
  // two tracks opens its source once.
  w.open_export = [seams](const fs::path& source, const audio::Scan& scan,
                          const core::Profile& profile) -> Result<ExportWork::TrackWriter> {
    seams->record(fmt::format("export {} at {} {}", source.string(), scan.info.sample_rate,
                              profile.short_label()));
    if (seams->fault == Fault::OpenFails)
      return Error("No such file or directory").context("opening " + source.string());
    return ExportWork::TrackWriter([seams, profile](const audio::ExportTrack& t) -> Result<void> {
      seams->record(fmt::format("track {} {}-{} {} {} {}", t.n, t.start, t.end, t.out.string(),
                                profile.short_label(), gains(t)));
      const Fault f = seams->fault;
      // The cancel is raised inside the track, when the worker has already decided to write it.
      // With CancelInFirstTrack the track then succeeds; with CancelThenTrackFails the lines below
      // make it fail as well.
      if (t.n == 1 && (f == Fault::CancelInFirstTrack || f == Fault::CancelThenTrackFails))
        seams->raise_cancel();
      if (t.n == t.count && f == Fault::CancelInLastTrack) seams->raise_cancel();
      // An exception and not a returned Error, to show that the worker turns it into a Failed
      // status and that its thread survives to take the next job.
      if (t.n == 1 && f == Fault::TrackThrows) throw std::runtime_error("boom");
      if ((t.n == 2 && f == Fault::TrackFails) || (t.n == 1 && f == Fault::CancelThenTrackFails))
        return Error("No space left on device").context("writing " + t.out.string());
      return ok();
    });
  };
  w.install = [seams](const audio::ProgressFn& progress,
                      const audio::CancelFn& cancel) -> Result<fs::path> {
    seams->record("install");
    if (seams->fault == Fault::InstallFails)
      return Error("Could not download https://host/ffmpeg.tar.xz: timed out");
    if (seams->fault == Fault::CancelDuringInstall) {
      // Progress is reported before the cancel, so the row shows that install progress is
      // forwarded. The call noted after it shows whether the function the worker passed in sees
      // the raised counter.
      progress(0.25f);
      seams->raise_cancel();
      seams->record(cancel() ? "install sees the cancel" : "install misses the cancel");
      return Error("cancelled");
    }
    // This path appears in the expected clip calls, which proves that the cutter is given what the
    // installer returned.
    return fs::path("/tools/ffmpeg");
  };
  w.cut_clip = [seams](const fs::path& ffmpeg, const fs::path&, double offset, uint32_t rate,
                       const audio::ExportTrack& t, uint8_t crf, const audio::CancelFn& cancel,
                       const audio::ProgressFn& progress) -> Result<void> {
    seams->record(fmt::format("clip {} {}-{} {} offset {:.6f} rate {} crf {} {}", t.n, t.start,
                              t.end, ffmpeg.string(), offset, rate, crf, gains(t)));
    // The whole progress is played before a fault, so a clip that fails still produces the full
    // clip_events list in front of the final status.
    for (float f : kClipProgress) progress(f);
    if (t.n == 1 && seams->fault == Fault::CancelThenClipFails) {
      seams->raise_cancel();
      // If the cancel function did not see the raise, the clip would go on to succeed and the row
      // would fail on its events.
      if (cancel()) return Error("cancelled");
    }
    if (t.n == 1 && seams->fault == Fault::ClipFails) return Error("ffmpeg failed (1): boom");
    return ok();
  };
  return w;
}

// An analysis with nothing but a sample rate and a length of 882000 frames. The test of replaced
// sources adds the identity of a real file itself.
audio::SharedScan test_scan() {
  audio::Scan s;
  s.info.sample_rate = kRate;
  s.info.frames = 2 * kHalf;
  return std::make_shared<const audio::Scan>(std::move(s));
}

// Lays the tracks end to end: with two of them, track 1 is 0-441000 and track 2 is 441000-882000,
// written to "01 - Song 1.mp3" and "02 - Song 2.mp3". More than two would pass the end of
// test_scan. Generation and number are left to the caller, and so is the profile, which is
// Original unless it is set.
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

// Joins lists, so that the long progress of a clip can stand between the single statuses around
// it.
Names cat(std::initializer_list<Names> parts) {
  Names out;
  for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sends one job per row through a worker on fake work and compares both what the worker reported
// and what it called, in order. The two lists together show the steps that were taken and the ones
// that were left out.
TEST(ExportWorkerTest, JobsRunThroughTheirStepsToOneFinalStatus) {
  const fs::path video = testing::fixture("aac_video.mp4");
  // A file without an audio start gives 0 and stops at the next check, since the offset row would
  // then prove nothing.
  const double offset = audio::mp4::audio_start(video).value_or(0);
  ASSERT_GT(offset, 0);  // the AAC encoder's priming: the sound starts after time zero
  // Written with the same six decimals as in the fake cutter, so the two texts compare equal
  // although the offset is a double.
  const std::string at = fmt::format("{:.6f}", offset);

  const auto mp3 = core::Profile::mp3_vbr(2);
  const auto original = core::Profile::original();
  const auto track14 = core::Normalize::track(-14);
  // Beginnings of the expected calls; a row adds the format, the gain and the tag, which are what
  // differs between rows.
  const std::string t1 = "track 1 0-441000 /out/live/01 - Song 1.mp3";
  const std::string t2 = "track 2 441000-882000 /out/live/02 - Song 2.mp3";
  const std::string c1 = "clip 1 0-441000 /tools/ffmpeg offset";
  const std::string c2 = "clip 2 441000-882000 /tools/ffmpeg offset";
  const std::string measure = "measure /music/live.mp3 at 44100";
  // The audio export is opened once per job, at its first track.
  const std::string open_copy = "export /music/live.mp3 at 44100 Original";
  const std::string open_mp3 = "export /music/live.mp3 at 44100 MP3 V2";
  const std::string loud = "Loudness /music/live.mp3 200 hops";
  const std::string exported = "Exported 2 /out/live";

  // A video is "/music/live.mp3" marked as video, which has no audio offset, or the fixture MP4.
  enum class Kind { Audio, Video, VideoWithOffset };
  using enum Kind;
  // A row gives the settings of one job and what they lead to. Loudness is measured when
  // normalisation is on, no map is known and samples will be encoded: a byte copy goes without, a
  // video is measured even as Original because its clips get the gain.
  struct Row {
    const char* name;
    core::Profile profile;
    core::Normalize normalize;
    bool known_map;
    Kind kind;
    // A raised cancel ends an audio job at the check before the next track: during track 1 of 2 it
    // gives Cancelled, during track 2 there is no further check and the job ends Exported. After a
    // cancel, a failing clip counts as Cancelled, as stopping it is how the cutter obeys, while a
    // failing audio track is still reported as Failed.
    Fault fault;
    Names events;
    Names calls;
  };
  // The numbers follow from the flat -20 LUFS. To reach -14 the gain is 6.00, and ReplayGain,
  // which refers to -18, is then -18 - (-14) = -4.00. An album target of -16 gives 4.00 and -2.00.
  // A byte copy keeps its level, so its tag is -18 - (-20) = 2.00 with no gain.
  const Row rows[] = {
      {"a byte copy without a map: no measurement, no ReplayGain, no gain",
       original,
       track14,
       false,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {open_copy, t1 + " Original gain 0.00 rg none", t2 + " Original gain 0.00 rg none"}},
      {"a byte copy with a known map gets ReplayGain but no gain",
       original,
       track14,
       true,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {open_copy, t1 + " Original gain 0.00 rg 2.00", t2 + " Original gain 0.00 rg 2.00"}},
      {"a re-encode normalised per track without a map measures first",
       mp3,
       track14,
       false,
       Audio,
       Fault::None,
       {"Measuring", loud, "Exporting 0/2 0", "Exporting 1/2 0", exported},
       {measure, open_mp3, t1 + " MP3 V2 gain 6.00 rg -4.00", t2 + " MP3 V2 gain 6.00 rg -4.00"}},
      {"a re-encode normalised per album with a known map",
       mp3,
       core::Normalize::album(-16),
       true,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {open_mp3, t1 + " MP3 V2 gain 4.00 rg -2.00 album -2.00",
        t2 + " MP3 V2 gain 4.00 rg -2.00 album -2.00"}},
      {"normalisation off never measures",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::None,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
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
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
      {"an audio error after a cancel is still a failure",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelThenTrackFails,
       {"Exporting 0/2 0", "Failed: writing /out/live/01 - Song 1.mp3: No space left on device"},
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none"}},
      {"a cancel during a track: that track ends, the next is not written",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelInFirstTrack,
       {"Exporting 0/2 0", "Cancelled"},
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none"}},
      {"a cancel during the last track: exported",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::CancelInLastTrack,
       {"Exporting 0/2 0", "Exporting 1/2 0", exported},
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none", t2 + " MP3 V2 gain 0.00 rg none"}},
      {"an audio export that cannot be opened fails at its first track",
       mp3,
       core::Normalize::off(),
       false,
       Audio,
       Fault::OpenFails,
       {"Exporting 0/2 0", "Failed: opening /music/live.mp3: No such file or directory"},
       {open_mp3}},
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
       {open_mp3, t1 + " MP3 V2 gain 0.00 rg none"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto seams = std::make_shared<Seams>();
    seams->fault = row.fault;
    // The thread starts here but only waits for a job, so the counter can still be handed to the
    // seams in the next line.
    const ExportWorker worker = ExportWorker::spawn(test_work(seams));
    seams->cancel = worker.cancel;
    // Earlier cancels and jobs, so that a cancel that goes unseen and a status without its
    // job's number show.
    const size_t generation = 5;
    worker.cancel->store(generation);

    // The MP3 path names no real file; the fake functions just write it into their texts. The
    // fixture is needed in the one kind of row where the worker reads the audio offset from the
    // file.
    const fs::path source = row.kind == VideoWithOffset ? video : fs::path("/music/live.mp3");
    ExportJob job = test_job("live.mp3", source, 2);
    job.profile = row.profile;
    job.normalize = row.normalize;
    job.video = row.kind != Audio;
    // With a map in the job there is nothing to measure, so "Measuring", the Loudness event and
    // the measure call are all absent from those rows.
    if (row.known_map) job.loudness = std::make_shared<const core::LoudnessMap>(flat_map());
    job.generation = generation;
    job.number = 7;
    // The counter is now 6 and the job still carries 5, so it is already cancelled when the worker
    // takes it.
    if (row.fault == Fault::QueuedBeforeCancel) worker.cancel->fetch_add(1);
    ASSERT_TRUE(worker.jobs.send(std::move(job)));
    // Waiting for the final status comes first: by then the worker has made its last call for this
    // job, and the call list can be read as complete.
    EXPECT_EQ(collect(*worker.events, "live.mp3", 7), row.events);
    EXPECT_EQ(seams->take(), row.calls);

    // The worker goes on with the next job, queued at the counter's current value.
    seams->fault = Fault::None;
    ExportJob next = test_job("next.mp3", "/music/next.mp3", 1);
    // Current means 5, or 6 in the rows where a cancel was raised. With the old value the job
    // would be cancelled unseen in those rows.
    next.generation = worker.cancel->load();
    next.number = 8;
    ASSERT_TRUE(worker.jobs.send(std::move(next)));
    // A single track, so "0/1". The profile is the default Original and there is no map, hence no
    // measuring and no gain. A worker that kept the writer of the first job would show no "export"
    // call for next.mp3.
    EXPECT_EQ(collect(*worker.events, "next.mp3", 8),
              (Names{"Exporting 0/1 0", "Exported 1 /out/live"}));
    // with an export of its own
    EXPECT_EQ(seams->take(), (Names{"export /music/next.mp3 at 44100 Original",
                                    t1 + " Original gain 0.00 rg none"}));
    EXPECT_EQ(worker.events->try_recv().has_value(), false);  // nothing after a final status
  }
}

// A source that is no longer the file its analysis describes is not measured through that
// analysis (which would cache a map made of the wrong frames under the new file's key), nor cut:
// the job hands it back and fails, whether it was replaced before the job or while it measured.
TEST(ExportWorkerTest, ASourceReplacedSinceItsAnalysisIsNeitherMeasuredNorWritten) {
  // The two moments need two checks in the worker: one before anything is done, one after
  // measuring and before the audio export is opened.
  for (const bool while_measuring : {false, true}) {
    SCOPED_TRACE(while_measuring ? "replaced while measuring" : "replaced before the job");
    const testing::TempDir dir;
    const fs::path source = dir / "live.wav";
    testing::write_file(source, "the recording as analysed");
    // The new file is written under another name and moved over the source, so the path leads to a
    // different file, as when a user replaces a recording. Writing into the old one would change
    // its content but keep the file itself.
    const auto replace = [&] {
      testing::write_file(dir / "new.wav", "another recording, moved to its name");
      fs::rename(dir / "new.wav", source);
    };
    auto seams = std::make_shared<Seams>();
    ExportWork work = test_work(seams);
    if (while_measuring) {
      // The capture copies the old function before the new one is assigned, so the wrapper calls
      // the fake and not itself. The file changes first and is then measured, as if it had been
      // replaced just after the worker's first check.
      work.measure = [replace, measure = work.measure](const fs::path& p, const audio::Scan& s) {
        replace();
        return measure(p, s);
      };
    }
    const ExportWorker worker = ExportWorker::spawn(std::move(work));
    seams->cancel = worker.cancel;
    audio::Scan scan = *test_scan();
    // The identity has to be read while the analysed file is in place. Taken after the replacement
    // it would match the new file, and the job would find nothing changed.
    scan.file = core::identity_followed(source).value();
    if (!while_measuring) replace();

    ExportJob job = test_job("live.wav", source, 2);
    job.scan = std::make_shared<const audio::Scan>(std::move(scan));
    // A re-encode that is normalised, without a known map, is the kind of job that measures.
    // Otherwise the empty call list of the first case would prove nothing.
    job.profile = core::Profile::mp3_vbr(2);
    job.normalize = core::Normalize::track(-14);
    job.number = 1;
    ASSERT_TRUE(worker.jobs.send(std::move(job)));
    const std::string changed = "Changed " + source.string();
    const std::string failed =
        "Failed: live.wav changed since it was analysed; it is being analysed again";
    if (while_measuring) {
      // The map is reported before the change is found. Changed comes after it in the same
      // channel, so an App that reads in order first stores the map and then forgets it with the
      // analysis.
      EXPECT_EQ(collect(*worker.events, "live.wav", 1),
                (Names{"Measuring", "Loudness " + source.string() + " 200 hops", changed, failed}));
      EXPECT_EQ(seams->take(), Names{"measure " + source.string() + " at 44100"});
    } else {
      // The second check of the pair is the stronger one: no function of the work was called, so
      // neither a measurement nor an output file can have come from the old analysis.
      EXPECT_EQ(collect(*worker.events, "live.wav", 1), (Names{changed, failed}));
      EXPECT_EQ(seams->take(), Names{});
    }
  }
}

// --- the commands, with the real export thread ------------------------------------------------

// The analyses of the recordings the command tests copy from the fixtures, made once.
struct Sources {
  // From the name a recording gets in the test folder to the fixture that it is a copy of. The
  // upper-case extension of Live.MP3 is on purpose: the exported files have to end in ".mp3".
  std::map<std::string, std::string> fixtures = {
      {"a.wav", "music_44k_stereo.wav"},
      {"Live.MP3", "cbr_44k_stereo.mp3"},
      {"b.m4a", "aac.m4a"},
      {"adpcm.wav", "adpcm_ima.wav"},
      {"v.mp4", "aac_video.mp4"},
      // One stem beside Live.MP3, and two names that read the same as text.
      {"Live.wav", "music_44k_stereo.wav"},
      {"x\xFF.wav", "music_44k_stereo.wav"},
      {"x\xFE.wav", "music_44k_stereo.wav"},
  };
  std::map<std::string, audio::SharedScan> scans;

  Sources() {
    for (const auto& [name, fixture] : fixtures) {
      auto scan = audio::scan::scan_file(testing::fixture(fixture), nullptr);
      // A fixture that cannot be read makes each row meaningless, so the failure is thrown and
      // ends the test that asked for the sources.
      if (!scan) throw std::runtime_error(scan.error().message());
      scans[name] = std::make_shared<const audio::Scan>(std::move(*scan));
    }
  }
};

const Sources& sources() {
  // Made at the first call and kept for the rest of the process, so tests that do not call this
  // pay nothing for the scans.
  static const Sources s;
  return s;
}

// The real export thread, counting the tracks it writes; `gate`, when set, holds every audio
// track until the test lets it through.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  size_t reached = 0;  // tracks that came to the gate, of every job
  size_t let = 0;      // how many of them may be written
};

// Copies share the counter and the gate through their pointers. The gate has to be set before
// counted_worker is called, as the export thread keeps the copy made then; a null gate holds
// nothing back.
struct Counted {
  std::shared_ptr<std::atomic<size_t>> tracks = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<Gate> gate;
};

// An App on unconnected far ends but for its exporter, the real export thread.
struct WorkerApp : testing::TestDeps {
  // The base class is built before `app`, which is why its deps() can be used here, and `app` is
  // destroyed before the channel ends that the base class holds.
  explicit WorkerApp(ExportWorker worker) : app(App::new_(with(deps(), std::move(worker)))) {}
  static state::AppDeps with(state::AppDeps d, ExportWorker worker) {
    // Replaces just the function that supplies the worker. It returns a copy, which is a handle on
    // the same channels, counter and thread.
    d.exporter = [w = std::move(worker)] { return w; };
    return d;
  }
  App app;
};

ExportWorker counted_worker(const Counted& c) {
  ExportWork w = ExportWork::real();
  // `real` is copied from the field before the new function is assigned to it. Reading
  // w.open_export inside the function instead would make it call itself.
  w.open_export = [c, real = w.open_export](
                      const fs::path& source, const audio::Scan& scan,
                      const core::Profile& profile) -> Result<ExportWork::TrackWriter> {
    ExportWork::TrackWriter write = KORVANTA_TRY(real(source, scan, profile));
    return ExportWork::TrackWriter([c, write](const audio::ExportTrack& t) {
      if (c.gate) {
        std::unique_lock lock(c.gate->mutex);
        // Tracks are numbered in the order they arrive, over all jobs of this worker. That lets a
        // test wait for "the second arrival" even when it belongs to another job.
        const size_t mine = ++c.gate->reached;
        c.gate->cv.notify_all();
        // A track passes once `let` has reached its own number: with let = 1 the first goes on and
        // the second waits. Permission given before a track arrives counts as well, so the test
        // cannot be too early.
        c.gate->cv.wait(lock, [&] { return c.gate->let >= mine; });
      }
      auto r = write(t);
      // Counts calls of the writer, a failed one too. Video clips are not written through this
      // function, so they leave the counter alone.
      ++*c.tracks;
      return r;
    });
  };
  return ExportWorker::spawn(std::move(w));
}

// Polls the export events until no entry runs, at most 60 s.
void poll_until_settled(const App& app) {
  // Running out of time is not reported here. The entries then still show a running status, and
  // the caller's comparison fails with that text.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Polling comes before looking, so a final status that is already in the channel ends the wait
    // in the same round.
    app.poll_exports();
    bool running = false;
    for (const auto& [name, s] : app.exports.peek()) running = running || s.is_running();
    if (!running || std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The export statuses, folders relative to `root`.
Names exports_of(const App& app, const fs::path& root) {
  Names out;
  for (const auto& [name, s] : app.exports.peek()) {
    std::string text = describe(s);
    // Takes the temporary folder out of the text, so that "Exported 2 <root>/a" becomes "Exported
    // 2 a" and can be written in a table. Lines come in the byte order of the names, which puts
    // Live.MP3 before a.wav.
    if (const size_t at = text.find(root.string() + "/"); at != std::string::npos)
      text.erase(at, root.string().size() + 1);
    out.push_back(fmt::format("{}: {}", name, text));
  }
  return out;
}

// The cut-list file as "name Status" per recording and the profile; "no file" when it was never
// written.
std::string cutlist_file(const fs::path& folder) {
  // Told apart from an empty cut list on purpose: several rows require that a command which
  // changed nothing also saved nothing.
  if (!fs::exists(folder / core::Cutlist::kFileName)) return "no file";
  auto c = core::Cutlist::load(folder);
  if (!c) return "unreadable: " + c.error().message();
  std::string out;
  // Indexed by the value of core::Status, so the order has to be that of the enum. A status added
  // there needs its name here, or the index runs past the end.
  const char* names[] = {"Todo", "InProgress", "Done", "Flagged", "Exported"};
  for (const auto& [name, edit] : c->recordings)
    out += fmt::format("{} {}, ", name, names[static_cast<int>(edit.status)]);
  return out + c->export_.profile.short_label();
}

// What the worker wrote: every file below the folder that is not a recording or the cut list.
Names written(const fs::path& folder) {
  Names out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Exports go into a subfolder, while the recordings and the cut list lie directly in the
    // folder, so the parent tells them apart without a list of names.
    if (e.is_regular_file() && e.path().parent_path() != folder)
      out.push_back(fs::relative(e.path(), folder).string());
  }
  // A directory is listed in no particular order; sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Every sample of a decoded file, or of frames [start, end) of one.
std::vector<float> decoded(const fs::path& p, uint64_t start = 0,
                           uint64_t end = std::numeric_limits<uint64_t>::max()) {
  auto src = audio::source::open(p);
  // An unreadable file is reported at once, and the empty result makes the comparison in the
  // caller fail too instead of ending the test run.
  if (!src) {
    ADD_FAILURE() << src.error().message();
    return {};
  }
  EXPECT_TRUE((*src)->seek(start));
  // Decodes from `start` to the end of the file and cuts the rest off afterwards. Samples of the
  // channels are interleaved, so a range of 100 stereo frames keeps 200 values.
  std::vector<float> all = testing::decode_all(**src);
  const uint64_t ch = (*src)->channels();
  // The default `end` stands for the whole file and must skip the multiplication, which would
  // overflow. A file shorter than the range is left as it is, so its missing samples show as a
  // difference in size.
  if (end != std::numeric_limits<uint64_t>::max() && all.size() > (end - start) * ch)
    all.resize((end - start) * ch);
  return all;
}

// The cut-list entry of a recording split in the middle, with a review status.
core::RecordingEdit halves(const audio::Scan& scan, core::Status status) {
  core::RecordingEdit e;
  e.status = status;
  e.detected = e.silences_detected = true;
  core::Split half;
  // Rounded down: of 1001 frames the first track gets 500 and the second 501. The sample
  // comparison in the command test uses the same division for its bounds, so the two have to be
  // changed together.
  half.at = scan.info.frames / 2;
  e.splits.push_back(half);
  return e;
}

// Waits up to 20 s until `n` tracks have come to the gate; false when they did not.
bool wait_reached(Gate& g, size_t n) {
  std::unique_lock lock(g.mutex);
  // The condition is looked at under the lock before the wait, so tracks that arrived earlier
  // count and no wake-up can be missed.
  return g.cv.wait_for(lock, std::chrono::seconds(20), [&] { return g.reached >= n; });
}
// Lets `n` more tracks through.
void let_through(Gate& g, size_t n) {
  std::lock_guard lock(g.mutex);
  // The sum stops at the largest value. After open_gate an ordinary addition of 1 would wrap the
  // counter to 0 and shut the gate again.
  g.let = sat_add(g.let, n);
  g.cv.notify_all();
}
// For good: later tracks, also those of jobs that are not queued yet, pass without waiting.
void open_gate(Gate& g) { let_through(g, std::numeric_limits<size_t>::max()); }

TEST(ExportCommandsTest, CommandsQueueRecordingsOnTheExportThread) {
  const Sources& src = sources();
  const testing::PrivateDataHome data;  // its tools folder holds ffmpeg for the video row
  fs::create_directories(tools::dir());
  // A link to the system's ffmpeg under the name the tools folder is searched for. The link is
  // made without a look at its target, so the video row depends on that program being installed.
  fs::create_symlink("/usr/bin/ffmpeg", tools::dir() / "ffmpeg");

  using ab::AbState;
  using core::Status;
  const core::Profile v2 = core::Profile::mp3_vbr(2);
  const core::Profile original = core::Profile::original();
  const AbState active{AbState::Active{true, v2, 0, 100}};
  const std::string not_yet =
      "This recording can't be exported yet (still analysing, or nothing kept).";
  // What the cut list says about the recordings: two tracks split in the middle, no entry at all,
  // which exports the whole recording as one track, or two tracks that are both left out.
  enum class Edits { Halves, None, AllLeftOut };
  // One run of a command from a prepared App to settled exports. The expectations cover what the
  // user sees, what was saved, what lies on disk and how much work was done, so a job that ran
  // twice shows even when its files look right.
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, Status>> recordings;  // in list order; the first selected
    std::vector<std::string> analysing;                      // not Ready yet
    Edits edits;
    core::Profile profile;
    std::function<void(WorkerApp&, Counted&)> act;
    Names exports;
    std::optional<std::string> error;
    std::string cutlist;  // the file afterwards
    Names files;          // what the worker wrote
    size_t tracks;        // audio tracks the worker wrote
    // Set where the output must reproduce the samples: WAV copies, 16-bit WAV, and FLAC made from
    // ADPCM. The check compares the files with the first recording, so rows that export several
    // leave it off.
    bool same_samples;    // every file decodes to the source's frames of its range
    bool gated = false;   // the audio tracks wait for the act to let them through
  };
  // Selected is the first recording of the row, which makes this the plain export button of most
  // rows.
  const auto current = [](WorkerApp& t, Counted&) { export_current(t.app); };
  const Names a_wav{"a/01 - Track 1.wav", "a/02 - Track 2.wav"};
  const std::vector<std::pair<std::string, Status>> a_in_progress{{"a.wav", Status::InProgress}};
  const Row rows[] = {
      {"a WAV as Original, asked twice at once: one job",
       a_in_progress,
       {},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted&) {
         const fs::path p = t.app.recordings.peek().front();
         EXPECT_TRUE(queue_export(t.app, p));
         // The entry changes only when the events are polled, so it is still Queued here however
         // fast the worker is. The second request is thus sure to find a job under way: it returns
         // true, queues nothing and writes nothing.
         testing::WriteLog log(t.app);
         EXPECT_TRUE(queue_export(t.app, p));
         EXPECT_EQ(log.take(), Names{});
       },
       {"a.wav: Exported 2 a"},
       std::nullopt,
       "a.wav Exported, Original",
       a_wav,
       2,
       true},
      {"a recording still analysing",
       a_in_progress,
       {"a.wav"},
       Edits::Halves,
       original,
       current,
       {},
       not_yet,
       "no file",
       {},
       0,
       false},
      {"every track left out",
       a_in_progress,
       {},
       Edits::AllLeftOut,
       original,
       current,
       {"a.wav: Failed: every track is left out"},
       not_yet,
       "no file",
       {},
       0,
       false},
      {"a WAV as 16-bit WAV",
       a_in_progress,
       {},
       Edits::Halves,
       core::Profile::wav16(),
       current,
       {"a.wav: Exported 2 a"},
       std::nullopt,
       "a.wav Exported, WAV 16",
       a_wav,
       2,
       true},
      {"an upper-case MP3 extension as Original",
       {{"Live.MP3", Status::Done}},
       {},
       Edits::Halves,
       original,
       current,
       {"Live.MP3: Exported 2 Live"},
       std::nullopt,
       "Live.MP3 Exported, Original",
       {"Live/01 - Track 1.mp3", "Live/02 - Track 2.mp3"},
       2,
       false},
      {"an M4A as Original becomes FLAC",
       {{"b.m4a", Status::Done}},
       {},
       Edits::Halves,
       original,
       current,
       {"b.m4a: Exported 2 b"},
       std::nullopt,
       "b.m4a Exported, Original",
       {"b/01 - Track 1.flac", "b/02 - Track 2.flac"},
       2,
       false},
      {"an ADPCM WAV as Original becomes FLAC",
       {{"adpcm.wav", Status::Done}},
       {},
       Edits::Halves,
       original,
       current,
       {"adpcm.wav: Exported 2 adpcm"},
       std::nullopt,
       "adpcm.wav Exported, Original",
       {"adpcm/01 - Track 1.flac", "adpcm/02 - Track 2.flac"},
       2,
       true},
      {"a WAV as MP3",
       a_in_progress,
       {},
       Edits::Halves,
       v2,
       current,
       {"a.wav: Exported 2 a"},
       std::nullopt,
       "a.wav Exported, MP3 V2",
       {"a/01 - Track 1.mp3", "a/02 - Track 2.mp3"},
       2,
       false},
      {"a video gives MP4 clips whatever the format",
       {{"v.mp4", Status::Done}},
       {},
       Edits::Halves,
       v2,
       current,
       {"v.mp4: Exported 2 v"},
       std::nullopt,
       "v.mp4 Exported, MP3 V2",
       {"v/01 - Track 1.mp4", "v/02 - Track 2.mp4"},
       0,
       false},
      {"exporting the Done recordings skips one still analysing",
       {{"a.wav", Status::Done},
        {"Live.MP3", Status::Done},
        {"b.m4a", Status::Done},
        {"adpcm.wav", Status::InProgress}},
       {"b.m4a"},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted&) { export_done(t.app); },
       {"Live.MP3: Exported 2 Live", "a.wav: Exported 2 a"},
       "1 recording(s) skipped: still analysing, or nothing kept.",
       "Live.MP3 Exported, a.wav Exported, adpcm.wav InProgress, b.m4a Done, Original",
       cat({{"Live/01 - Track 1.mp3", "Live/02 - Track 2.mp3"}, a_wav}),
       4,
       false},
      {"two recordings of one stem: exporting one is refused, naming both",
       {{"Live.MP3", Status::Done}, {"Live.wav", Status::InProgress}},
       {},
       Edits::Halves,
       original,
       current,
       {},
       "\u201CLive.MP3\u201D and \u201CLive.wav\u201D would export into the same folder "
       "\u201CLive\u201D: rename one of them.",
       "no file",
       {},
       0,
       false},
      {"exporting the Done recordings skips one that shares its export folder, with the reason",
       {{"a.wav", Status::Done},
        {"Live.MP3", Status::Done},
        {"Live.wav", Status::InProgress},
        {"b.m4a", Status::Done}},
       {"b.m4a"},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted&) { export_done(t.app); },
       {"a.wav: Exported 2 a"},
       "2 recording(s) skipped: still analysing, or nothing kept; \u201CLive.MP3\u201D and "
       "\u201CLive.wav\u201D would export into the same folder \u201CLive\u201D: rename one of "
       "them.",
       "Live.MP3 Done, Live.wav InProgress, a.wav Exported, b.m4a Done, Original",
       a_wav,
       2,
       false},
      {"the Done recordings of one stem are both skipped, their reason given once",
       {{"Live.MP3", Status::Done}, {"Live.wav", Status::Done}},
       {},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted&) { export_done(t.app); },
       {},
       "2 recording(s) skipped: \u201CLive.MP3\u201D and \u201CLive.wav\u201D would export "
       "into the same folder \u201CLive\u201D: rename one of them.",
       "no file",
       {},
       0,
       false},
      {"two names that read the same: refused, the bytes that are not UTF-8 shown",
       {{"x\xFF.wav", Status::InProgress}, {"x\xFE.wav", Status::InProgress}},
       {},
       Edits::Halves,
       original,
       current,
       {},
       "\u201Cx\\xFF.wav\u201D and \u201Cx\\xFE.wav\u201D would export into the same folder "
       "\u201Cx\uFFFD\u201D: rename one of them.",
       "no file",
       {},
       0,
       false},
      {"exporting the Done recordings when there are none",
       a_in_progress,
       {},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted&) { export_done(t.app); },
       {},
       "No recording is marked done yet (⌘Enter marks one).",
       "no file",
       {},
       0,
       false},
      {"the same format while A/B runs changes nothing",
       a_in_progress,
       {},
       Edits::Halves,
       v2,
       [&](WorkerApp& t, Counted&) {
         // The profile set below is built anew but equal to the row's. Comparing by value is what
         // keeps a repeated choice from stopping the comparison the user listens to.
         t.app.ab.set(active);
         set_profile(t.app, core::Profile::mp3_vbr(2));
         EXPECT_EQ(t.app.ab.peek(), active);
         EXPECT_TRUE(t.player_commands().empty());
       },
       {},
       std::nullopt,
       "no file",
       {},
       0,
       false},
      {"another format while A/B runs stops it and is saved",
       a_in_progress,
       {},
       Edits::Halves,
       v2,
       [&](WorkerApp& t, Counted&) {
         // MP3 V0 and V2 are of one kind but differ in quality, so this counts as another format:
         // what A/B plays no longer matches what would be exported.
         t.app.ab.set(active);
         set_profile(t.app, core::Profile::mp3_vbr(0));
         EXPECT_EQ(t.app.ab.peek(), AbState{});
         EXPECT_EQ(t.player_commands().size(), 2u);  // no alternate, no loop
       },
       {},
       std::nullopt,
       "a.wav InProgress, MP3 V0",
       {},
       0,
       false},
      {"a cancel shows at once and drops the worker's late progress",
       a_in_progress,
       {},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted& c) {
         export_current(t.app);
         // Once the first track is at the gate, its Exporting status has been sent and lies unread
         // in the channel. Without this wait the cancel could come before the job has started, and
         // there would be no late progress to drop.
         ASSERT_TRUE(wait_reached(*c.gate, 1));
         cancel_all(t.app);
         // No poll has run since the cancel, so this text comes from cancel_all itself and not
         // from the worker.
         EXPECT_EQ(exports_of(t.app, {}), Names{"a.wav: Cancelled"});
         testing::WriteLog log(t.app);
         t.app.poll_exports();  // the first track's Exporting, sent before the cancel
         EXPECT_EQ(log.take(), Names{});
         // The first track is now written to its end, which is why its file is expected although
         // the job was cancelled. The worker sees the cancel before the second track.
         open_gate(*c.gate);
         // poll_until_settled would return at once, as the entry is Cancelled already. Waiting for
         // a write to `exports` is how the worker's own final status is noticed, since it replaces
         // the entry by the same text.
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         Names writes;
         while (writes.empty() && std::chrono::steady_clock::now() < until) {
           t.app.poll_exports();
           writes = log.take();
         }
         EXPECT_EQ(writes, Names{"exports"});  // the worker's own Cancelled
       },
       {"a.wav: Cancelled"},
       std::nullopt,
       "no file",
       {"a/01 - Track 1.wav"},
       1,
       true,
       true},
      {"a cancelled job's late reports leave the job queued after it alone",
       a_in_progress,
       {},
       Edits::Halves,
       original,
       [](WorkerApp& t, Counted& c) {
         const fs::path root = t.app.folder.peek().value();
         Names shown;  // the row's status after each step, as the user sees it
         // Polls and notes the text if it differs from the last one noted, so repeated polls add
         // nothing and the list holds the changes in order.
         const auto show = [&] {
           t.app.poll_exports();
           const Names now = exports_of(t.app, root);
           ASSERT_EQ(now.size(), 1u);
           if (shown.empty() || shown.back() != now.front()) shown.push_back(now.front());
         };
         export_current(t.app);
         ASSERT_TRUE(wait_reached(*c.gate, 1));  // the first job writes its first track
         cancel_all(t.app);
         // The first job is still held at the gate. The new request is taken because its entry is
         // no longer running, and it gets a new number and the raised generation.
         export_current(t.app);  // at once
         // The channel holds the first job's "Exporting 0/2". It carries the old number, so the
         // entry has to stay Queued.
         show();
         // The first job writes its track, sees the cancel and sends Cancelled with the old
         // number. The second arrival at the gate is then the second job's first track, which
         // proves that the first job is over.
         let_through(*c.gate, 1);  // the first job ends Cancelled, the second one starts
         ASSERT_TRUE(wait_reached(*c.gate, 2));
         show();
         testing::WriteLog log(t.app);
         // The running entry turns this request away, and no error text is set either: the log
         // would show a write to any state of the App it watches.
         export_current(t.app);  // while the second job runs: nothing queued, nothing said
         EXPECT_EQ(log.take(), Names{});
         let_through(*c.gate, 1);
         ASSERT_TRUE(wait_reached(*c.gate, 3));
         show();
         open_gate(*c.gate);
         poll_until_settled(t.app);
         show();
         // A report of the first job that got through would show here as an extra step, such as
         // "Cancelled" after "Queued". The gate makes the sequence the same in each run, whatever
         // the speed of the threads.
         EXPECT_EQ(shown, (Names{"a.wav: Queued", "a.wav: Exporting 0/2 0",
                                 "a.wav: Exporting 1/2 0", "a.wav: Exported 2 a"}));
       },
       {"a.wav: Exported 2 a"},
       std::nullopt,
       "a.wav Exported, Original",
       a_wav,
       3,  // the first job's first track, then both of the second job
       true,
       true},
      {"an export without a cut-list entry still saves the cut list",
       a_in_progress,
       {},
       Edits::None,
       original,
       current,
       {"a.wav: Exported 1 a"},
       std::nullopt,
       "Original",
       {"a/01 - Track 1.wav"},
       1,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir folder;
    Counted counted;
    // Before the worker is made, which copies the pointer. Ungated rows leave it null and run at
    // full speed.
    if (row.gated) counted.gate = std::make_shared<Gate>();
    WorkerApp t(counted_worker(counted));
    std::vector<fs::path> paths;
    std::map<fs::path, state::ScanState> scans;
    core::Cutlist cutlist;
    cutlist.export_.profile = row.profile;
    for (const auto& [name, status] : row.recordings) {
      const fs::path p = folder / name;
      // A real copy under the row's name, since the worker reads the file and writes the export
      // folder beside it.
      fs::copy_file(testing::fixture(src.fixtures.at(name)), p);
      paths.push_back(p);
      const audio::SharedScan& scan = src.scans.at(name);
      const bool analysing =
          std::find(row.analysing.begin(), row.analysing.end(), name) != row.analysing.end();
      // The analysis is that of the fixture, made once for the whole test; the copy has the same
      // frames. A recording in Loading is what the commands have to treat as not ready.
      scans.insert_or_assign(p, analysing ? state::ScanState{state::ScanState::Loading{0.4f}}
                                          : state::ScanState{state::ScanState::Ready{scan}});
      if (row.edits == Edits::None) continue;
      core::RecordingEdit edit = halves(*scan, status);
      // With one split there are two tracks: the head before it and the track that belongs to the
      // split. Dropping both leaves nothing to write.
      if (row.edits == Edits::AllLeftOut) edit.head.drop = edit.splits.front().track.drop = true;
      // Edits are keyed by the name as text. The two names with bytes that are not UTF-8 give the
      // same text and so share one entry, which is one reason why their export is refused.
      cutlist.recordings[file_name_text(p)] = edit;
    }
    // The state is set field by field instead of opening the folder, so no analysis is started and
    // each row begins exactly as it is written.
    t.app.folder.set(folder.path());
    t.app.recordings.set(paths);
    t.app.selected.set(0);
    t.app.scans.set(scans);
    t.app.cutlist.set(cutlist);

    row.act(t, counted);
    if (counted.gate) open_gate(*counted.gate);  // also after an act that stopped early
    // Has to follow the opening of the gate: a held track would keep its entry running until the
    // time is up.
    poll_until_settled(t.app);

    EXPECT_EQ(exports_of(t.app, folder.path()), row.exports);
    EXPECT_EQ(t.app.error.peek(), row.error);
    EXPECT_EQ(cutlist_file(folder.path()), row.cutlist);
    EXPECT_EQ(written(folder.path()), row.files);
    // The counter goes up before the worker can send the final status of the job, so after
    // settling it is complete.
    EXPECT_EQ(counted.tracks->load(), row.tracks);
    if (!row.same_samples) continue;
    const fs::path source = paths.front();
    const uint64_t frames = src.scans.at(file_name_text(source))->info.frames;
    // The files are the tracks in order: the two halves, or the whole without an entry.
    const std::vector<uint64_t> bounds = row.edits == Edits::None
                                             ? std::vector<uint64_t>{0, frames}
                                             : std::vector<uint64_t>{0, frames / 2, frames};
    for (size_t i = 0; i < row.files.size(); ++i) {
      SCOPED_TRACE(row.files[i]);
      const auto got = decoded(folder / row.files[i]);
      const auto want = decoded(source, bounds[i], bounds[i + 1]);
      // The sizes are compared first because they make a readable message. The samples are
      // compared inside EXPECT_TRUE, as EXPECT_EQ would try to print the vectors.
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(ExportCommandsTest, ARecordingWithoutAnExtensionIsCopiedAsMp3) {
  // Its frame index makes a file without an extension copyable, as the MP3 it is.
  testing::TestApp t;
  // The analysis of a real MP3 under a path without an extension. The job is read from the channel
  // and not run, so /m/set need not exist.
  const auto scan = std::make_shared<const audio::Scan>(
      testing::mp3_scan(testing::fixture("cbr_44k_stereo.mp3")));
  t.app.recordings.set({"/m/set"});
  t.app.selected.set(0);
  t.app.scans.set({{"/m/set", {state::ScanState::Ready{scan}}}});
  EXPECT_TRUE(queue_export(t.app, "/m/set"));
  auto job = t.exporter.jobs.try_recv();
  ASSERT_TRUE(job);
  // The profile stays Original; only the name of the output shows the choice, as ".mp3" has to
  // come from the analysis here. Without an entry in the cut list the recording is a single track.
  EXPECT_EQ(job->profile, core::Profile::original());
  ASSERT_EQ(job->tracks.size(), 1u);
  EXPECT_EQ(job->tracks[0].out, fs::path("/m/set/01 - Track 1.mp3"));
}

TEST(ExportCommandsTest, AJobTheWorkerCannotTakeIsDroppedAndTheStatusStays) {
  testing::TestApp t;
  testing::select_ready(t.app, "/m/a.wav", 44100, 441000);
  { const auto gone = std::move(t.exporter.jobs); }  // the export thread has ended
  testing::WriteLog log(t.app);
  // Sending fails as nobody holds the receiving end. The request still counts as taken, but no
  // entry is made: a Queued status with no worker behind it would never end.
  EXPECT_TRUE(queue_export(t.app, "/m/a.wav"));
  EXPECT_EQ(log.take(), Names{});
  EXPECT_TRUE(t.app.exports.peek().empty());
}

// A recording replaced on disk since its analysis (another file moved to its name) is not cut at
// that analysis's frames: its export writes nothing, says why, and the file is analysed again,
// first, not from the cache entries of the old file; its edit stays. The analysis comes from the
// scan cache, as the scan thread makes it.
TEST(ExportCommandsTest, ARecordingReplacedSinceItsAnalysisIsAnalysedAgainInsteadOfExported) {
  // A row without a replacement is the counterpart of the others: it shows that the check does not
  // turn away a file that stayed the same.
  struct Row {
    const char* name;
    const char* replacement;  // none: the file stays as it was analysed
    bool same_time = false;   // moved in with the old one's modification time
  };
  const Row rows[] = {
      {"unchanged", nullptr},
      {"replaced by a longer file", "music_75s_stereo.wav"},
      {"replaced by a shorter file at another rate", "music_22k_mono.wav"},
      {"replaced by one of the same size and time", "music_44k_stereo.wav", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A data folder for this row alone, so that the cache entries of one row cannot serve the
    // analysis of the next.
    const testing::PrivateDataHome data;
    const testing::TempDir dir;
    const fs::path good = dir / "good1.wav";
    fs::copy_file(testing::fixture("music_44k_stereo.wav"), good);
    const Counted c;
    WorkerApp t(counted_worker(c));
    t.app.open(dir.path());
    // The folder is opened and analysed in the regular way, unlike in the table above, because the
    // job compares the file on disk with the identity stored in this analysis.
    const auto scan = testing::analysed(t.app, good);
    ASSERT_TRUE(scan) << scan.error().message();
    t.app.cutlist.update(
        [&](core::Cutlist& l) { l.recordings["good1.wav"] = halves(**scan, core::Status::Done); });
    // Kept to compare with later: splits made by hand must survive, although the analysis they
    // were made on is dropped.
    const core::RecordingEdit edit = t.app.cutlist.peek().recordings.at("good1.wav");
    if (row.replacement) {
      fs::copy_file(testing::fixture(row.replacement), dir / "new.tmp");
      // Another take of the same length: its last sample differs.
      if (row.same_time) {
        std::string bytes = testing::read_file(dir / "new.tmp");
        // XOR with a value other than zero is sure to change the byte, and the length stays. One
        // sample differs, which is enough to make it another recording.
        bytes.back() = static_cast<char>(bytes.back() ^ 0x55);
        testing::write_file(dir / "new.tmp", bytes);
        // After the writing, which would set the time anew. With the size equal as well, neither
        // of the two can tell the files apart, so the row needs the check to look at more of the
        // file's identity.
        fs::last_write_time(dir / "new.tmp", fs::last_write_time(good));
      }
      // The prepared file takes the name in one step, and its content and time are final by then.
      fs::rename(dir / "new.tmp", good);
    }

    export_current(t.app);
    poll_until_settled(t.app);
    if (!row.replacement) {
      EXPECT_EQ(exports_of(t.app, dir.path()), Names{"good1.wav: Exported 2 good1"});
      EXPECT_EQ(written(dir.path()), (Names{"good1/01 - Track 1.wav", "good1/02 - Track 2.wav"}));
      continue;
    }
    EXPECT_EQ(exports_of(t.app, dir.path()),
              Names{"good1.wav: Failed: good1.wav changed since it was analysed; it is being "
                    "analysed again"});
    EXPECT_EQ(written(dir.path()), Names{});
    // Counts calls of the writer, so it also rules out a track that was started and then removed.
    EXPECT_EQ(*c.tracks, 0u);
    // The three effects belong together: without an analysis the recording counts as not ready,
    // the queue brings a new one, and the missing cache file keeps the old one from being loaded
    // in its place.
    EXPECT_FALSE(t.app.scans.peek().contains(good));
    EXPECT_EQ(t.scanner.queues.scans(), std::vector<fs::path>{good});
    EXPECT_FALSE(fs::exists(*audio::scan::cache_path(good, audio::scan::kScanExt)));
    EXPECT_EQ(t.app.cutlist.peek().recordings.at("good1.wav").status, core::Status::Done);
    core::RecordingEdit after = t.app.cutlist.peek().recordings.at("good1.wav");
    EXPECT_EQ(after, edit);
  }
}

TEST(ExportCommandsTest, EachJobHasANumberOfItsOwnThatItsEntryCarries) {
  testing::TestApp t;
  testing::select_ready(t.app, "/m/a.wav", 44100, 441000);
  // A start other than 0 makes a job that does not copy the counter show itself.
  t.exporter.worker.cancel->store(2);  // two cancels before
  EXPECT_TRUE(queue_export(t.app, "/m/a.wav"));
  auto first = t.exporter.jobs.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 2u);
  EXPECT_EQ(t.app.exports.peek().at("a.wav"), (S{S::Queued{}, first->number}));
  // The entry becomes Cancelled and keeps its number. That is what lets a final status of the same
  // job, such as Exported from a last track, still replace it.
  cancel_all(t.app);  // the entry stays its job's
  EXPECT_EQ(t.app.exports.peek().at("a.wav"), (S{S::Cancelled{}, first->number}));
  // Queued again under the same generation, the next job has a number of its own.
  EXPECT_TRUE(queue_export(t.app, "/m/a.wav"));
  auto second = t.exporter.jobs.try_recv();
  ASSERT_TRUE(second);
  // cancel_all took the counter from 2 to 3, and a job carries the value of the moment it is
  // queued. Any older value would count as cancelled.
  EXPECT_EQ(second->generation, 3u);
  EXPECT_NE(second->number, first->number);
  EXPECT_EQ(t.app.exports.peek().at("a.wav"), (S{S::Queued{}, second->number}));
  // So does a plan without tracks, which queues nothing.
  cancel_all(t.app);
  // Without splits the head is the whole recording, so dropping it leaves no track.
  t.app.cutlist.update([](core::Cutlist& c) { c.recordings["a.wav"].head.drop = true; });
  EXPECT_FALSE(queue_export(t.app, "/m/a.wav"));
  const S failed = t.app.exports.peek().at("a.wav");
  // Only the value is compared, as the number cannot be known beforehand. The next two checks say
  // what matters about it: it is neither of the earlier ones, so late reports of those jobs cannot
  // replace the reason shown.
  EXPECT_EQ(failed.value, S{S::Failed{"every track is left out"}}.value);
  EXPECT_NE(failed.job, first->number);
  EXPECT_NE(failed.job, second->number);
  EXPECT_FALSE(t.exporter.jobs.try_recv());
}

// --- settings and cancelling -----------------------------------------------------------------------

std::string settings_file(const fs::path& folder) {
  // Loading comes first here and succeeds for a folder without a file, as the rows that expect "no
  // file" show. The check below then tells defaults that were saved from defaults that were never
  // written.
  auto c = core::Cutlist::load(folder);
  if (!c) return c.error().message();
  if (!fs::exists(folder / core::Cutlist::kFileName)) return "no file";
  return fmt::format("{}, {}, crf {}", c->export_.profile.short_label(),
                     c->export_.normalize.label(), c->export_.video.crf);
}

TEST(ExportingTest, SettingsAreStoredAndSavedWhenTheyChangeAndTheNormalisationAlways) {
  const std::string defaults = "MP3 V2, Each track to -14 LUFS, crf 20";
  // The writes of a change that is saved: the new value, then dirty_since twice. Rows that change
  // nothing expect an empty list, and then no file either.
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
    // Gives the three settings known values without a save, so a file found later was written by
    // the row's act. They are set here and not left to the defaults because "the same" in a row
    // has to mean equal to these.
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
  // The four running statuses and the three final ones, one under each key, so a status that
  // cancel_all treats wrongly is found by its letter.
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
  // Four entries change in a single write, so whoever watches the map sees them cancelled
  // together.
  EXPECT_EQ(log.take(), Names{"exports"});
  auto want = before;
  // The final statuses e, f and g stay: a finished export is not turned into a cancelled one. The
  // expected entries carry job 0, as before, so the numbers are kept too.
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

  // The space is on purpose: a path taken apart by a shell would come out as two arguments, with a
  // bar in the middle. The folder is not created, as only its name is looked at.
  const fs::path folder = dir / "my set";
  reveal(folder);
  // reveal returns without waiting for the program, so both results are awaited: the written file
  // and the end of the child. The file is there but empty for a moment, as the shell creates it
  // before printf runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         (testing::read_file(dir / "opened").empty() || !testing::child_processes().empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(testing::read_file(dir / "opened"), folder.string() + "|");  // its only argument
  // A child that has ended but was not waited for would still be listed, so this also checks that
  // it is collected.
  EXPECT_TRUE(testing::child_processes().empty());

  // Without xdg-open nothing happens, and nothing is reported.
  env.set("PATH", (dir / "nowhere").c_str());
  reveal(folder);
  // Looked at without a wait: a failed start must have left nothing behind by the time reveal
  // returns.
  EXPECT_TRUE(testing::child_processes().empty());
}

}  // namespace
}  // namespace korvanta::exporting
