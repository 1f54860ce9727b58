#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/settings.hpp"
#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"
#include "ui/node.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;
using testing::WriteLog;
using Names = std::vector<std::string>;
using Paths = std::vector<fs::path>;

// A player command as a short text.
std::string describe(const audio::Command& c) {
  if (const auto* l = std::get_if<audio::command::Load>(&c))
    return fmt::format("load {} {} frames{}", l->path.filename().string(), l->frames,
                       l->index ? " indexed" : "");
  if (std::holds_alternative<audio::command::Unload>(c)) return "unload";
  return "other";
}

Names commands(TestApp& t) {
  Names out;
  for (const auto& c : t.player_commands()) out.push_back(describe(c));
  return out;
}

// A folder of empty media files (the listing reads names only) with a settings folder beside it.
struct OpenFixture {
  TempDir root;
  fs::path music = root / "music";
  fs::path settings = root / "settings";
  TestApp t{settings};

  explicit OpenFixture(const std::vector<std::string>& names = {"b.wav", "A.mp3", "c.mp4"}) {
    fs::create_directory(music);
    for (const auto& n : names) write_file(music / n, "");
  }
  std::optional<core::Status> status_on_disk(const fs::path& dir, const std::string& name) const {
    auto c = core::Cutlist::load(dir);
    if (!c) return std::nullopt;
    const auto it = c->recordings.find(name);
    if (it == c->recordings.end()) return std::nullopt;
    return it->second.status;
  }
  std::string last_folder() const { return read_file(*last_folder_path(settings)); }
};

std::shared_ptr<const audio::Scan> scan_of(uint64_t frames, bool mp3) {
  auto s = std::make_shared<audio::Scan>();
  s->info.frames = frames;
  s->info.sample_rate = 44100;
  if (mp3) s->mp3.emplace();
  return s;
}

