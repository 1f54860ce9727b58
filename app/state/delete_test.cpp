/*
 * Drives App::delete_recording through its outcomes: the file moved and forgotten, the call
 * refused up front, and the move refused by the Trash. A case takes a Trash home, builds a fresh
 * fixture on it, fills the App's cells and then deletes one file. Player commands recorded during
 * setup are drained first where a case compares them exactly, so what remains comes from the
 * deletion alone. The results are read back from the App's cells, from the folder and from the
 * Trash, so a change to the order of steps in delete_recording shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/folder_testing.hpp"
#include "app/state/testing.hpp"
#include "platform/trash.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/trash_home.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using exporting::ExportStatus;
using testing::read_file;
using testing::TrashHome;
using testing::write_file;
using Names = std::vector<std::string>;
using Paths = std::vector<fs::path>;

// The opened folder on the real Trash of the process's test home.
struct DeleteFixture : testing::FolderApp {
  // The App calls whatever `trash` holds at the time of the deletion, so a test may replace it
  // after construction, as the injected refusal does.
  explicit DeleteFixture(const TrashHome& trash_home, const Names& files)
      : FolderApp(files), home(trash_home) {
    trash = platform::trash;
  }
  TrashHome home;

  // Gives the recording an entry in every map that keeps recordings.
  void remember(const std::string& name) const {
    // Indexing creates the entry when the recording has none yet; a status other than the default
    // is not needed for kept, which only asks whether the key exists.
    app.cutlist.update([&](core::Cutlist& c) { c.recordings[name].status = core::Status::Done; });
    app.history.update([&](auto& h) { h[name].push(core::Snapshot{}); });
    // Exported is a finished state, so a remembered recording can still be deleted; a running one
    // would be refused.
    app.exports.update([&](auto& m) {
      m.insert_or_assign(name, ExportStatus{ExportStatus::Exported{at(name), 1}});
    });
    // The 100 given here comes back as the last number of the expected load commands, as in "load
    // c.mp3 100".
    ready(name, 100);
    app.loudness.update(
        [&](auto& m) { m.insert_or_assign(at(name), std::make_shared<core::LoudnessMap>()); });
    // The entry has to reach the disk before the deletion, because kept reads the cut list back
    // from the folder for its second digit.
    app.mark_dirty();
    app.save();
  }
  // Which maps hold the recording: cut list in memory, on disk, history, exports, scans,
  // loudness, as a text of 0 and 1.
  std::string kept(const std::string& name) const {
    // A cut list that cannot be loaded counts as not holding the recording, giving 0 for the
    // second digit.
    const auto on_disk = core::Cutlist::load(music);
    // The first four are keyed by file name, scans and loudness by full path. delete_recording
    // forgets the two groups under different conditions, so a text such as "000011" would tell
    // which group was left behind.
    const bool in[] = {app.cutlist.peek().recordings.contains(name),
                       on_disk && on_disk->recordings.contains(name),
                       app.history.peek().contains(name),
                       app.exports.peek().contains(name),
                       app.scans.peek().contains(at(name)),
                       app.loudness.peek().contains(at(name))};
    std::string out;
    for (bool b : in) out += b ? '1' : '0';
    return out;
  }
  // The content is compared with the name, which relies on each test file holding its own name as
  // text; it proves that this very file was moved, together with its info file.
  bool in_trash(const std::string& name) const {
    return read_file(home.trashed(name)) == name && fs::exists(home.info(name));
  }
};

// A current recording gives two unloads: one before its file moves, one when the neighbour is
// selected. Alone in the folder it gives only the first, as there is nothing left to select.
TEST(DeleteTest, TrashesForgetsAndSelectsANeighbourOrKeepsTheCurrentOne) {
  struct Case {
    const char* name;
    Names files;
    std::optional<size_t> current;  // selected before
    const char* deleted;
    Paths listed;  // afterwards, under the folder
    std::optional<size_t> selected;
    Names commands;
  };
  // Indices refer to the list before and after: deleting b.mp3 at 1 selects c.mp3, which then
  // stands at 1 itself. With nothing selected, relisting the folder still loads a.mp3, and
  // delete_recording clears the selection afterwards, hence a load command beside an empty
  // selection.
  const Case cases[] = {
      {"current in the middle",
       {"a.mp3", "b.mp3", "c.mp3"},
       1,
       "b.mp3",
       {"a.mp3", "c.mp3"},
       1,
       {"unload", "unload", "load c.mp3 100"}},
      {"current at the end",
       {"a.mp3", "b.mp3", "c.mp3"},
       2,
       "c.mp3",
       {"a.mp3", "b.mp3"},
       1,
       {"unload", "unload", "load b.mp3 100"}},
      {"current and alone", {"a.mp3"}, 0, "a.mp3", {}, std::nullopt, {"unload"}},
      {"not current",
       {"a.mp3", "b.mp3", "c.mp3"},
       2,
       "a.mp3",
       {"b.mp3", "c.mp3"},
       1,
       {"unload", "load c.mp3 100"}},
      {"nothing selected",
       {"a.mp3", "b.mp3"},
       std::nullopt,
       "b.mp3",
       {"a.mp3"},
       std::nullopt,
       {"unload", "load a.mp3 100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = TrashHome::take();
    ASSERT_TRUE(home);
    DeleteFixture f(*home, c.files);
    for (const auto& n : c.files) f.remember(n);
    if (c.current) f.app.select(*c.current);
    // Opening the folder leaves its first recording selected, so the case without a selection has
    // to clear it.
    if (!c.current) f.app.selected.set(std::nullopt);
    // A position other than 0 makes the reset visible when a recording is selected afresh, even
    // when it is the same one as before.
    f.app.position.set(700);
    (void)f.commands();

    f.app.delete_recording(f.at(c.deleted));
    EXPECT_EQ(f.app.error.peek(), std::nullopt);
    EXPECT_TRUE(f.in_trash(c.deleted));
    Paths listed;
    for (const auto& n : c.listed) listed.push_back(f.at(n.string()));
    EXPECT_EQ(f.app.recordings.peek(), listed);
    EXPECT_EQ(f.app.selected.peek(), c.selected);
    if (c.selected) {
      EXPECT_EQ(f.app.position.peek(), 0u);  // selected afresh
    }
    EXPECT_EQ(f.commands(), c.commands);
    // The deleted recording is gone from all six places while its neighbours keep theirs, so
    // forgetting by name or path did not reach too far.
    EXPECT_EQ(f.kept(c.deleted), "000000");
    for (const auto& n : c.listed) EXPECT_EQ(f.kept(n.string()), "111111") << n;
  }
}

// Both checks come before anything is touched: the error is the only cell written, the player gets
// no command although a.mp3 is selected, and the files stay.
TEST(DeleteTest, ARunningExportOfThisRecordingOrAnyApplyCutsRefuses) {
  struct Case {
    const char* name;
    std::optional<ExportStatus> status;  // of a.mp3
    bool cleaning;
    const char* message;
  };
  // An export blocks only its own recording, while Apply cuts blocks every deletion: in the last
  // case the job works on b.mp3 and a.mp3 is still refused.
  const Case cases[] = {
      {"its export queued", ExportStatus{ExportStatus::Queued{}}, false,
       "Wait for the export to finish before deleting."},
      {"its export measuring", ExportStatus{ExportStatus::Measuring{}}, false,
       "Wait for the export to finish before deleting."},
      {"Apply cuts on another recording", std::nullopt, true,
       "Wait for Apply cuts to finish before deleting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = TrashHome::take();
    ASSERT_TRUE(home);
    DeleteFixture f(*home, {"a.mp3", "b.mp3"});
    f.remember("a.mp3");
    // Replaces the finished export left by remember. Without a status that one stays, passes the
    // export check and lets the last case reach the check for Apply cuts.
    if (c.status) f.app.exports.update([&](auto& m) { m.insert_or_assign("a.mp3", *c.status); });
    if (c.cleaning)
      f.app.cleaning.set(
          cleaning::CleanJob{nullptr, f.at("b.mp3"), f.at("b (cleaned).wav"), {}, 0});
    // Created after the setup, so it sees only the writes of the call below.
    testing::WriteLog log(f.app);
    f.app.delete_recording(f.at("a.mp3"));
    EXPECT_EQ(log.take(), (Names{"error"}));
    EXPECT_EQ(f.app.error.peek(), c.message);
    EXPECT_TRUE(f.commands().empty());
    EXPECT_EQ(f.tree(), (Names{"a.mp3", "b.mp3"}));
  }
}

// The last Apply cuts is dropped when the deleted file is either side of it, source or copy, and
// kept otherwise.
TEST(DeleteTest, AnotherExportDoesNotBlockAndALastApplyCutsOfTheFileIsForgotten) {
  struct Case {
    const char* name;
    const char* original;  // of the last Apply cuts
    const char* copy;
    bool forgotten;
  };
  const Case cases[] = {
      {"the copy deleted", "b.mp3", "a.mp3", true},
      {"the source deleted", "a.mp3", "b (cleaned).wav", true},
      {"another recording's", "b.mp3", "b (cleaned).wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = TrashHome::take();
    ASSERT_TRUE(home);
    DeleteFixture f(*home, {"a.mp3", "b.mp3"});
    // A running export, but under b.mp3; the lookup by the name a.mp3 does not find it.
    f.app.exports.update([](auto& m) {
      m.insert_or_assign("b.mp3", ExportStatus{ExportStatus::Exporting{0, 2, 0}});
    });
    // These paths are only compared, so the copy need not exist on disk.
    const cleaning::CleanedCopy last{f.at(c.original), f.at(c.copy)};
    f.app.last_clean.set(last);
    f.app.delete_recording(f.at("a.mp3"));
    EXPECT_EQ(f.app.error.peek(), std::nullopt);
    EXPECT_TRUE(f.in_trash("a.mp3"));
    EXPECT_EQ(f.app.last_clean.peek(), c.forgotten ? std::nullopt : std::optional(last));
  }
}

// The player is unloaded before the move is tried, so a refusal leaves the current recording
// selected but unloaded. Forgetting comes after the move, so every map still holds the entry.
TEST(DeleteTest, WhatTheTrashRefusesStaysListedAndACurrentOneUnloaded) {
  enum class Refusal { kTrashIsAFile, kFileGone, kInjected };
  struct Case {
    const char* name;
    Refusal refusal;
    bool current;
    Names commands;
  };
  // The set_alt and set_loop commands come from stopping the A/B comparison, which has to precede
  // the unload. The other cases delete a recording that is not current, and the player is left
  // alone.
  const Case cases[] = {
      {"a Trash that cannot be made",
       Refusal::kTrashIsAFile,
       true,
       {"set_alt none", "set_loop none", "unload"}},
      {"a path already gone", Refusal::kFileGone, false, {}},
      {"a file the platform will not move", Refusal::kInjected, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = TrashHome::take();
    ASSERT_TRUE(home);
    DeleteFixture f(*home, {"a.mp3", "b.mp3"});
    if (!c.current) f.app.select(1);
    f.remember("a.mp3");
    f.app.ab.set(ab::AbState{ab::AbState::Active{true, core::Profile::flac(), 0, 10}});
    (void)f.commands();
    // A plain file where the Trash folder belongs keeps the platform from creating that folder.
    if (c.refusal == Refusal::kTrashIsAFile) write_file(home->trash(), "");
    if (c.refusal == Refusal::kFileGone) fs::remove(f.at("a.mp3"));
    Paths asked;
    if (c.refusal == Refusal::kInjected) {
      f.trash = [&](const fs::path& p) -> Result<void> {
        asked.push_back(p);
        return Error("the file is open in another program");
      };
    }
    const Paths listed = f.app.recordings.peek();
    const auto selected = f.app.selected.peek();

    f.app.delete_recording(f.at("a.mp3"));
    // The platform's own text, after the colon.
    std::string cause = "the file is open in another program";
    // The cause differs between platforms, so it is obtained by asking again: the first failure
    // changed nothing and the second call meets the same obstacle.
    if (c.refusal != Refusal::kInjected) {
      const Result<void> again = platform::trash(f.at("a.mp3"));
      ASSERT_FALSE(again);
      cause = again.error().message();
    } else {
      // The Trash was asked once, with the full path.
      EXPECT_EQ(asked, Paths{f.at("a.mp3")});
    }
    EXPECT_EQ(f.app.error.peek(), "Could not move a.mp3 to the Trash: " + cause);
    EXPECT_EQ(f.commands(), c.commands);
    EXPECT_EQ(f.app.recordings.peek(), listed);
    EXPECT_EQ(f.app.selected.peek(), selected);
    EXPECT_EQ(f.kept("a.mp3"), "111111");
    EXPECT_EQ(f.tree(),
              (c.refusal == Refusal::kFileGone ? Names{"b.mp3"} : Names{"a.mp3", "b.mp3"}));
  }
}

}  // namespace
}  // namespace korvanta::state
