#include "app/jobs/exporting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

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

}  // namespace
}  // namespace korvanta::exporting