TEST(OpenTest, OpensAFolderOrAFileInIt) {
  struct Case {
    const char* name;
    const char* under_music;  // the path opened, relative to the folder; "" for the folder
    const char* selected;
    Paths queue;  // the scan queue afterwards, front first
  };
  const Case cases[] = {
      {"the folder", "", "A.mp3", {"A.mp3", "b.wav", "c.mp4"}},
      {"a file", "c.mp4", "c.mp4", {"c.mp4", "A.mp3", "b.wav"}},
      {"a missing file", "gone.mp3", "A.mp3", {"A.mp3", "b.wav", "c.mp4"}},
      {"a file that is no recording", "notes.txt", "A.mp3", {"A.mp3", "b.wav", "c.mp4"}},
      {"a name differing in case", "C.MP4", "A.mp3", {"A.mp3", "b.wav", "c.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    write_file(f.music / "notes.txt", "");
    const fs::path opened = *c.under_music ? f.music / c.under_music : f.music;
    f.t.app.open(opened);
    EXPECT_EQ(f.t.app.folder.peek(), f.music);
    EXPECT_EQ(f.t.app.recordings.peek(),
              (Paths{f.music / "A.mp3", f.music / "b.wav", f.music / "c.mp4"}));
    EXPECT_EQ(f.t.app.current(), f.music / c.selected);
    Paths queue;
    for (const auto& p : c.queue) queue.push_back(f.music / p);
    EXPECT_EQ(f.t.scanner.queues.scans(), queue);
    EXPECT_FALSE(f.t.app.error.peek());
    // Only the selected recording has an entry, InProgress, on disk already.
    const auto saved = core::Cutlist::load(f.music).value();
    EXPECT_EQ(saved.recordings.size(), 1u);
    EXPECT_EQ(f.status_on_disk(f.music, c.selected), core::Status::InProgress);
    EXPECT_EQ(f.last_folder(), f.music.string());
    EXPECT_EQ(commands(f.t), (Names{"unload", "unload"}));  // opening, then selecting
  }
}

TEST(OpenTest, AFolderThatCannotBeListedChangesNothingButTheMessage) {
  struct Case {
    const char* name;
    const char* opened;  // under the fixture's root
    const char* listed;  // the folder named in the message
    const char* cause;
  };
  const Case cases[] = {
      {"a missing folder", "missing/x.mp3", "missing", "No such file or directory"},
      {"a path under a file", "music/A.mp3/x.mp3", "music/A.mp3", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    WriteLog log(f.t.app);
    f.t.app.open(f.root / c.opened);
    EXPECT_EQ(log.take(), (Names{"error"}));
    EXPECT_EQ(f.t.app.error.peek(),
              fmt::format("Could not read {}: {}", (f.root / c.listed).string(), c.cause));
    EXPECT_TRUE(f.t.scanner.queues.scans().empty());
    EXPECT_TRUE(commands(f.t).empty());
    EXPECT_FALSE(fs::exists(f.settings));
    EXPECT_FALSE(fs::exists(f.music / core::Cutlist::kFileName));
  }
}

TEST(OpenTest, AnEmptyFolderIsOpenWithNothingSelected) {
  OpenFixture f;
  f.t.app.open(f.music);
  const fs::path empty = f.root / "empty";
  fs::create_directory(empty);
  f.t.app.scanner.peek()->prioritize_loudness(f.music / "A.mp3", scan_of(1, false));
  (void)commands(f.t);
  f.t.app.open(empty);
  EXPECT_EQ(f.t.app.folder.peek(), empty);
  EXPECT_TRUE(f.t.app.recordings.peek().empty());
  EXPECT_EQ(f.t.app.selected.peek(), std::nullopt);
  EXPECT_TRUE(f.t.scanner.queues.scans().empty());
  EXPECT_TRUE(f.t.scanner.queues.loudness().empty());
  EXPECT_EQ(commands(f.t), (Names{"unload"}));
  EXPECT_EQ(f.last_folder(), empty.string());
  EXPECT_TRUE(fs::is_empty(empty));  // nothing was selected, so nothing was saved there
}

// A download into the open folder opens it again: the undo steps of the recordings still listed
// stay, so that ⌘Z undoes an edit (and removes a copy made by Apply cuts only once its own steps
// are undone); those of a file that is gone go.
TEST(OpenTest, OpeningTheOpenFolderAgainSavesRereadsKeepsTheUndoStepsAndSelectsAfresh) {
  OpenFixture f;
  const App& app = f.t.app;
  const fs::path a = f.music / "A.mp3";
  const fs::path b = f.music / "b.wav";
  const auto ready = scan_of(1000, false);
  app.scans.update([&](auto& m) { m.emplace(b, ScanState{ScanState::Ready{ready}}); });
  app.open(f.music);
  app.select(1);
  app.position.set(500);
  app.cutlist.update([](core::Cutlist& c) { c.recordings["b.wav"].status = core::Status::Done; });
  app.history.update([](auto& h) {
    h["b.wav"].push(core::Snapshot{});
    h["c.mp4"].push(core::Snapshot{});
  });
  fs::remove(f.music / "c.mp4");
  app.mark_dirty();
  (void)commands(f.t);

  app.open(f.music);
  EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::Done);  // saved first
  EXPECT_EQ(app.cutlist.peek(), core::Cutlist::load(f.music).value());
  EXPECT_EQ(app.history.peek().size(), 1u);
  EXPECT_EQ(app.history.peek().at("b.wav").undo_list.size(), 1u);
  EXPECT_EQ(app.current(), a);
  EXPECT_EQ(app.position.peek(), 0u);
  EXPECT_EQ(f.t.scanner.queues.scans(), (Paths{a}));  // b is Ready
  EXPECT_EQ(commands(f.t), (Names{"unload", "unload"}));
}

// The cut list's writes fail while a directory stands where the writer makes its temporary file.
fs::path block_saves(const fs::path& dir) {
  fs::path blocker = dir / fmt::format(".{}.tmp", core::Cutlist::kFileName);
  fs::create_directory(blocker);
  return blocker;
}

// b.wav gets the status Done and one undo step, in memory only: its write fails (at once, or
// left to the next save when `saved_at_once` is false).
void change_unsaved(const App& app, bool saved_at_once) {
  app.cutlist.update([](core::Cutlist& c) { c.recordings["b.wav"].status = core::Status::Done; });
  app.history.update([](auto& h) { h["b.wav"].push(core::Snapshot{}); });
  app.mark_dirty();
  if (saved_at_once) app.save();
}

// Reopening the open folder (a download into it, or opening it again) while its cut list holds
// changes that could not be written keeps them and their undo steps, lists the folder again and
// keeps the message; the changes reach the file with the first save that succeeds.
TEST(OpenTest, ReopeningTheOpenFolderAfterAFailedSaveKeepsTheUnsavedCutList) {
  struct Case {
    const char* name;
    bool download;       // reopened by a finished download of d.wav, else by opening the folder
    bool saved_at_once;  // the change's own save failed, else the save of the reopening fails
    bool writable;       // the folder can be written again when it is reopened
    const char* selected;
  };
  const Case cases[] = {
      {"opened again, its save failing", false, false, false, "A.mp3"},
      {"a download, after the change's save failed", true, true, false, "d.wav"},
      {"a download, its save failing", true, false, false, "d.wav"},
      {"opened again after a failed save, writable again", false, true, true, "A.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    const App& app = f.t.app;
    app.open(f.music);
    app.select(1);
    const core::Cutlist on_disk = core::Cutlist::load(f.music).value();
    const fs::path blocker = block_saves(f.music);
    change_unsaved(app, c.saved_at_once);
    write_file(f.music / "d.wav", "");
    if (c.writable) fs::remove(blocker);

    if (c.download) {
      testing::fed_download(app).send({download::DownloadEvent::Done{f.music / "d.wav"}});
      app.poll_download();
    } else {
      app.open(f.music);
    }
    EXPECT_EQ(app.folder.peek(), f.music);
    EXPECT_EQ(app.recordings.peek(),
              (Paths{f.music / "A.mp3", f.music / "b.wav", f.music / "c.mp4", f.music / "d.wav"}));
    EXPECT_EQ(app.current(), f.music / c.selected);
    EXPECT_EQ(app.cutlist.peek().recordings.at("b.wav").status, core::Status::Done);
    const auto steps = app.history.peek().find("b.wav");
    EXPECT_TRUE(steps != app.history.peek().end() && steps->second.undo_list.size() == 1);
    EXPECT_EQ(app.error.peek(), "Could not save the cutlist: Is a directory");
    if (!c.writable) {
      EXPECT_EQ(core::Cutlist::load(f.music).value(), on_disk);
      fs::remove(blocker);
      app.select(2);  // any change writes the whole list
    }
    EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::Done);
    EXPECT_EQ(f.status_on_disk(f.music, c.selected), core::Status::InProgress);
  }
}

// The music folder open with b.wav selected and changed, that change's save failed (or, when
// `saved_at_once` is false, left to the autosave of a folder that cannot be written), and another
// folder to open.
struct FailedSave : OpenFixture {
  fs::path other = root / "other";
  fs::path blocker;
  explicit FailedSave(bool saved_at_once = true) {
    fs::create_directory(other);
    t.app.open(music);
    t.app.select(1);
    blocker = block_saves(music);
    change_unsaved(t.app, saved_at_once);
  }
  // The message that refuses to open `other`.
  std::string refusal() const {
    return fmt::format(
        "Could not save the cutlist: Is a directory. The changes stay here unsaved; open {} "
        "again to leave them behind.",
        other.string());
  }
};

// Opening another folder after a failed save tries the save again first: the changes are not
// lost without a second try. When it fails again the folder stays open with the changes, and the
// message says how to go on: opening the other folder again right after leaves them behind. A
// save tried in between (any change, a selection) asks again. A change left to the autosave is
// written at the opening, and its first failure there refuses the same way.
TEST(OpenTest, AnotherFolderAfterAFailedSaveTriesTheSaveAgainFirst) {
  struct Case {
    const char* name;
    bool writable;              // the folder can be written again when the other is opened
    bool change_between;        // a selection between the two opens, whose save fails
    bool saved_at_once = true;  // else the change waits for the autosave when the other is opened
  };
  const Case cases[] = {
      {"the second try succeeds", true, false},
      {"the second try fails, then the other folder is opened again", false, false},
      {"the second try fails, and a save fails before the other is opened again", false, true},
      {"the autosave's write fails first at the opening", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailedSave f(c.saved_at_once);
    const App& app = f.t.app;
    const fs::path& other = f.other;
    if (c.writable) fs::remove(f.blocker);

    app.open(other);
    if (c.writable) {
      EXPECT_EQ(app.folder.peek(), other);
      EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::Done);
      EXPECT_TRUE(app.history.peek().empty());
      EXPECT_FALSE(app.save_failed.peek());
      continue;
    }
    const std::string refused = f.refusal();
    EXPECT_EQ(app.folder.peek(), f.music);
    EXPECT_EQ(app.current(), f.music / "b.wav");
    EXPECT_EQ(app.error.peek(), refused);
    EXPECT_EQ(app.cutlist.peek().recordings.at("b.wav").status, core::Status::Done);
    EXPECT_EQ(app.history.peek().at("b.wav").undo_list.size(), 1u);
    EXPECT_TRUE(app.save_failed.peek());
    if (c.change_between) {
      app.select(0);
      app.open(other);
      EXPECT_EQ(app.folder.peek(), f.music);
      EXPECT_EQ(app.error.peek(), refused);
    }

    app.open(other);
    EXPECT_EQ(app.folder.peek(), other);
    EXPECT_EQ(app.cutlist.peek(), core::Cutlist::load(other).value());
    EXPECT_TRUE(app.history.peek().empty());
    // The cut list read holds nothing that its file lacks.
    EXPECT_FALSE(app.save_failed.peek());
    EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::InProgress);
  }
}

// The refusal is a message of its own: shown for 10 s from when it appears, however long the
// failed save's message had been shown before. The program's own writes meanwhile (a detection's
// autosave, a finished export, a finished Apply cuts), failing again, neither replace it nor ask
// again: opening the other folder again tries the save once more and leaves the changes behind
// only when that fails too.
TEST(OpenTest, TheRefusalHasItsOwnTenSecondsAndStandsThroughTheProgramsOwnWrites) {
  using namespace std::chrono_literals;
  enum class Between { nothing, detection, export_, apply_cuts, disk_freed };
  struct Case {
    const char* name;
    Between between;
  };
  const Case cases[] = {
      {"nothing between the opens", Between::nothing},
      {"a detection's autosave between them", Between::detection},
      {"a finished export between them", Between::export_},
      {"a finished Apply cuts between them", Between::apply_cuts},
      {"the disk freed between them", Between::disk_freed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailedSave f;
    const App& app = f.t.app;
    const fs::path& other = f.other;
    app.tick();  // the failed save's message, first seen
    f.t.clock.advance(9s);
    app.open(other);
    const std::string refused = f.refusal();
    app.tick();  // the refusal, first seen
    EXPECT_EQ(app.error.peek(), refused);

    f.t.clock.advance(1s);
    testing::SaveCount saves(app);
    switch (c.between) {
      case Between::nothing:
        break;
      case Between::detection:
        f.t.scanner.events.send(
            {f.music / "A.mp3", audio::ScanEvent::Scanned{scan_of(44100, true)}});
        app.tick();
        f.t.clock.advance(401ms);
        break;
      case Between::export_:
        app.exports.set(
            {{"b.wav", exporting::ExportStatus{{exporting::ExportStatus::Queued{}}, 5}}});
        f.t.exporter.events.send({exporting::ExportEvent::Status{
            "b.wav", {exporting::ExportStatus::Exported{f.music / "b", 2}, 5}}});
        break;
      case Between::apply_cuts: {
        auto [tx, rx] = channel<cleaning::CleanEvent>();
        write_file(f.music / "b (cleaned).wav", "");
        app.cleaning.set(
            cleaning::CleanJob{std::make_shared<Receiver<cleaning::CleanEvent>>(std::move(rx)),
                               f.music / "b.wav",
                               f.music / "b (cleaned).wav",
                               {},
                               0});
        tx.send({cleaning::CleanEvent::Done{0}});
        break;
      }
      case Between::disk_freed:
        fs::remove(f.blocker);
        break;
    }
    app.tick();
    EXPECT_EQ(app.folder.peek(), f.music);
    EXPECT_EQ(app.error.peek(), refused);
    const bool written = c.between != Between::nothing && c.between != Between::disk_freed;
    EXPECT_EQ(saves.take() > 0, written) << "the program's own write, failing again";
    EXPECT_TRUE(app.save_failed.peek());
    f.t.clock.advance(10s - 1s - 401ms - 1ms);
    app.tick();
    EXPECT_EQ(app.error.peek(), refused) << "shown for its own 10 s";
    f.t.clock.advance(500ms);
    app.tick();
    EXPECT_FALSE(app.error.peek());

    app.open(other);
    EXPECT_EQ(app.folder.peek(), other);
    EXPECT_TRUE(app.history.peek().empty());
    EXPECT_FALSE(app.save_failed.peek());
    EXPECT_EQ(f.status_on_disk(f.music, "b.wav"),
              c.between == Between::disk_freed ? core::Status::Done : core::Status::InProgress);
  }
}

TEST(OpenTest, ACutListThatCannotBeReadKeepsTheOldFolderWhoseChangeIsSaved) {
  struct Case {
    const char* name;
    bool directory;  // the cut list is a directory, else invalid JSON
  };
  for (const Case& c : {Case{"invalid JSON", false}, Case{"a directory", true}}) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    const App& app = f.t.app;
    app.open(f.music);
    const fs::path other = f.root / "other";
    fs::create_directory(other);
    write_file(other / "x.wav", "");
    const fs::path list = other / core::Cutlist::kFileName;
    if (c.directory)
      fs::create_directory(list);
    else
      write_file(list, "{\"version\": 1,");
    const std::string cause =
        c.directory ? "Is a directory" : core::Cutlist::parse("{\"version\": 1,").error().message();
    app.cutlist.update(
        [](core::Cutlist& cl) { cl.recordings["b.wav"].status = core::Status::Done; });
    app.mark_dirty();
    const Paths queue = f.t.scanner.queues.scans();
    (void)commands(f.t);

    app.open(other / "x.wav");
    EXPECT_EQ(app.error.peek(),
              fmt::format("Could not read the cutlist in {}: {}", other.string(), cause));
    EXPECT_EQ(app.folder.peek(), f.music);
    EXPECT_EQ(app.current(), f.music / "A.mp3");
    EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::Done);
    EXPECT_FALSE(app.dirty_since.peek());
    EXPECT_EQ(f.t.scanner.queues.scans(), queue);
    EXPECT_EQ(f.last_folder(), f.music.string());
    EXPECT_TRUE(commands(f.t).empty());
    if (!c.directory) {
      EXPECT_EQ(read_file(list), "{\"version\": 1,");
    }
  }
}

