#include "app/jobs/exporting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::exporting {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace korvanta::exporting
