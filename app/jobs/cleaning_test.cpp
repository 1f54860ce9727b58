#include "app/jobs/cleaning.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::cleaning {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// The edit planned for a copy: two titled splits and a kept silence.
core::RecordingEdit planned() {
  core::RecordingEdit e;
  e.detected = true;
  e.silences_detected = true;
  e.head.title = "Intro";
  core::Split a, b;
  a.at = 1'000;
  a.track.title = "One";
  b.at = 5'000;
  b.track.title = "Two";
  e.splits = {a, b};
  e.silences = {{900, 1'100, true}};
  return e;
}

// Starts a job of `source` into `copy` (made on disk, as the job would) whose events the test
// sends.
Sender<CleanEvent> running(const TestApp& t, const fs::path& source, const fs::path& copy) {
  auto [tx, rx] = channel<CleanEvent>();
  write_file(copy, "");
  t.app.cleaning.set(
      CleanJob{std::make_shared<Receiver<CleanEvent>>(std::move(rx)), source, copy, planned(), 0});
  return std::move(tx);
}

TEST(CleaningTest, DoneStoresTheCopysEditAtItsOffsetSavesAndSelectsTheCopy) {
  for (const uint64_t offset : {uint64_t{0}, uint64_t{1'024}}) {
    SCOPED_TRACE(offset);
    TempDir dir;
    write_file(dir / "live.wav", "");
    write_file(dir / "other.wav", "");
    TestApp t;
    t.app.open(dir.path());
    // An older entry of the copy's name is replaced.
    t.app.cutlist.update([](auto& c) { c.recordings["live (cleaned).wav"].head.title = "old"; });
    Sender<CleanEvent> tx = running(t, dir / "live.wav", dir / "live (cleaned).wav");
    tx.send({CleanEvent::Progress{0.25f}});
    t.app.poll_cleaning();
    EXPECT_EQ(t.app.cleaning.peek()->progress, 0.25f);

    tx.send({CleanEvent::Done{offset}});
    tx.send({CleanEvent::Progress{0.5f}});  // not read: the job has ended
    t.app.poll_cleaning();
    EXPECT_FALSE(t.app.cleaning.peek());
    core::RecordingEdit want = planned();
    want.splits[0].at += offset;
    want.splits[1].at += offset;
    // Selecting the copy turned its status to InProgress.
    want.status = core::Status::InProgress;
    EXPECT_EQ(t.app.cutlist.peek().recordings.at("live (cleaned).wav"), want);
    EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    EXPECT_EQ(t.app.current(), dir / "live (cleaned).wav");
    EXPECT_EQ(t.app.last_clean.peek(), (CleanedCopy{dir / "live.wav", dir / "live (cleaned).wav"}));
  }
}

TEST(CleaningTest, ACopyInAnotherFolderGoesIntoThatFoldersCutList) {
  TempDir open, other;
  write_file(open / "a.wav", "");
  write_file(other / "b.wav", "");
  core::Cutlist theirs;
  theirs.recordings["b.wav"].status = core::Status::Done;
  ASSERT_TRUE(theirs.save(other.path()));
  TestApp t;
  t.app.open(open.path());
  const core::Cutlist mine = t.app.cutlist.peek();
  Sender<CleanEvent> tx = running(t, other / "b.wav", other / "b (cleaned).wav");
  tx.send({CleanEvent::Done{7}});
  t.app.poll_cleaning();

  core::RecordingEdit want = planned();
  want.splits[0].at += 7;
  want.splits[1].at += 7;
  theirs.recordings["b (cleaned).wav"] = want;
  EXPECT_EQ(core::Cutlist::load(other.path()).value(), theirs);
  EXPECT_EQ(t.app.cutlist.peek(), mine);
  EXPECT_EQ(t.app.recordings.peek(), std::vector<fs::path>{open / "a.wav"});
  EXPECT_EQ(t.app.current(), open / "a.wav");
  EXPECT_FALSE(t.app.cleaning.peek());
  EXPECT_FALSE(t.app.error.peek());
}

TEST(CleaningTest, AnotherFoldersUnreadableCutListIsLeftAloneAndReported) {
  TempDir open, other;
  write_file(other / core::Cutlist::kFileName, "{ not json");
  TestApp t;
  t.app.folder.set(open.path());
  Sender<CleanEvent> tx = running(t, other / "b.wav", other / "b (cleaned).wav");
  tx.send({CleanEvent::Done{0}});
  t.app.poll_cleaning();
  ASSERT_TRUE(t.app.error.peek());
  EXPECT_EQ(t.app.error.peek()->rfind("Could not save the cutlist: ", 0), 0u)
      << *t.app.error.peek();
  EXPECT_EQ(testing::read_file(other / core::Cutlist::kFileName), "{ not json");
}

TEST(CleaningTest, AFailureEndsTheJobWithItsMessage) {
  TempDir dir;
  TestApp t;
  Sender<CleanEvent> tx = running(t, dir / "a.wav", dir / "a (cleaned).wav");
  tx.send({CleanEvent::Failed{"Could not apply the cuts: disk full"}});
  testing::WriteLog log(t.app);
  t.app.poll_cleaning();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"cleaning", "error"}));
  EXPECT_EQ(t.app.error.peek(), "Could not apply the cuts: disk full");
  EXPECT_FALSE(t.app.last_clean.peek());
}

}  // namespace
}  // namespace korvanta::cleaning