TEST(OpenTest, ARelativeFileOpensItsFolderAndRemembersItAbsolute) {
  OpenFixture f;
  const fs::path before = fs::current_path();
  fs::current_path(f.music);
  f.t.app.open("b.wav");
  fs::current_path(before);
  EXPECT_EQ(f.t.app.folder.peek(), fs::path("."));
  EXPECT_EQ(f.t.app.current(), fs::path("./b.wav"));
  EXPECT_EQ(f.last_folder(), f.music.string());
  EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::InProgress);
}

TEST(SelectTest, TheCurrentIndexOrOnePastTheListWritesNothing) {
  OpenFixture f;
  f.t.app.open(f.music);
  (void)commands(f.t);
  const Paths queue = f.t.scanner.queues.scans();
  WriteLog log(f.t.app);
  f.t.app.select(0);
  f.t.app.select(3);
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(commands(f.t).empty());
  EXPECT_EQ(f.t.scanner.queues.scans(), queue);
}

TEST(SelectTest, ResetsTheRecordingsStateAndKeepsTheSpan) {
  OpenFixture f;
  const App& app = f.t.app;
  app.open(f.music);
  app.selected_split.set(2);
  app.focused_part.set(1);
  app.drag.set(core::Snapshot{});
  app.editing_title.set(0);
  app.renaming.set(true);
  app.paste.set("1. One");
  app.position.set(77);
  app.playing.set(true);
  app.view.set(WaveView{900, 42.0});
  app.confirm_delete.set(f.music / "A.mp3");
  app.url_dialog.set("https://");
  app.select(2);
  EXPECT_EQ(app.selected_split.peek(), std::nullopt);
  EXPECT_EQ(app.focused_part.peek(), std::nullopt);
  EXPECT_EQ(app.drag.peek(), std::nullopt);
  EXPECT_EQ(app.editing_title.peek(), std::nullopt);
  EXPECT_FALSE(app.renaming.peek());
  EXPECT_EQ(app.paste.peek(), std::nullopt);
  EXPECT_EQ(app.position.peek(), 0u);
  EXPECT_FALSE(app.playing.peek());
  EXPECT_EQ(app.view.peek(), (WaveView{0, 42.0}));
  // Not the selection's business:
  EXPECT_EQ(app.confirm_delete.peek(), f.music / "A.mp3");
  EXPECT_EQ(app.url_dialog.peek(), "https://");
}

