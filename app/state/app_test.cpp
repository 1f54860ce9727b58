#include "app/state/app.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/state/testing.hpp"
#include "tests/support/env.hpp"
#include "tests/support/sync_log.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unlink_hook.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;

constexpr std::string_view kCutlist = core::Cutlist::kFileName;

// A cut list with one recording, so that a saved file is easy to tell from the default.
void give_cutlist(const App& app) {
  app.cutlist.update([](core::Cutlist& c) { c.recordings["a.wav"].status = core::Status::Done; });
}

TEST(AppTest, MarkDirtyMovesTheMarkToNow) {
  TestApp t;
  t.app.mark_dirty();
  const auto first = t.clock.now();
  EXPECT_EQ(t.app.dirty_since.peek(), first);
  t.clock.advance(250ms);
  t.app.mark_dirty();
  EXPECT_EQ(t.app.dirty_since.peek(), first + 250ms);
}

TEST(AppTest, TwoSavesWriteOnce) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  give_cutlist(t.app);
  WriteLog log(t.app);
  t.app.mark_dirty();
  t.app.save();
  EXPECT_EQ(log.take(), (Names{"dirty_since", "dirty_since"}));
  ASSERT_TRUE(fs::exists(dir / kCutlist));
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());

  fs::remove(dir / kCutlist);
  t.app.save();
  EXPECT_TRUE(log.take().empty());
  EXPECT_FALSE(fs::exists(dir / kCutlist));
}

TEST(AppTest, AFailedSaveReportsOnceClearsTheMarkAndTheNextChangeSavesAgain) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  give_cutlist(t.app);
  const fs::path blocker = dir / ".korvanta.cutlist.json.tmp";
  fs::create_directory(blocker);  // the writer's temporary file cannot be made
  WriteLog log(t.app);
  t.app.mark_dirty();
  t.app.save();
  EXPECT_EQ(log.take(), (Names{"dirty_since", "dirty_since", "error", "save_failed"}));
  EXPECT_EQ(t.app.error.peek(), "Could not save the cutlist: Is a directory");
  EXPECT_FALSE(t.app.dirty_since.peek());
  EXPECT_TRUE(t.app.save_failed.peek());
  t.app.save();  // no mark: no second attempt, no second message
  EXPECT_TRUE(log.take().empty());

  fs::remove(blocker);
  t.app.mark_dirty();
  t.app.save();
  EXPECT_EQ(log.take(), (Names{"dirty_since", "dirty_since", "save_failed"}));
  EXPECT_FALSE(t.app.save_failed.peek());
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
}

// Another copy of the program, open on the same folder, saves its cut list at the same moment: its
// whole save runs while this one's save has written its temporary file and not yet renamed it, or
// it makes its temporary file between this save's removal of what held the name and its creation.
// This save then renames nothing (the name holds the other's file, or nothing), says so, and the
// autosave writes it again without any change of the user's: the last whole write wins.
TEST(AppTest, ASaveOvertakenByAnotherCopyOfTheProgramIsWrittenAgainByTheAutosave) {
  for (const bool at_creation : {false, true}) {
    SCOPED_TRACE(at_creation ? "at its creation" : "during its write");
    TempDir dir;
    TestApp t;
    t.app.folder.set(dir.path());
    give_cutlist(t.app);
    const std::string temp = ".korvanta.cutlist.json.tmp";
    bool overtaken = false;
    const auto other_copy = [&](const std::string& path) {
      if (overtaken || fs::path(path).filename() != temp) return;
      overtaken = true;
      if (!at_creation) {
        EXPECT_TRUE(core::Cutlist::default_().save(dir.path()));
        return;
      }
      // The other copy's file, made exclusively and half written.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "{\"half", 6), 6);
      ::close(fd);
    };
    {
      std::optional<testing::SyncLog> during_write;
      std::optional<testing::UnlinkHook> at_create;
      if (at_creation)
        at_create.emplace(other_copy);
      else
        during_write.emplace(other_copy);
      t.app.mark_dirty();
      t.app.save();
    }
    ASSERT_TRUE(overtaken);
    EXPECT_EQ(t.app.error.peek(),
              "Could not save the cutlist: another program wrote at its temporary name");
    EXPECT_TRUE(t.app.save_failed.peek());
    if (at_creation)
      EXPECT_FALSE(fs::exists(dir / kCutlist));
    else
      EXPECT_EQ(core::Cutlist::load(dir.path()).value(), core::Cutlist::default_());

    t.clock.advance(401ms);
    t.app.tick();
    EXPECT_FALSE(t.app.save_failed.peek());
    EXPECT_FALSE(t.app.dirty_since.peek());
    EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    EXPECT_FALSE(fs::exists(dir / temp));
  }
}

