/*
 * Checks a rename of the current recording in a real folder: the files that move, the player
 * commands, and the App's records under the old name or path. A RenameFixture opens the folder; a
 * test sets records, calls rename_recording() and compares the disk and the cells, with a Kept
 * taken beforehand where nothing may change. The executable's rename and renameat2 are replaced
 * here, so a test can make a file or folder appear at the target after the App has checked the
 * name. The global g_appearing carries that request; a test sets it just before the call and
 * clears it after.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/folder_testing.hpp"
#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::state {
namespace {

// What another program puts at a name just before a rename onto it, as it could between the
// App's check of the name and the rename itself: set while a test plays it.
struct Appearing {
  // Compared as text with the target of the call, so it must be spelled just as the App passes it.
  std::string at;
  bool folder = false;
};
std::optional<Appearing> g_appearing;

void appear_before_rename_onto(const char* to) {
  // Renames onto other names, or with nothing set, go through untouched.
  if (!g_appearing || g_appearing->at != to) return;
  if (g_appearing->folder) {
    std::filesystem::create_directory(g_appearing->at);
  } else {
    testing::write_file(g_appearing->at, "another program's file");
  }
  // It appears once, so a later rename onto the name is not met by a second one.
  g_appearing.reset();
}

}  // namespace
}  // namespace korvanta::state

// Every rename of the executable comes here first, whichever call makes it.
extern "C" int rename(const char* from, const char* to) noexcept {
  // Before the real call, so that the call itself finds the name taken.
  korvanta::state::appear_before_rename_onto(to);
  using Rename = int (*)(const char*, const char*);
  // A plain call by name would end up in this function again; RTLD_NEXT looks past the executable
  // to the C library's definition. The static keeps the pointer after the first call.
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

// The rename that can refuse an existing target needs flags, which plain rename lacks. from_dir
// and to_dir are passed on but take no part in the match.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
  korvanta::state::appear_before_rename_onto(to);
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
  return real(from_dir, from, to_dir, to, flags);
}

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using exporting::ExportStatus;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::WriteLog;
using Names = std::vector<std::string>;
using Paths = std::vector<fs::path>;

// What a refused rename must leave as it was.
struct Kept {
  Paths recordings;
  std::optional<size_t> selected;
  core::Cutlist cutlist;
  Names history;  // the keys
  std::map<std::string, ExportStatus> exports;
  std::map<fs::path, ScanState> scans;
  std::map<fs::path, audio::SharedLoudnessMap> loudness;
  // Compares every member, so one added above is checked at once, provided kept() fills it.
  friend bool operator==(const Kept&, const Kept&) = default;
};

// The opened folder, with what a refused rename must leave alone and the records a test sets.
struct RenameFixture : testing::FolderApp {
  using FolderApp::FolderApp;

  Kept kept() const {
    Names keys;
    for (const auto& [k, v] : app.history.peek()) keys.push_back(k);
    // In the order of Kept's members, as the braces fill them by position.
    return {app.recordings.peek(), app.selected.peek(), app.cutlist.peek(), keys,
            app.exports.peek(),    app.scans.peek(),    app.loudness.peek()};
  }
  void status(const std::string& name, ExportStatus s) const {
    app.exports.update([&](auto& m) { m.insert_or_assign(name, std::move(s)); });
  }
  // An export folder of `stem`, holding one track.
  void export_folder(const std::string& stem) const {
    fs::create_directory(at(stem));
    // A file inside lets tree() show that the folder moved with its content.
    write_file(at(stem) / "01 - Track 1.mp3", "");
  }
};

TEST(RenameTest, NoCurrentRecordingOrTheSameNameChangesNothing) {
  struct Case {
    const char* name;
    const char* typed;
    bool select;
    bool result;
  };
  // A typed name that leads to the present file name gives no target, and rename_recording()
  // returns true without any work; only the missing selection is a failure.
  const Case cases[] = {
      {"nothing selected", "b", false, false},
      {"the current name", "a", true, true},
      {"a name that sanitises to it", " a. ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenameFixture f({"a.mp3", "b.mp3"});
    if (!c.select) f.app.selected.set(std::nullopt);
    // Read before the call to show that the cut-list file is not rewritten with other content.
    const std::string on_disk = read_file(f.at(std::string(core::Cutlist::kFileName)));
    WriteLog log(f.app);
    EXPECT_EQ(f.app.rename_recording(c.typed), c.result);
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(f.commands().empty());
    EXPECT_EQ(f.tree(), (Names{"a.mp3", "b.mp3"}));
    EXPECT_EQ(read_file(f.at(std::string(core::Cutlist::kFileName))), on_disk);
  }
}

TEST(RenameTest, ACaseOnlyRenameMovesTheFileItsFolderAndEveryKey) {
  // Between two others that sort around either spelling, so the index stays 1.
  RenameFixture f({"a.mp3", "take1.mp3", "z.mp3"});
  const App& app = f.app;
  app.select(1);
  const fs::path from = f.at("take1.mp3");
  const fs::path to = f.at("Take1.mp3");
  f.export_folder("take1");
  const auto scan = f.ready("take1.mp3", 4410);
  const auto map = std::make_shared<const core::LoudnessMap>();
  app.loudness.update([&](auto& m) { m.emplace(from, map); });
  // Names the old folder, and must still do so after the rename: the status records where the
  // export was written.
  const ExportStatus exported{ExportStatus::Exported{f.at("take1"), 1}};
  f.status("take1.mp3", exported);
  app.cutlist.update(
      [](core::Cutlist& c) { c.recordings["take1.mp3"].status = core::Status::Done; });
  // A marked snapshot, to tell the moved history from a new, empty one.
  core::Snapshot step;
  step.head.title = "before";
  app.history.update([&](auto& h) { h["take1.mp3"].push(step); });
  const cleaning::CleanedCopy last{from, f.at("take1 (cleaned).wav")};
  app.last_clean.set(last);
  // The position must go back to 0, while the view and the selected split below must stay.
  app.position.set(900);
  app.view.set(WaveView{300, 10.0});
  app.selected_split.set(2);
  (void)f.commands();

  WriteLog log(app);
  EXPECT_TRUE(app.rename_recording("Take1"));
  // The index stays and is written again, so that the window title follows the new name.
  const Names writes = log.take();
  EXPECT_NE(std::find(writes.begin(), writes.end(), "selected"), writes.end());
  EXPECT_EQ(app.error.peek(), std::nullopt);
  EXPECT_EQ(f.tree(), (Names{"Take1", "Take1.mp3", "Take1/01 - Track 1.mp3", "a.mp3", "z.mp3"}));
  // The fixture writes each file's name into it, so the old name as content proves that this is
  // the same file.
  EXPECT_EQ(read_file(to), "take1.mp3");

  const auto& edits = app.cutlist.peek().recordings;
  EXPECT_FALSE(edits.contains("take1.mp3"));
  ASSERT_TRUE(edits.contains("Take1.mp3"));
  EXPECT_EQ(edits.at("Take1.mp3").status, core::Status::Done);
  EXPECT_EQ(core::Cutlist::load(f.music).value(), app.cutlist.peek());  // saved at once
  EXPECT_FALSE(app.dirty_since.peek());
  ASSERT_EQ(app.history.peek().size(), 1u);
  EXPECT_EQ(app.history.peek().at("Take1.mp3").undo_list, std::vector<core::Snapshot>{step});
  EXPECT_EQ(app.exports.peek(), (std::map<std::string, ExportStatus>{{"Take1.mp3", exported}}));
  EXPECT_EQ(app.scans.peek().size(), 1u);
  EXPECT_EQ(app.scans.peek().at(to), ScanState{{ScanState::Ready{scan}}});
  EXPECT_EQ(app.loudness.peek(), (std::map<fs::path, audio::SharedLoudnessMap>{{to, map}}));

  EXPECT_EQ(app.recordings.peek(), (Paths{f.at("a.mp3"), to, f.at("z.mp3")}));
  EXPECT_EQ(app.selected.peek(), 1u);
  // The unload comes before the file moves, the load after it under the new path.
  EXPECT_EQ(f.commands(), (Names{"unload", "load Take1.mp3 4410"}));
  EXPECT_TRUE(f.scanner.queues.loudness().empty());  // its map moved with it
  EXPECT_EQ(app.position.peek(), 0u);
  EXPECT_EQ(app.view.peek(), (WaveView{300, 10.0}));
  EXPECT_EQ(app.selected_split.peek(), 2u);
  // Only the source was renamed; its copy keeps its path.
  EXPECT_EQ(app.last_clean.peek(), (cleaning::CleanedCopy{to, last.copy}));
}

TEST(RenameTest, TheLastApplyCutsFollowsItsSourceAndItsCopy) {
  struct Case {
    const char* renamed;
    const char* typed;
    const char* original;  // of the last Apply cuts afterwards
    const char* copy;
  };
  // The extension stays, so "kept" becomes kept.wav. The third recording is neither source nor
  // copy and leaves both paths alone.
  const Case cases[] = {
      {"take (cleaned).wav", "kept", "take.wav", "kept.wav"},
      {"take.wav", "song", "song.wav", "take (cleaned).wav"},
      {"other.wav", "else", "take.wav", "take (cleaned).wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renamed);
    RenameFixture f({"other.wav", "take (cleaned).wav", "take.wav"});
    const auto& listed = f.app.recordings.peek();
    // Found by path, since the index depends on how the folder sorts the names.
    f.app.select(std::find(listed.begin(), listed.end(), f.at(c.renamed)) - listed.begin());
    core::FileIdentity copy;
    // A recognisable value shows that the copy's identity survives the change of its path.
    copy.inode = 9;
    f.app.last_clean.set(cleaning::CleanedCopy{f.at("take.wav"), f.at("take (cleaned).wav"), copy});
    EXPECT_TRUE(f.app.rename_recording(c.typed));
    EXPECT_EQ(f.app.error.peek(), std::nullopt);
    EXPECT_EQ(f.app.last_clean.peek(),
              (cleaning::CleanedCopy{f.at(c.original), f.at(c.copy), copy}));
  }
}

TEST(RenameTest, ATakenNameOrARunningExportRefusesBeforeAnythingChanges) {
  struct Case {
    const char* name;
    Names files;
    const char* typed;
    std::optional<ExportStatus> status;  // of a.mp3
    Names folders;                       // export folders made first
    const char* message;
  };
  // Names that differ only in case have to be two separate files or folders for the target to be
  // taken. The last case breaks two rules at once and shows that the export is checked before the
  // name.
  const Case cases[] = {
      {"another file's name",
       {"a.mp3", "b.mp3"},
       "b",
       {},
       {},
       "There is already a file named “b.mp3”."},
      {"the other-case file exists",
       {"a.mp3", "A.mp3"},
       "A",
       {},
       {},
       "There is already a file named “A.mp3”."},
      {"a dangling link with the new name",
       {"a.mp3", "link:b.mp3"},
       "b",
       {},
       {},
       "There is already a file named “b.mp3”."},
      {"both export folders exist",
       {"a.mp3"},
       "c",
       {},
       {"a", "c"},
       "There is already a folder named “c”."},
      {"the other-case folder exists",
       {"a.mp3"},
       "A",
       {},
       {"a", "A"},
       "There is already a folder named “A”."},
      {"export queued",
       {"a.mp3"},
       "b",
       ExportStatus{ExportStatus::Queued{}},
       {},
       "Wait for the export to finish before renaming."},
      {"export exporting, before the taken name",
       {"a.mp3", "b.mp3"},
       "b",
       ExportStatus{ExportStatus::Exporting{1, 3, 0.5f}},
       {},
       "Wait for the export to finish before renaming."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenameFixture f(c.files);
    // "a.mp3" and "A.mp3" sort alike and keep the order the folder gave them.
    const auto& listed = f.app.recordings.peek();
    f.app.select(std::find(listed.begin(), listed.end(), f.at("a.mp3")) - listed.begin());
    ASSERT_EQ(f.app.current(), f.at("a.mp3"));
    (void)f.commands();
    for (const auto& d : c.folders) f.export_folder(d);
    if (c.status) f.status("a.mp3", *c.status);
    f.ready("a.mp3", 100);
    // A running comparison makes a step past the checks visible: stopping it would send player
    // commands and write this cell.
    f.app.ab.set(ab::AbState{ab::AbState::Active{false, core::Profile::flac(), 0, 10}});
    const Names tree = f.tree();
    const Kept kept = f.kept();
    WriteLog log(f.app);
    EXPECT_FALSE(f.app.rename_recording(c.typed));
    EXPECT_EQ(log.take(), (Names{"error"}));
    EXPECT_EQ(f.app.error.peek(), c.message);
    EXPECT_TRUE(f.commands().empty());
    EXPECT_EQ(f.tree(), tree);
    EXPECT_TRUE(f.kept() == kept);
  }
}

TEST(RenameTest, TheNameARunningApplyCutsWillGiveItsCopyIsTaken) {
  RenameFixture f({"a.wav", "take.mp3"});
  ASSERT_EQ(f.app.current(), f.at("a.wav"));
  // Nothing exists on disk at the copy's path, so only the job can make the name taken. The
  // current recording is a .wav because the target keeps its extension and has to match the
  // copy's.
  f.app.cleaning.set(
      cleaning::CleanJob{nullptr, f.at("take.mp3"), f.at("take (cleaned).wav"), {}, 0.5f});
  const Names tree = f.tree();
  const Kept kept = f.kept();
  WriteLog log(f.app);
  EXPECT_FALSE(f.app.rename_recording("take (cleaned)"));
  EXPECT_EQ(log.take(), (Names{"error"}));
  EXPECT_EQ(f.app.error.peek(), "There is already a file named “take (cleaned).wav”.");
  EXPECT_TRUE(f.commands().empty());
  EXPECT_EQ(f.tree(), tree);
  EXPECT_TRUE(f.kept() == kept);
}

TEST(RenameTest, AFinishedExportOrAnApplyCutsJobDoesNotBlockAndTheStatusMoves) {
  struct Case {
    const char* name;
    std::optional<ExportStatus> status;
    bool cleaning;
  };
  // None of these statuses counts as running, and a running Apply cuts blocks only the name of its
  // copy, a (cleaned).wav, not b.mp3.
  const Case cases[] = {
      {"failed", ExportStatus{ExportStatus::Failed{"disk full"}}, false},
      {"cancelled", ExportStatus{ExportStatus::Cancelled{}}, false},
      {"exported", ExportStatus{ExportStatus::Exported{"/x/a", 3}}, false},
      {"Apply cuts running", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenameFixture f({"a.mp3"});
    if (c.status) f.status("a.mp3", *c.status);
    if (c.cleaning)
      f.app.cleaning.set(
          cleaning::CleanJob{nullptr, f.at("a.mp3"), f.at("a (cleaned).wav"), {}, 0.5f});
    EXPECT_TRUE(f.app.rename_recording("b"));
    EXPECT_EQ(f.app.error.peek(), std::nullopt);
    EXPECT_EQ(f.tree(), (Names{"b.mp3"}));
    // The status must be under the new name alone, and with its old value: /x/a stays the exported
    // folder.
    std::map<std::string, ExportStatus> statuses;
    if (c.status) statuses.emplace("b.mp3", *c.status);
    EXPECT_EQ(f.app.exports.peek(), statuses);
    // The running job's source follows, so that its end remembers the source where it is.
    if (c.cleaning) {
      EXPECT_EQ(f.app.cleaning.peek()->original, f.at("b.mp3"));
    }
  }
}

TEST(RenameTest, ANeverExportedRecordingLeavesAFolderOfTheNewStemAlone) {
  RenameFixture f({"a.mp3"});
  // The recording has no folder a, so there is nothing to move and folder b is no obstacle.
  f.export_folder("b");
  EXPECT_TRUE(f.app.rename_recording("b"));
  EXPECT_EQ(f.app.error.peek(), std::nullopt);
  EXPECT_EQ(f.tree(), (Names{"b", "b.mp3", "b/01 - Track 1.mp3"}));
}

TEST(RenameTest, TheAnalysisDecidesBetweenReloadingAndQueueingUnderTheNewPath) {
  struct Case {
    const char* name;
    std::optional<ScanState> scan;  // Ready gets a scan of 100 frames
    bool loudness;
    Names commands;
    bool scan_first;      // the new path heads the scan queue
    bool loudness_first;  // the new path heads the loudness queue
  };
  // Only its kind is used; the loop has f.ready() make the scan itself.
  const ScanState ready{{ScanState::Ready{}}};
  const Case cases[] = {
      {"ready with loudness", ready, true, {"unload", "load zz.mp3 100"}, false, false},
      {"ready without loudness", ready, false, {"unload", "load zz.mp3 100"}, false, true},
      {"analysing", ScanState{{ScanState::Loading{0.5f}}}, false, {"unload"}, true, false},
      {"failed", ScanState{{ScanState::Failed{"bad"}}}, false, {"unload"}, true, false},
      {"not seen yet", std::nullopt, false, {"unload"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // zz sorts after both others, so the index goes from 0 to 2.
    RenameFixture f({"a.mp3", "m.mp3", "z.mp3"});
    const fs::path to = f.at("zz.mp3");
    audio::SharedScan scan;
    if (c.scan && std::holds_alternative<ScanState::Ready>(c.scan->value))
      scan = f.ready("a.mp3", 100);
    else if (c.scan)
      f.app.scans.update([&](auto& m) { m.emplace(f.at("a.mp3"), *c.scan); });
    if (c.loudness)
      f.app.loudness.update(
          [&](auto& m) { m.emplace(f.at("a.mp3"), std::make_shared<core::LoudnessMap>()); });
    // With m.mp3 already waiting, a prioritised path has something to go ahead of.
    f.app.scanner.peek()->set_queue({f.at("m.mp3")});

    EXPECT_TRUE(f.app.rename_recording("zz"));
    EXPECT_EQ(f.app.recordings.peek(), (Paths{f.at("m.mp3"), f.at("z.mp3"), to}));
    EXPECT_EQ(f.app.selected.peek(), 2u);
    EXPECT_EQ(f.commands(), c.commands);
    EXPECT_EQ(f.scanner.queues.scans(),
              (c.scan_first ? Paths{to, f.at("m.mp3")} : Paths{f.at("m.mp3")}));
    const auto loud = f.scanner.queues.loudness();
    if (c.loudness_first) {
      // A ready recording without a map is queued with the scan it already has, so it is not
      // analysed again.
      ASSERT_EQ(loud.size(), 1u);
      EXPECT_EQ(loud[0].first, to);
      EXPECT_EQ(loud[0].second, scan);
    } else {
      EXPECT_TRUE(loud.empty());
    }
    EXPECT_EQ(f.app.scans.peek().contains(to), c.scan.has_value());
    EXPECT_EQ(f.app.loudness.peek().contains(to), c.loudness);
  }
}

TEST(RenameTest, AFileGoneBehindTheAppsBackLeavesItUnloadedAndEveryKey) {
  RenameFixture f({"a.mp3", "b.mp3"});
  f.ready("a.mp3", 100);
  f.status("a.mp3", ExportStatus{ExportStatus::Cancelled{}});
  f.app.ab.set(ab::AbState{ab::AbState::Active{true, core::Profile::flac(), 0, 10}});
  // The list still holds a.mp3, so the checks pass and the move itself fails.
  fs::remove(f.at("a.mp3"));
  const Kept kept = f.kept();

  EXPECT_FALSE(f.app.rename_recording("c"));
  EXPECT_EQ(f.app.error.peek(), "Could not rename the file: No such file or directory");
  // Stopping the comparison sends the first two; all three go out before the move is tried.
  EXPECT_EQ(f.commands(), (Names{"set_alt none", "set_loop none", "unload"}));
  EXPECT_TRUE(std::holds_alternative<ab::AbState::Off>(f.app.ab.peek().value));
  // The records change only after the file has moved, so all stay under the old name.
  EXPECT_TRUE(f.kept() == kept);
  EXPECT_EQ(f.tree(), (Names{"b.mp3"}));
}

// The name is free when the App checks it, and taken by the time the rename runs: what took it
// stays, and the App keeps everything under the old name.
TEST(RenameTest, WhatTakesTheNameAfterTheCheckIsNeverReplaced) {
  {
    SCOPED_TRACE("the file's name");
    RenameFixture f({"a.mp3"});
    const Kept kept = f.kept();
    g_appearing = Appearing{f.at("b.mp3").string()};
    EXPECT_FALSE(f.app.rename_recording("b"));
    // Cleared even if no rename reached the name, so that it cannot fire in a later test.
    g_appearing.reset();
    EXPECT_EQ(f.app.error.peek(), "Could not rename the file: File exists");
    // The newcomer keeps its content: refusing an existing target is part of the move itself, not
    // only of the check before it.
    EXPECT_EQ(read_file(f.at("b.mp3")), "another program's file");
    EXPECT_EQ(read_file(f.at("a.mp3")), "a.mp3");
    EXPECT_TRUE(f.kept() == kept);
  }
  {
    SCOPED_TRACE("the export folder's name");
    RenameFixture f({"a.mp3"});
    f.export_folder("a");
    g_appearing = Appearing{f.at("b").string(), true};
    // The file has moved by then, so the call succeeds and the folder's failure is only reported.
    EXPECT_TRUE(f.app.rename_recording("b"));
    g_appearing.reset();
    EXPECT_EQ(f.app.error.peek(), "Renamed the file, but not its export folder: File exists");
    EXPECT_EQ(f.tree(), (Names{"a", "a/01 - Track 1.mp3", "b", "b.mp3"}));
  }
}

TEST(RenameTest, AFolderThatCannotFollowIsReportedAndTheRenameGoesOn) {
  // A link under the new stem that points at the old folder is the same folder to the check, so
  // the name is free; but the link itself is not the folder, and the rename never replaces it.
  RenameFixture f({"a.mp3"});
  f.export_folder("a");
  // The target is relative, so the link leads to folder a beside it.
  fs::create_directory_symlink("a", f.at("b"));
  f.app.cutlist.update([](core::Cutlist& c) { c.recordings["a.mp3"].status = core::Status::Done; });

  EXPECT_TRUE(f.app.rename_recording("b"));
  EXPECT_EQ(f.app.error.peek(), "Renamed the file, but not its export folder: File exists");
  EXPECT_EQ(f.tree(), (Names{"a", "a/01 - Track 1.mp3", "b", "b.mp3"}));
  EXPECT_TRUE(fs::is_symlink(f.at("b")));
  EXPECT_EQ(f.app.recordings.peek(), (Paths{f.at("b.mp3")}));
  // Read from disk: the save at the end of the rename ran despite the folder's failure.
  EXPECT_EQ(core::Cutlist::load(f.music).value().recordings.at("b.mp3").status, core::Status::Done);
}

}  // namespace
}  // namespace korvanta::state