TEST(SelectTest, ByAnalysisAndStatus) {
  const auto indexed = scan_of(4410, true);
  struct Case {
    const char* name;
    std::optional<ScanState> state;  // of b.wav
    bool loudness_known;
    std::optional<core::Status> status;  // of b.wav's entry before
    Names commands;
    Paths scans;  // the scan queue afterwards, front first
    bool loudness_queued;
    core::Status status_after;
  };
  const Case cases[] = {
      {"not analysed, no entry",
       std::nullopt,
       false,
       std::nullopt,
       {"unload"},
       {"b.wav", "A.mp3", "c.mp4"},
       false,
       core::Status::InProgress},
      {"loading, Todo",
       ScanState{ScanState::Loading{0.4f}},
       false,
       core::Status::Todo,
       {"unload"},
       {"b.wav", "A.mp3", "c.mp4"},
       false,
       core::Status::InProgress},
      {"failed, Done",
       ScanState{ScanState::Failed{"bad"}},
       false,
       core::Status::Done,
       {"unload"},
       {"A.mp3", "b.wav", "c.mp4"},
       false,
       core::Status::Done},
      {"ready, loudness missing, Flagged",
       ScanState{ScanState::Ready{indexed}},
       false,
       core::Status::Flagged,
       {"unload", "load b.wav 4410 frames indexed"},
       {"A.mp3", "c.mp4"},
       true,
       core::Status::Flagged},
      {"ready, loudness known, Exported",
       ScanState{ScanState::Ready{indexed}},
       true,
       core::Status::Exported,
       {"unload", "load b.wav 4410 frames indexed"},
       {"A.mp3", "c.mp4"},
       false,
       core::Status::Exported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    const App& app = f.t.app;
    const fs::path b = f.music / "b.wav";
    if (c.status) {
      core::Cutlist list;
      list.recordings["b.wav"].status = *c.status;
      ASSERT_TRUE(list.save(f.music));
    }
    if (c.state) app.scans.update([&](auto& m) { m.emplace(b, *c.state); });
    if (c.loudness_known)
      app.loudness.update([&](auto& m) { m.emplace(b, std::make_shared<core::LoudnessMap>()); });
    app.open(f.music);
    (void)commands(f.t);
    app.select(1);
    const auto sent = f.t.player_commands();
    Names described;
    for (const auto& cmd : sent) described.push_back(describe(cmd));
    EXPECT_EQ(described, c.commands);
    // The player's index is the Scan's own, which nothing writes.
    for (const auto& cmd : sent) {
      if (const auto* l = std::get_if<audio::command::Load>(&cmd)) {
        EXPECT_EQ(l->index.get(), &*indexed->mp3);
      }
    }
    Paths scans;
    for (const auto& p : c.scans) scans.push_back(f.music / p);
    EXPECT_EQ(f.t.scanner.queues.scans(), scans);
    const auto loud = f.t.scanner.queues.loudness();
    if (c.loudness_queued) {
      ASSERT_EQ(loud.size(), 1u);
      EXPECT_EQ(loud[0].first, b);
      EXPECT_EQ(loud[0].second, indexed);
    } else {
      EXPECT_TRUE(loud.empty());
    }
    EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), c.status_after);
  }
}

