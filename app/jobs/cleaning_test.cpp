#include "app/jobs/cleaning.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/downloads/tools.hpp"
#include "app/state/folder_testing.hpp"
#include "app/state/testing.hpp"
#include "audio/mp4.hpp"
#include "audio/scan.hpp"
#include "audio/source.hpp"
#include "audio/transcode.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"
#include "tests/support/data_home.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/no_new_threads.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/video.hpp"

namespace korvanta::cleaning {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;
using Names = std::vector<std::string>;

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

// A rename of the source while its job runs moves the job's record of it along, so that the
// undo of the copy selects the source under its new name, not whatever took its old one.
TEST(CleaningTest, TheJobsSourceFollowsARenameWhileItRuns) {
  testing::FolderApp t({"take.wav", "zz.wav"});
  t.ready("take.wav", 16'000);
  Sender<CleanEvent> tx = running(t, t.at("take.wav"), t.at("take (cleaned).wav"));
  EXPECT_TRUE(t.app.rename_recording("song"));
  // Another recording takes the old name meanwhile.
  t.app.select(1);
  EXPECT_EQ(t.app.current(), t.at("zz.wav"));
  EXPECT_TRUE(t.app.rename_recording("take"));
  tx.send({CleanEvent::Done{0, core::identity_of(t.at("take (cleaned).wav"))}});
  t.app.poll_cleaning();
  ASSERT_EQ(t.app.current(), t.at("take (cleaned).wav"));
  EXPECT_EQ(t.app.last_clean.peek()->original, t.at("song.wav"));
  undo(t.app);
  EXPECT_EQ(t.tree(), (Names{"song.wav", "take.wav"}));
  EXPECT_EQ(t.app.current(), t.at("song.wav"));
}

// --- the job, on real recordings ----------------------------------------------------------

using namespace std::chrono_literals;

core::Split split_at(uint64_t at, bool drop = false, std::string title = "") {
  core::Split s;
  s.at = at;
  s.state = core::SplitState::Confirmed;
  s.track = {std::move(title), drop};
  return s;
}

// A folder of real recordings in a TestApp whose Apply-cuts jobs really run.
class JobApp : public testing::FolderApp {
 public:
  JobApp() : FolderApp({}) {}

  // Copies a generated fixture into the folder as `name`.
  void add(const std::string& name, const std::string& fixture) const {
    fs::copy_file(testing::fixture(fixture), at(name));
  }
  // Gives `name` its real analysis, Ready, and selects it: the first time by opening the folder
  // again (so that it lists the files added), then within the open folder.
  audio::SharedScan select(const std::string& name) const {
    auto scan = audio::scan::scan_file(at(name), nullptr);
    EXPECT_TRUE(scan) << scan.error().message();
    if (!scan) return nullptr;
    auto shared = std::make_shared<const audio::Scan>(std::move(*scan));
    app.scans.update([&](auto& m) {
      m.insert_or_assign(at(name), state::ScanState{{state::ScanState::Ready{shared}}});
    });
    const auto& listed = app.recordings.peek();
    const auto it = std::find(listed.begin(), listed.end(), at(name));
    if (it == listed.end())
      app.open(at(name));
    else
      app.select(static_cast<size_t>(it - listed.begin()));
    return shared;
  }
  // Replaces the current recording's edit (no undo step).
  void set_edit(const core::RecordingEdit& e) const {
    app.cutlist.update([&](core::Cutlist& c) { c.recordings[*app.current_name()] = e; });
  }
  // "take.wav", analysed and current, with its second track (from frame 8000) left out.
  void add_cut_take() const {
    add("take.wav", "counter16_8k.wav");
    select("take.wav");
    core::RecordingEdit e;
    e.splits = {split_at(8'000, true)};
    set_edit(e);
  }
  // Ticks until the running job has ended (at most two minutes); the progress values it stored
  // on the way.
  std::vector<float> finish() const {
    auto seen = std::make_shared<std::vector<float>>();
    app.cleaning.set_write_hook([seen, a = app] {
      if (const auto& job = a.cleaning.peek()) seen->push_back(job->progress);
    });
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (app.cleaning.peek() && std::chrono::steady_clock::now() < until) {
      app.tick();
      std::this_thread::sleep_for(2ms);
    }
    app.cleaning.set_write_hook({});
    EXPECT_FALSE(app.cleaning.peek()) << "the job did not end";
    return *seen;
  }
};

// Every sample of a file through our own decoder, as the 16-bit values a render writes.
std::vector<uint8_t> pcm16_of(const fs::path& p, const audio::Scan* scan) {
  std::shared_ptr<const audio::Mp3Index> index;
  if (scan && scan->mp3) index = std::make_shared<const audio::Mp3Index>(*scan->mp3);
  auto src = audio::source::open(p, index);
  EXPECT_TRUE(src) << src.error().message();
  std::vector<uint8_t> out;
  if (src) audio::transcode::to_pcm16(testing::decode_all(**src), out);
  return out;
}

TEST(ApplyCutsTest, RefusalsStartNoJob) {
  core::RecordingEdit all_out;  // both tracks left out
  all_out.head.drop = true;
  all_out.splits = {split_at(8'000, true)};
  core::RecordingEdit nothing_cut;  // a split and a kept silence
  nothing_cut.splits = {split_at(8'000)};
  nothing_cut.silences = {{1'000, 3'000, true}};
  const auto running = [](const JobApp& t) {
    t.app.cleaning.set(CleanJob{nullptr, t.at("x.wav"), t.at("x (cleaned).wav"), {}, 0.5f});
  };
  struct Row {
    const char* name;
    std::function<void(const JobApp&)> setup;
    bool can_apply;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"every track left out", [&](const JobApp& t) { t.set_edit(all_out); }, true,
       "Every track is left out: there is nothing to keep."},
      {"nothing cut", [&](const JobApp& t) { t.set_edit(nothing_cut); }, false,
       "Nothing is cut in this recording yet."},
      {"no cut-list entry",
       [](const JobApp& t) { t.app.cutlist.update([](auto& c) { c.recordings.clear(); }); }, false,
       std::nullopt},
      {"still analysing",
       [&](const JobApp& t) {
         t.set_edit(all_out);
         t.app.scans.update([&](auto& m) {
           m.insert_or_assign(t.at("take.wav"), state::ScanState{{state::ScanState::Loading{}}});
         });
       },
       false, std::nullopt},
      {"a job runs",
       [&](const JobApp& t) {
         t.set_edit(all_out);
         running(t);
       },
       false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JobApp t;
    t.add("take.wav", "counter16_8k.wav");
    t.select("take.wav");
    row.setup(t);
    const auto job = t.app.cleaning.peek();
    EXPECT_EQ(can_apply(t.app), row.can_apply);
    testing::WriteLog log(t.app);
    apply_cuts(t.app);
    EXPECT_EQ(log.take(), row.error ? Names{"error"} : Names{});
    EXPECT_EQ(t.app.error.peek(), row.error);
    EXPECT_EQ(t.app.cleaning.peek().has_value(), job.has_value());
    std::this_thread::sleep_for(50ms);  // a thread started by mistake would have begun the copy
    EXPECT_EQ(t.tree(), Names{"take.wav"});
  }
}

// A copy whose name would read the same as another recording's would share that one's cut-list
// entry: Apply cuts refuses before it starts, naming the other file, and its entry stays.
TEST(ApplyCutsTest, ACopyNameThatReadsAsAnotherFilesIsRefused) {
  JobApp t;
  t.add("x\xFE.wav", "counter16_8k.wav");
  t.add("x\xFF (cleaned).wav", "counter16_8k.wav");
  t.select("x\xFE.wav");
  core::RecordingEdit e;
  e.splits = {split_at(8'000, true)};
  t.set_edit(e);
  core::RecordingEdit mine;
  mine.status = core::Status::Done;
  mine.head.title = "Mine";
  t.app.cutlist.update([&](core::Cutlist& c) { c.recordings["x\uFFFD (cleaned).wav"] = mine; });
  const core::Cutlist before = t.app.cutlist.peek();

  apply_cuts(t.app);
  EXPECT_EQ(t.app.error.peek(),
            "The copy would be named “x\uFFFD (cleaned).wav”, which reads the same as "
            "“x\\xFF (cleaned).wav”: rename that file first.");
  EXPECT_FALSE(t.app.cleaning.peek());
  std::this_thread::sleep_for(50ms);  // a thread started by mistake would have begun the copy
  EXPECT_EQ(t.tree(), (Names{"x\xFE.wav", "x\xFF (cleaned).wav"}));
  EXPECT_EQ(t.app.cutlist.peek(), before);
}

TEST(ApplyCutsTest, AnAudioCopyHoldsTheKeptRangesBackToBackAndBecomesCurrent) {
  struct Row {
    const char* source;
    const char* fixture;
    Names taken;  // other files already in the folder
    const char* copy;
  };
  const Row rows[] = {
      {"take.wav", "counter16.wav", {}, "take (cleaned).wav"},  // a byte copy of PCM frames
      {"Live.mp3", "cbr_44k_stereo.mp3", {"Live (cleaned).wav"}, "Live (cleaned 2).wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    JobApp t;
    t.add(row.source, row.fixture);
    for (const auto& n : row.taken) t.add(n, "counter16_8k.wav");
    const audio::SharedScan scan = t.select(row.source);
    ASSERT_TRUE(scan);
    // Three kept tracks around a left-out one, trimmed by cut silences at their edges; a kept
    // silence stays.
    core::RecordingEdit e;
    e.head.title = "Intro";
    e.splits = {split_at(44'100, false, "One"), split_at(110'250, true, "Gone"),
                split_at(154'350, false, "Three")};
    e.silences = {{40'000, 50'000, false}, {60'000, 70'000, true}, {150'000, 160'000, false}};
    t.set_edit(e);
    const core::ApplyCutsPlan plan = e.plan_apply_cuts(scan->info.frames);
    ASSERT_EQ(plan.kept.size(), 3u);
    const std::string source_bytes = testing::read_file(t.at(row.source));

    EXPECT_TRUE(can_apply(t.app));
    apply_cuts(t.app);
    ASSERT_TRUE(t.app.cleaning.peek());
    EXPECT_EQ(t.app.cleaning.peek()->copy, t.at(row.copy));
    EXPECT_FALSE(can_apply(t.app));
    const std::vector<float> progress = t.finish();
    ASSERT_FALSE(t.app.error.peek()) << *t.app.error.peek();

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.0f);
    EXPECT_LE(progress.back(), 1.0f);

    Names files = row.taken;
    files.insert(files.end(), {row.source, row.copy});
    std::sort(files.begin(), files.end());
    EXPECT_EQ(t.tree(), files);  // no temporary file left
    EXPECT_EQ(testing::read_file(t.at(row.source)), source_bytes);
    core::RecordingEdit want = plan.copy;
    want.status = core::Status::InProgress;  // selected
    EXPECT_EQ(t.app.cutlist.peek().recordings.at(row.copy), want);
    EXPECT_EQ(t.app.cutlist.peek().recordings.at(row.source), e);
    EXPECT_EQ(core::Cutlist::load(t.music).value(), t.app.cutlist.peek());
    EXPECT_EQ(t.app.current(), t.at(row.copy));
    // The copy as the job left it, which only the undo may remove.
    ASSERT_TRUE(core::identity_of(t.at(row.copy)));
    EXPECT_EQ(t.app.last_clean.peek(),
              (CleanedCopy{t.at(row.source), t.at(row.copy), core::identity_of(t.at(row.copy))}));

    // Sample for sample: the kept ranges of the source, back to back.
    const std::vector<uint8_t> all = pcm16_of(t.at(row.source), scan.get());
    const size_t frame_bytes = 2 * scan->info.channels;
    std::vector<uint8_t> kept;
    for (const core::SampleRange& r : plan.kept)
      kept.insert(kept.end(), all.begin() + static_cast<ptrdiff_t>(r.start * frame_bytes),
                  all.begin() + static_cast<ptrdiff_t>(r.end * frame_bytes));
    const std::vector<uint8_t> copy = pcm16_of(t.at(row.copy), nullptr);
    EXPECT_EQ(copy.size(), kept.size());
    EXPECT_TRUE(copy == kept);
  }
}

TEST(ApplyCutsTest, AFailedRenderReportsItAndLeavesNoCopy) {
  JobApp t;
  t.add_cut_take();
  // A folder where the render writes its temporary file.
  fs::create_directory(t.at("take (cleaned).wav.part"));
  apply_cuts(t.app);
  t.finish();
  const std::string error = t.app.error.peek().value_or("");
  EXPECT_TRUE(error.starts_with(fmt::format("Could not apply the cuts: creating {}: ",
                                            t.at("take (cleaned).wav.part").string())))
      << error;
  EXPECT_EQ(t.tree(), (Names{"take (cleaned).wav.part", "take.wav"}));
  EXPECT_FALSE(t.app.last_clean.peek());
  EXPECT_FALSE(t.app.cutlist.peek().recordings.contains("take (cleaned).wav"));
  EXPECT_EQ(t.app.current(), t.at("take.wav"));
}

TEST(ApplyCutsTest, ACopysNameTakenWhileTheJobRunsIsLeftAloneAndTheJobFails) {
  const testing::PrivateDataHome data;  // its tools folder holds the fake ffmpeg
  fs::create_directories(tools::dir());
  fs::create_symlink(testing::fake_program("ffmpeg"), tools::dir() / "ffmpeg");
  struct Row {
    const char* source;
    const char* copy;
    const char* message;  // {} is the copy's path
  };
  const Row rows[] = {
      {"take.wav", "take (cleaned).wav", "Could not apply the cuts: renaming to {}: File exists"},
      {"clip.mp4", "clip (cleaned).mp4",
       "Could not apply the cuts: Could not write {}: File exists"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    JobApp t;
    const bool video = core::is_video_path(row.source);
    audio::SharedScan scan;
    std::vector<core::SampleRange> kept;
    if (video) {
      // ffmpeg is the fake, which writes its output whatever the input holds.
      write_file(t.at(row.source), "not read");
      auto made = std::make_shared<audio::Scan>();
      made->info.sample_rate = 48'000;
      scan = made;
      kept = {{0, 48'000}};
    } else {
      t.add_cut_take();
      scan = t.app.current_scan();
      kept = t.app.cutlist.peek().recordings.at(row.source).plan_apply_cuts(16'000).kept;
    }
    ASSERT_TRUE(scan);
    // The job chose a free name when it started; another file took it before the job ended.
    auto [tx, rx] = channel<CleanEvent>();
    t.app.cleaning.set(CleanJob{std::make_shared<Receiver<CleanEvent>>(std::move(rx)),
                                t.at(row.source), t.at(row.copy), planned(), 0});
    write_file(t.at(row.copy), "another recording");
    run(JobInput{std::move(tx), t.at(row.source), t.at(row.copy), scan, video, 23, kept});
    t.app.poll_cleaning();

    EXPECT_EQ(t.app.error.peek(), fmt::format(fmt::runtime(row.message), t.at(row.copy).string()));
    EXPECT_FALSE(t.app.cleaning.peek());
    EXPECT_TRUE(testing::read_file(t.at(row.copy)) == "another recording") << "replaced";
    EXPECT_EQ(t.tree(), (Names{row.copy, row.source}));  // no temporary file left
    EXPECT_FALSE(t.app.last_clean.peek());
    EXPECT_FALSE(t.app.cutlist.peek().recordings.contains(row.copy));
  }
}

TEST(ApplyCutsTest, AThreadThatCannotStartLeavesOnlyTheMessage) {
  JobApp t;
  t.add_cut_take();
  testing::WriteLog log(t.app);
  {
    const testing::NoNewThreads no_threads;
    ASSERT_TRUE(no_threads.ok());
    apply_cuts(t.app);
  }
  EXPECT_EQ(log.take(), Names{"error"});
  const std::string error = t.app.error.peek().value_or("");
  EXPECT_TRUE(error.starts_with("Could not apply the cuts: could not start a thread: ")) << error;
  EXPECT_GT(error.size(),
            std::string("Could not apply the cuts: could not start a thread: ").size());
  EXPECT_FALSE(t.app.cleaning.peek());
}

TEST(ApplyCutsTest, ProgressIsStoredInStepsOfAtLeastAHundredth) {
  TestApp t;
  auto [tx, rx] = channel<CleanEvent>();
  t.app.cleaning.set(
      CleanJob{std::make_shared<Receiver<CleanEvent>>(std::move(rx)), "a.wav", "b.wav", {}, 0});
  const audio::ProgressFn report = report_progress(tx);
  std::vector<float> stored;
  for (int i = 0; i <= 200; ++i) {
    report(static_cast<float>(i) * 0.005f);
    t.app.poll_cleaning();
    const float p = t.app.cleaning.peek()->progress;
    if (p != (stored.empty() ? 0.0f : stored.back())) stored.push_back(p);
  }
  ASSERT_FALSE(stored.empty());
  EXPECT_FLOAT_EQ(stored.front(), 0.01f);
  // The last fraction (1) is held back when it lies less than 0.01 above the last one sent.
  EXPECT_GT(stored.back(), 0.99f);
  float last = 0;
  for (const float p : stored) {
    // A step of 0.005 is never passed on alone; float rounding may hold one back once more.
    EXPECT_GE(p - last, 0.01f) << p;
    EXPECT_LT(p - last, 0.0151f) << p;
    last = p;
  }
}

// What the App shows after a ⌘Z: the current file, whether the copy is on disk and remembered,
// and the splits of the source and of the other recording and the copy's head title (none
// without an entry).
struct Seen {
  std::string current;
  bool copy_on_disk = false;
  bool remembered = false;
  size_t take_splits = 0;
  size_t other_splits = 0;
  std::optional<std::string> copy_title;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.current << (s.copy_on_disk ? " copy" : " -") << (s.remembered ? " last" : " -")
              << " take:" << s.take_splits << " other:" << s.other_splits
              << " title:" << s.copy_title.value_or("(none)");
  }
};

// "take.wav" with one undo step (a left-out head before a split), "other.wav" with one (a split),
// and the copy of take made by the real job, current.
class CopiedApp : public JobApp {
 public:
  CopiedApp() {
    add("other.wav", "counter16_8k.wav");
    add("take.wav", "counter16_8k.wav");
    select("other.wav");
    app.edit([](core::RecordingEdit& e) { e.insert_split(split_at(4'000)); });
    select("take.wav");
    app.edit([](core::RecordingEdit& e) {
      e.insert_split(split_at(8'000));
      e.head.drop = true;
    });
    apply_cuts(app);
    finish();
    EXPECT_EQ(app.current(), at(copy));
    (void)commands();
  }
  const std::string copy = "take (cleaned).wav";

  Seen seen() const {
    const auto& r = app.cutlist.peek().recordings;
    const auto splits = [&](const char* n) { return r.contains(n) ? r.at(n).splits.size() : 0; };
    Seen s{file_name_text(app.current().value_or("")),
           fs::exists(at(copy)),
           app.last_clean.peek().has_value(),
           splits("take.wav"),
           splits("other.wav"),
           std::nullopt};
    if (r.contains(copy)) s.copy_title = r.at(copy).head.title;
    return s;
  }
};

TEST(ApplyCutsTest, UndoRemovesTheCopyOnlyWhileItIsCurrentWithoutUndoSteps) {
  const std::string copy = "take (cleaned).wav";
  struct Row {
    const char* name;
    std::function<void(CopiedApp&)> before;
    std::vector<Seen> after;  // after each ⌘Z in turn
  };
  const Row rows[] = {
      {"right after",
       [](CopiedApp&) {},
       {{"take.wav", false, false, 1, 1, std::nullopt},
        {"take.wav", false, false, 0, 1, std::nullopt}}},
      {"after one edit of the copy",
       [](CopiedApp& t) { t.app.edit([](core::RecordingEdit& e) { e.head.title = "Mine"; }); },
       {{copy, true, true, 1, 1, ""}, {"take.wav", false, false, 1, 1, std::nullopt}}},
      {"after selecting another recording",
       [](CopiedApp& t) { t.app.select(0); },
       {{"other.wav", true, true, 1, 0, ""}}},
      {"after an edit of the copy and a download into the folder, which reopens it",
       [](CopiedApp& t) {
         t.app.edit([](core::RecordingEdit& e) { e.head.title = "Mine"; });
         write_file(t.at("new.wav"), "");
         testing::fed_download(t.app).send({download::DownloadEvent::Done{t.at("new.wav")}});
         t.app.poll_download();
         ASSERT_EQ(t.app.current(), t.at("new.wav"));
         t.select(t.copy);
       },
       {{copy, true, true, 1, 1, ""}, {"take.wav", false, false, 1, 1, std::nullopt}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CopiedApp t;
    ASSERT_EQ(t.seen(), (Seen{copy, true, true, 1, 1, ""}));
    row.before(t);
    bool had_copy = true;
    for (size_t i = 0; i < row.after.size(); ++i) {
      SCOPED_TRACE(i);
      (void)t.commands();
      undo(t.app);
      EXPECT_EQ(t.seen(), row.after[i]);
      EXPECT_FALSE(t.app.error.peek());
      const Names sent = t.commands();
      if (had_copy && !row.after[i].copy_on_disk) {
        // The player lets go of the copy before it is deleted; the source is loaded again.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "unload");
        EXPECT_EQ(sent.back(), "load take.wav 16000");
        EXPECT_FALSE(t.app.history.peek().contains(copy));
        EXPECT_FALSE(t.app.scans.peek().contains(t.at(copy)));
      } else {
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "unload"), 0);
      }
      had_copy = row.after[i].copy_on_disk;
      EXPECT_EQ(core::Cutlist::load(t.music).value(), t.app.cutlist.peek());
    }
  }
}

TEST(ApplyCutsTest, UndoFollowsRenamesAndRemovesOnlyTheFileTheJobWrote) {
  struct Row {
    const char* name;
    std::function<void(CopiedApp&)> before;  // starts with the copy current
    const char* current;                     // after ⌘Z
    Names tree;                              // after ⌘Z
    bool removed;                            // the job's copy went
    bool by_birth_time = false;              // told apart only where a birth time is reported
  };
  const Row rows[] = {
      {"the copy renamed",
       [](CopiedApp& t) { EXPECT_TRUE(t.app.rename_recording("kept")); },
       "take.wav",
       {"other.wav", "take.wav"},
       true},
      {"the source renamed",
       [](CopiedApp& t) {
         t.select("take.wav");
         EXPECT_TRUE(t.app.rename_recording("song"));
         t.select(t.copy);
       },
       "song.wav",
       {"other.wav", "song.wav"},
       true},
      {"the copy renamed away, and a recording without undo steps renamed to its name",
       [](CopiedApp& t) {
         EXPECT_TRUE(t.app.rename_recording("kept"));
         t.select("other.wav");
         t.app.history.update([](auto& h) { h.erase("other.wav"); });
         EXPECT_TRUE(t.app.rename_recording("take (cleaned)"));
       },
       "take (cleaned).wav",
       {"kept.wav", "take (cleaned).wav", "take.wav"},
       false},
      {"another file moved onto the copy's name from outside",
       [](CopiedApp& t) {
         write_file(t.root / "elsewhere.wav", "another recording");
         fs::rename(t.root / "elsewhere.wav", t.at(t.copy));
       },
       "take (cleaned).wav",
       {"other.wav", "take (cleaned).wav", "take.wav"},
       false},
      // ext4 hands a freed inode to the next file at once, so the new file may well have the
      // copy's device and inode.
      {"the copy deleted and another recording copied to its name",
       [](CopiedApp& t) {
         fs::remove(t.at(t.copy));
         fs::copy_file(t.at("other.wav"), t.at(t.copy));
       },
       "take (cleaned).wav",
       {"other.wav", "take (cleaned).wav", "take.wav"},
       false},
      {"the copy deleted and a file of its length and time put in its place",
       [](CopiedApp& t) {
         const fs::path copy = t.at(t.copy);
         const auto size = fs::file_size(copy);
         const auto time = fs::last_write_time(copy);
         fs::remove(copy);
         write_file(copy, std::string(size, 'x'));
         fs::last_write_time(copy, time);
       },
       "take (cleaned).wav",
       {"other.wav", "take (cleaned).wav", "take.wav"},
       false,
       true},
      {"the copy saved over in place",
       [](CopiedApp& t) { write_file(t.at(t.copy), "another recording"); },
       "take (cleaned).wav",
       {"other.wav", "take (cleaned).wav", "take.wav"},
       false},
      {"the copy saved over in place with as many bytes, a second later",
       [](CopiedApp& t) {
         const fs::path copy = t.at(t.copy);
         const auto time = fs::last_write_time(copy);
         write_file(copy, std::string(fs::file_size(copy), 'x'));
         fs::last_write_time(copy, time + std::chrono::seconds(1));
       },
       "take (cleaned).wav",
       {"other.wav", "take (cleaned).wav", "take.wav"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CopiedApp t;
    if (row.by_birth_time && !core::identity_of(t.at(t.copy))->birth) continue;
    row.before(t);
    ASSERT_FALSE(t.app.error.peek()) << *t.app.error.peek();
    const std::string at_copys_name = testing::read_file(t.at(t.copy));
    (void)t.commands();
    undo(t.app);
    EXPECT_FALSE(t.app.error.peek());
    EXPECT_EQ(file_name_text(t.app.current().value_or("")), row.current);
    EXPECT_EQ(t.tree(), row.tree);
    EXPECT_EQ(t.app.last_clean.peek().has_value(), !row.removed);
    const Names sent = t.commands();
    if (row.removed) {
      // The player lets go of the copy before it is deleted; the source is loaded again.
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), "unload");
      EXPECT_EQ(sent.back(), fmt::format("load {} 16000", row.current));
    } else {
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "unload"), 0);
      EXPECT_TRUE(testing::read_file(t.at(t.copy)) == at_copys_name) << "changed";
    }
  }
}

TEST(ApplyCutsTest, ACopyThatCannotBeDeletedStaysAndThePlayerStaysUnloaded) {
  CopiedApp t;
  const std::string copy = "take (cleaned).wav";
  fs::remove(t.at(copy));
  fs::create_directory(t.at(copy));
  testing::write_file(t.at(copy) / "keep", "x");
  // As if the job had left this folder, so that the undo tries to remove it.
  t.app.last_clean.update([&](auto& last) { last->file = core::identity_of(t.at(copy)); });
  const core::Cutlist before = t.app.cutlist.peek();
  testing::WriteLog log(t.app);
  undo(t.app);
  EXPECT_EQ(log.take(), Names{"error"});
  EXPECT_EQ(t.app.error.peek(), "Could not remove take (cleaned).wav: Is a directory");
  EXPECT_EQ(t.commands(), Names{"unload"});
  EXPECT_EQ(t.app.cutlist.peek(), before);
  EXPECT_EQ(testing::read_file(t.at(copy) / "keep"), "x");
  EXPECT_EQ(t.app.current(), t.at(copy));
}

TEST(ApplyCutsTest, AVideoCopyMadeByFfmpegCarriesItsOwnAudioStartInItsSplits) {
  const testing::PrivateDataHome data;  // its tools folder holds Debian's ffmpeg
  fs::create_directories(tools::dir());
  fs::create_symlink("/usr/bin/ffmpeg", tools::dir() / "ffmpeg");
  constexpr uint32_t kRate = 48'000;
  constexpr double kFrame = 1.0 / 25;  // one video frame of the source
  JobApp t;
  const TempDir made;
  fs::copy_file(testing::make_h264_source(made, 4, kRate), t.at("clip.mp4"));
  const audio::SharedScan scan = t.select("clip.mp4");
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->info.sample_rate, kRate);
  // Kept: 0 to 1 s, 2 to 3 s and 3 s to the end, each a range of its own.
  core::RecordingEdit e;
  e.splits = {split_at(kRate, true, "Gone"), split_at(2 * kRate, false, "Two"),
              split_at(3 * kRate, false, "Three")};
  t.set_edit(e);
  t.app.cutlist.update([](core::Cutlist& c) { c.export_.video.crf = 30; });
  const core::ApplyCutsPlan plan = e.plan_apply_cuts(scan->info.frames);
  ASSERT_EQ(plan.kept.size(), 3u);

  apply_cuts(t.app);
  t.finish();
  ASSERT_FALSE(t.app.error.peek()) << *t.app.error.peek();
  const std::string copy = "clip (cleaned).mp4";
  EXPECT_EQ(t.tree(), (Names{"clip (cleaned).mp4", "clip.mp4"}));
  EXPECT_EQ(t.app.current(), t.at(copy));

  // ffmpeg's AAC encoder starts the copy's sound 1024 priming samples after time zero.
  const std::optional<double> start = audio::mp4::audio_start(t.at(copy));
  ASSERT_TRUE(start);
  EXPECT_NEAR(*start * kRate, 1024, 0.5);
  core::RecordingEdit want = plan.copy;
  for (core::Split& s : want.splits) s.at += 1024;
  want.status = core::Status::InProgress;
  EXPECT_EQ(t.app.cutlist.peek().recordings.at(copy), want);

  double kept_seconds = 0;
  for (const core::SampleRange& r : plan.kept)
    kept_seconds += static_cast<double>(r.end - r.start) / kRate;
  const std::string duration = testing::probe(t.at(copy)).at("duration");
  EXPECT_NEAR(std::stod(duration), kept_seconds, kFrame * plan.kept.size()) << duration;
}

// A source replaced on disk since its analysis (another file moved to its name) is not cut by
// that analysis: the job writes no copy, says why, and the file is analysed again; its edit
// stays. The file's analysis comes from the scan cache, as the scan thread makes it.
TEST(ApplyCutsTest, ASourceReplacedSinceItsAnalysisGivesNoCopyAndIsAnalysedAgain) {
  struct Row {
    const char* name;
    const char* replacement;  // none: the file stays as it was analysed
    bool same_time = false;   // moved in with the old one's modification time
  };
  const Row rows[] = {
      {"unchanged", nullptr},
      {"replaced by a longer file at another rate", "counter16.wav"},
      {"replaced by a shorter file", "counter16_mono.wav"},
      {"replaced by a copy of the same size and time", "counter16_8k.wav", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::PrivateDataHome data;
    JobApp t;
    t.add("take.wav", "counter16_8k.wav");
    t.app.open(t.music);
    const auto scan = testing::analysed(t.app, t.at("take.wav"));
    ASSERT_TRUE(scan) << scan.error().message();
    core::RecordingEdit e;
    e.splits = {split_at(8'000, true)};
    t.set_edit(e);
    const core::Cutlist before = t.app.cutlist.peek();
    // Another program moves a file of its own to the name.
    if (row.replacement) {
      fs::copy_file(testing::fixture(row.replacement), t.root / "new.wav");
      if (row.same_time)
        fs::last_write_time(t.root / "new.wav", fs::last_write_time(t.at("take.wav")));
      fs::rename(t.root / "new.wav", t.at("take.wav"));
    }
    apply_cuts(t.app);
    t.finish();
    if (!row.replacement) {
      EXPECT_FALSE(t.app.error.peek());
      EXPECT_EQ(t.tree(), (Names{"take (cleaned).wav", "take.wav"}));
      continue;
    }
    EXPECT_EQ(t.app.error.peek(),
              "Could not apply the cuts: take.wav changed since it was analysed; it is being "
              "analysed again");
    EXPECT_EQ(t.tree(), Names{"take.wav"});
    EXPECT_EQ(t.app.cutlist.peek(), before);
    EXPECT_FALSE(t.app.scans.peek().contains(t.at("take.wav")));
    EXPECT_EQ(t.scanner.queues.scans(), std::vector<fs::path>{t.at("take.wav")});
    EXPECT_EQ(t.app.current(), t.at("take.wav"));
  }
}

}  // namespace
}  // namespace korvanta::cleaning