TEST(AppTest, WithoutAFolderASaveClearsTheMarkAndWritesNothing) {
  TempDir cwd;
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  {
    TestApp t;
    give_cutlist(t.app);
    t.app.mark_dirty();
    t.app.save();
    EXPECT_FALSE(t.app.dirty_since.peek());
    EXPECT_FALSE(t.app.error.peek());
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(AppTest, TheFactoriesRunInOrderPlayerScannerExporter) {
  Names order;
  audio::UnconnectedPlayer player = audio::Player::unconnected();
  exporting::UnconnectedExportWorker exporter = exporting::ExportWorker::unconnected();
  AppDeps deps;
  deps.player = [&] {
    order.push_back("player");
    return player.player;
  };
  deps.scanner = [&] {
    order.push_back("scanner");
    return std::make_shared<audio::Scanner>(audio::Scanner::unconnected().scanner);
  };
  deps.exporter = [&] {
    order.push_back("exporter");
    return exporter.worker;
  };
  deps.now = [] { return Clock::time_point{}; };
  const App app = App::new_(std::move(deps));
  EXPECT_EQ(order, (Names{"player", "scanner", "exporter"}));
  app.player_handle().play();
  EXPECT_TRUE(player.commands.try_recv());  // the App holds what the factory made
}

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(AppTest, TheProductionDependenciesStartTheThreeNamedThreads) {
  TempDir config;
  testing::Env env;
  env.set("XDG_CONFIG_HOME", config.path().c_str());
  const App app = App::new_(AppDeps::production());
  EXPECT_EQ(app.settings_folder(), config / "korvanta");
  const std::set<std::string> wanted = {"korvanta-audio", "korvanta-scan", "korvanta-export"};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::set<std::string> missing = wanted;
  while (!missing.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto names = thread_names();
    std::erase_if(missing, [&](const std::string& n) { return names.count(n) != 0; });
    if (!missing.empty()) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(missing.empty()) << *missing.begin();
}

TEST(AppTest, TheCurrentRecordingItsNameAndItsAnalysis) {
  const auto scan = std::make_shared<const audio::Scan>();
  struct Case {
    const char* name;
    std::optional<size_t> selected;
    std::optional<ScanState> state;  // of /m/b.wav
    std::optional<fs::path> current;
    std::optional<std::string> current_name;
    bool ready;
  };
  const Case cases[] = {
      {"nothing selected", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"past the end", 3, std::nullopt, std::nullopt, std::nullopt, false},
      {"not analysed", 1, std::nullopt, "/m/b.wav", "b.wav", false},
      {"loading", 1, ScanState{ScanState::Loading{0.5f}}, "/m/b.wav", "b.wav", false},
      {"failed", 1, ScanState{ScanState::Failed{"no"}}, "/m/b.wav", "b.wav", false},
      {"ready", 1, ScanState{ScanState::Ready{scan}}, "/m/b.wav", "b.wav", true},
      {"invalid UTF-8", 2, std::nullopt, "/m/\xff.wav", "\xEF\xBF\xBD.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app.recordings.set({"/m/a.wav", "/m/b.wav", "/m/\xff.wav"});
    t.app.selected.set(c.selected);
    if (c.state) t.app.scans.update([&](auto& m) { m.emplace("/m/b.wav", *c.state); });
    EXPECT_EQ(t.app.current(), c.current);
    EXPECT_EQ(t.app.current_name(), c.current_name);
    EXPECT_EQ(t.app.current_scan(), c.ready ? scan : nullptr);
  }
}

// The tracks and the split summary of an entry follow every write of the cut list, also when a
// later build takes over the storage of an earlier one, and a list that a reader still holds is
// left as it was.
TEST(AppTest, SharedTracksAndSummariesFollowEachWrite) {
  TestApp t;
  const App& app = t.app;
  const uint64_t total = 10000;
  const auto split = [](uint64_t at, core::SplitState state, std::string title) {
    core::Split s;
    s.at = at;
    s.state = state;
    s.track.title = std::move(title);
    s.track.drop = at % 3000 == 0;
    return s;
  };
  using core::SplitState;
  // Lists of several lengths in turn, the last out of order.
  const std::vector<std::vector<core::Split>> lists = {
      {split(1000, SplitState::Confirmed, "a"), split(3000, SplitState::Suggested, "")},
      {split(1000, SplitState::Confirmed, ""), split(2000, SplitState::Confirmed, "b"),
       split(6000, SplitState::Suggested, ""), split(9000, SplitState::Suggested, "c")},
      {split(500, SplitState::Suggested, "")},
      {split(4000, SplitState::Confirmed, "d"), split(3000, SplitState::Suggested, ""),
       split(8000, SplitState::Confirmed, "")},
  };
  const std::vector<SplitSummary> summaries = {
      {1, 1, true}, {2, 2, true}, {0, 1, true}, {2, 1, false}};
  EXPECT_EQ(app.edit_tracks("a.wav", total), nullptr);
  EXPECT_EQ(app.split_summary("a.wav"), SplitSummary{});
  std::vector<SharedTracks> held;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < lists.size(); ++i) {
      SCOPED_TRACE(fmt::format("round {}, list {}", round, i));
      app.cutlist.update([&](core::Cutlist& c) { c.recordings["a.wav"].splits = lists[i]; });
      const core::RecordingEdit& e = app.cutlist.peek().recordings.at("a.wav");
      const SharedTracks built = app.edit_tracks("a.wav", total);
      ASSERT_NE(built, nullptr);
      EXPECT_EQ(app.edit_tracks("a.wav", total), built);  // once per write
      EXPECT_EQ(built->tracks, e.tracks(total));
      EXPECT_EQ(built->titles, e.track_titles(total));
      std::vector<size_t> dropped;
      for (const core::Track& tr : built->tracks)
        if (tr.meta.drop) dropped.push_back(tr.index);
      EXPECT_EQ(built->dropped, dropped);
      EXPECT_EQ(app.split_summary("a.wav"), summaries[i]);
      // The first round's lists stay held, the later ones are let go at once.
      if (round == 0) held.push_back(built);
    }
  }
  for (size_t i = 0; i < held.size(); ++i) {
    core::RecordingEdit e;
    e.splits = lists[i];
    EXPECT_EQ(held[i]->tracks, e.tracks(total)) << "held list " << i;
  }
}

TEST(AppTest, AMemoOverTheSkipRangesPassesOnOnlyChangedRanges) {
  TestApp t;
  const App& app = t.app;
  app.recordings.set({"/m/a.wav"});
  app.selected.set(0);
  // A split at 1000; the silence at the start is cut, the one around the split kept.
  app.cutlist.update([](core::Cutlist& c) {
    core::RecordingEdit& e = c.recordings["a.wav"];
    core::Split split;
    split.at = 1000;
    e.insert_split(split);
    e.silences = {{0, 100, false}, {950, 1050, true}};
  });
  ui::Memo<std::vector<core::SampleRange>> ranges([app] { return app.skip_ranges(); });
  int heard = 0;
  ui::Memo<int> reader([&] {
    ranges.get();
    return ++heard;
  });
  const auto heard_after = [&](auto&& change) {
    change();
    return reader.peek();
  };
  using Ranges = std::vector<core::SampleRange>;
  EXPECT_EQ(reader.peek(), 1);
  EXPECT_EQ(ranges.peek(), Ranges{});

  // An edit while the preview is off changes nothing.
  EXPECT_EQ(heard_after([&] {
              app.cutlist.update([](auto& c) { c.recordings["a.wav"].silences[1].keep = false; });
            }),
            1);
  EXPECT_EQ(heard_after([&] { app.preview_cuts.set(true); }), 2);
  EXPECT_EQ(ranges.peek(), (Ranges{{0, 100}, {950, 1050}}));
  // An edit that changes the ranges.
  EXPECT_EQ(heard_after([&] {
              app.cutlist.update([](auto& c) { c.recordings["a.wav"].silences[0].keep = true; });
            }),
            3);
  EXPECT_EQ(ranges.peek(), (Ranges{{950, 1050}}));
  // An edit that keeps them.
  EXPECT_EQ(heard_after([&] {
              app.cutlist.update([](auto& c) { c.recordings["a.wav"].head.title = "Intro"; });
            }),
            3);
  // Another recording without an entry, then the preview off again.
  EXPECT_EQ(heard_after([&] {
              app.recordings.set({"/m/a.wav", "/m/b.wav"});
              app.selected.set(1);
            }),
            4);
  EXPECT_EQ(ranges.peek(), Ranges{});
  EXPECT_EQ(heard_after([&] { app.preview_cuts.set(false); }), 4);
}

}  // namespace
}  // namespace korvanta::state