TEST(SelectTest, SavesOnEverySelection) {
  OpenFixture f;
  const App& app = f.t.app;
  app.open(f.music);
  app.select(1);
  fs::remove(f.music / core::Cutlist::kFileName);
  app.select(0);  // A's entry exists and is InProgress already: saved all the same
  EXPECT_EQ(f.status_on_disk(f.music, "A.mp3"), core::Status::InProgress);
  EXPECT_EQ(f.status_on_disk(f.music, "b.wav"), core::Status::InProgress);
}

TEST(RescanTest, ListsAgainAndSelectsAfresh) {
  OpenFixture f;
  const App& app = f.t.app;
  app.rescan_and_select(f.music / "A.mp3");  // no folder open: nothing
  EXPECT_TRUE(app.recordings.peek().empty());

  app.open(f.music);
  app.select(1);
  app.cutlist.update([](core::Cutlist& c) { c.recordings["gone.wav"] = {}; });
  write_file(f.music / "d.wav", "");
  fs::remove(f.music / "b.wav");
  app.position.set(99);
  (void)commands(f.t);
  app.rescan_and_select(f.music / "b.wav");
  EXPECT_EQ(app.recordings.peek(),
            (Paths{f.music / "A.mp3", f.music / "c.mp4", f.music / "d.wav"}));
  EXPECT_EQ(app.current(), f.music / "A.mp3");
  EXPECT_EQ(f.t.scanner.queues.scans(),
            (Paths{f.music / "A.mp3", f.music / "c.mp4", f.music / "d.wav"}));
  EXPECT_TRUE(app.cutlist.peek().recordings.contains("gone.wav"));  // not reloaded

  // The current recording again: selected anew (the playhead goes back to 0).
  app.position.set(99);
  app.rescan_and_select(f.music / "A.mp3");
  EXPECT_EQ(app.position.peek(), 0u);
  EXPECT_EQ(commands(f.t), (Names{"unload", "unload"}));

  fs::remove_all(f.music);
  app.rescan_and_select(f.music / "A.mp3");
  EXPECT_EQ(app.error.peek(),
            fmt::format("Could not read {}: No such file or directory", f.music.string()));
  EXPECT_EQ(app.recordings.peek().size(), 3u);
  EXPECT_EQ(app.selected.peek(), 0u);
}

TEST(StartupTest, OpensTheFirstArgumentElseTheLastFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program; "@" stands for the fixture's root
    bool last_folder_exists;
    const char* folder;  // the open folder afterwards under the root, or null
    const char* selected;
    bool error;
  };
  const Case cases[] = {
      {"a folder", {"@/music"}, true, "music", "A.mp3", false},
      {"a media file", {"@/music/c.mp4"}, true, "music", "c.mp4", false},
      {"a missing file in a folder", {"@/music/gone.mp3"}, true, "music", "A.mp3", false},
      {"a path whose folder is missing", {"@/missing/x.mp3"}, true, nullptr, nullptr, true},
      {"two arguments", {"@/music/b.wav", "@/other"}, true, "music", "b.wav", false},
      {"none, with the last folder", {}, true, "other", "x.wav", false},
      {"none, the last folder deleted", {}, false, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f;
    const fs::path other = f.root / "other";
    fs::create_directory(other);
    write_file(other / "x.wav", "");
    save_last_folder(f.settings, other);
    if (!c.last_folder_exists) fs::remove_all(other);
    std::vector<std::string> args = {"korvanta"};
    for (const auto& a : c.args) args.push_back(f.root.path().string() + a.substr(1));
    f.t.app.startup(args);
    EXPECT_EQ(f.t.app.folder.peek(),
              c.folder ? std::optional<fs::path>(f.root / c.folder) : std::nullopt);
    EXPECT_EQ(f.t.app.current(),
              c.selected ? std::optional<fs::path>(f.root / c.folder / c.selected) : std::nullopt);
    EXPECT_EQ(f.t.app.error.peek().has_value(), c.error);
  }

  // Without a last-folder file, nothing.
  OpenFixture f;
  f.t.app.startup({"korvanta"});
  EXPECT_FALSE(f.t.app.folder.peek());
  EXPECT_FALSE(f.t.app.error.peek());
}

TEST(PickFolderTest, OpensAChosenFolderAndRefocusesEitherWay) {
  ui::MemoryBridge bridge;
  ui::Dom dom(bridge, ui::Dom::Schedule::Manual);
  OpenFixture f;
  const App& app = f.t.app;
  dom.mount(ui::el("div").on(ui::events::mounted,
                             [app](const ui::MountedEvent& e) { app.focus.set(e.element); }));
  bridge.ready();
  dom.flush();
  (void)bridge.take_ops();

  app.pick_folder();
  ASSERT_TRUE(f.t.picker.showing());
  EXPECT_EQ(f.t.picker.title(), "Open a folder of recordings");
  f.t.picker.answer(std::nullopt);
  dom.flush();
  EXPECT_FALSE(app.folder.peek());
  EXPECT_THAT(bridge.take_ops(), ::testing::HasSubstr("focus"));

  app.pick_folder();
  f.t.picker.answer(f.music);
  dom.flush();
  EXPECT_EQ(app.folder.peek(), f.music);
  EXPECT_THAT(bridge.take_ops(), ::testing::HasSubstr("focus"));
  EXPECT_EQ(f.t.picker.shown(), 2);
}

TEST(CleanedCopyPathTest, TheFirstFreeName) {
  TempDir dir;
  EXPECT_EQ(cleaned_copy_path(dir / "show.mp3"), dir / "show (cleaned).wav");
  EXPECT_EQ(cleaned_copy_path(dir / "clip.MOV"), dir / "clip (cleaned).mp4");
  write_file(dir / "show (cleaned).wav", "");
  EXPECT_EQ(cleaned_copy_path(dir / "show.mp3"), dir / "show (cleaned 2).wav");
  // A link to nowhere is taken: writing the copy through it would create its target.
  fs::create_symlink(dir / "nowhere", dir / "show (cleaned 2).wav");
  fs::create_directory(dir / "show (cleaned 3).wav");
  EXPECT_EQ(cleaned_copy_path(dir / "show.mp3"), dir / "show (cleaned 4).wav");
  EXPECT_EQ(cleaned_copy_path(dir / "\xff.wav"), dir / "\xEF\xBF\xBD (cleaned).wav");
}

}  // namespace
}  // namespace korvanta::state
