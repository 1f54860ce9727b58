// Recordings of one folder whose file names read the same as text: real files whose names differ
// only in a byte that is not UTF-8.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/jobs/cleaning.hpp"
#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "app/state/folder_testing.hpp"
#include "core/cutlist.hpp"
#include "core/edit.hpp"
#include "core/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using testing::FolderApp;

constexpr uint64_t kFrames = 441000;  // 10 s at 44.1 kHz
const std::string kFf = "x\xFF.wav";
const std::string kFe = "x\xFE.wav";
const std::string kKey = "x\xEF\xBF\xBD.wav";  // what both read as text

// The number of undo and redo steps of each recording.
std::map<std::string, std::pair<size_t, size_t>> steps(const App& app) {
  std::map<std::string, std::pair<size_t, size_t>> out;
  for (const auto& [name, h] : app.history.peek())
    out[name] = {h.undo_list.size(), h.redo_list.size()};
  return out;
}

// The two namesakes and a recording of a name of its own, each analysed, with an entry under
// each name as text (one Suggested split in the middle, nothing detected yet) and one undo step.
struct Folder : FolderApp {
  Folder() : FolderApp({kFf, kFe, "y.wav"}) {
    for (const auto& n : {kFf, kFe, std::string("y.wav")}) ready(n, kFrames);
    core::RecordingEdit e;
    e.splits.push_back(core::Split{kFrames / 2, core::SplitState::Suggested, std::nullopt, {}});
    core::Cutlist c = app.cutlist.peek();
    c.recordings = {{kKey, e}, {"y.wav", e}};
    app.cutlist.set(c);
    std::map<std::string, core::History> h;
    for (const auto& key : {kKey, std::string("y.wav")})
      h[key].push(core::RecordingEdit{}.snapshot());
    app.history.set(h);
    app.selected.set(std::nullopt);
  }

  void select(const std::string& name) const {
    const auto& list = app.recordings.peek();
    for (size_t i = 0; i < list.size(); ++i)
      if (path_equal(list[i], at(name))) app.select(i);
  }
};

TEST(NamesakesTest, TheListNamesTheOthersThatReadTheSame) {
  const Folder t;
  EXPECT_EQ(t.app.namesakes(t.at(kFf)), std::vector<fs::path>{t.at(kFe)});
  EXPECT_EQ(t.app.namesakes(t.at(kFe)), std::vector<fs::path>{t.at(kFf)});
  EXPECT_TRUE(t.app.namesakes(t.at("y.wav")).empty());
  EXPECT_EQ(namesakes_message(t.at(kFf), {t.at(kFe)}),
            "“x\\xFF.wav” and “x\\xFE.wav” have names that read the same, so they would share one "
            "edit and one export folder. Rename them (R) so that their names differ; until then "
            "they cannot be edited or exported.");
}

// Every way in which the edit, the review status or the undo history of the current recording
// changes leaves those of a recording with namesakes as they were; each changes those of the
// recording with a name of its own.
TEST(NamesakesTest, NoCommandChangesTheEntryTheyWouldShare) {
  struct Row {
    const char* what;
    std::function<void(Folder&, const fs::path&)> act;
    bool selecting = false;  // the selection is the change
  };
  const Row rows[] = {
      {"selecting (Todo becomes InProgress)", [](Folder&, const fs::path&) {}, true},
      {"add split", [](Folder& t, const fs::path&) { t.app.add_split(); }},
      {"delete split", [](Folder& t, const fs::path&) { t.app.delete_split(); }},
      {"keep and next", [](Folder& t, const fs::path&) { t.app.keep_and_next(); }},
      {"nudge", [](Folder& t, const fs::path&) { t.app.nudge_split(0.1); }},
      {"marker drag",
       [](Folder& t, const fs::path&) {
         t.app.begin_drag(0);
         t.app.drag_split(kFrames / 3);
         t.app.end_drag();
       }},
      {"cut a part", [](Folder& t, const fs::path&) { t.app.toggle_part_cut(0); }},
      {"title a part", [](Folder& t, const fs::path&) { t.app.set_part_title(0, "Intro"); }},
      {"paste a tracklist", [](Folder& t, const fs::path&) { t.app.apply_tracklist("One\nTwo"); }},
      {"detection threshold", [](Folder& t, const fs::path&) { t.app.threshold_down(); }},
      {"detect again", [](Folder& t, const fs::path&) { t.app.redetect(); }},
      {"mark done", [](Folder& t, const fs::path&) { t.app.mark_done(); }},
      {"flag", [](Folder& t, const fs::path&) { t.app.toggle_flag(); }},
      {"undo", [](Folder& t, const fs::path&) { t.app.undo_redo(true); }},
      {"its analysis arrives",
       [](Folder& t, const fs::path& p) {
         auto scan = std::make_shared<audio::Scan>();
         scan->info.frames = kFrames;
         scan->info.sample_rate = 44100;
         t.scanner.events.send({p, audio::ScanEvent::Scanned{scan}});
         t.app.tick();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& name : {kFf, kFe, std::string("y.wav")}) {
      SCOPED_TRACE(file_name_text(name));
      Folder t;
      const std::string before_select = t.app.cutlist.peek().format();
      const auto history = steps(t.app);
      t.select(name);
      t.app.position.set(kFrames / 4);
      t.app.selected_split.set(0);
      const std::string before = t.app.cutlist.peek().format();
      row.act(t, t.at(name));
      const std::string after = t.app.cutlist.peek().format();
      if (name == "y.wav") {
        EXPECT_NE(after, row.selecting ? before_select : before);
        continue;
      }
      EXPECT_EQ(after, before_select);
      EXPECT_EQ(steps(t.app), history);
      // It stays selected, as any other recording would.
      EXPECT_TRUE(t.app.current() && path_equal(*t.app.current(), t.at(name)));
    }
  }
}

TEST(NamesakesTest, ApplyCutsStartsOnNeither) {
  for (const std::string& name : {kFf, kFe, std::string("y.wav")}) {
    SCOPED_TRACE(file_name_text(name));
    Folder t;
    t.app.cutlist.update([](core::Cutlist& c) {
      for (auto& [key, e] : c.recordings) e.head.drop = true;  // something to cut
    });
    t.select(name);
    EXPECT_EQ(cleaning::can_apply(t.app), name == "y.wav");
    if (name == "y.wav") continue;
    const auto files = t.tree();
    cleaning::apply_cuts(t.app);
    EXPECT_FALSE(t.app.cleaning.peek());
    EXPECT_EQ(t.tree(), files);
  }
}

// Renaming is the way out: it works on either, and the other is then a recording like any other.
// A rename onto a name that reads as another's is refused like one onto a taken name.
TEST(NamesakesTest, ARenameGivesThemNamesOfTheirOwnAndNoRenameMakesANewPair) {
  Folder t;
  t.select("y.wav");
  EXPECT_FALSE(t.app.rename_recording("x\uFFFD"));
  EXPECT_EQ(t.app.error.peek(), "There is already a file named “" + kKey + "”.");
  EXPECT_EQ(t.tree(), (std::vector<std::string>{kFe, kFf, "y.wav"}));
  EXPECT_EQ(t.app.cutlist.peek().recordings.at("y.wav").splits.size(), 1u);

  t.select(kFf);
  t.app.error.set(std::nullopt);
  EXPECT_TRUE(t.app.rename_recording("z"));
  EXPECT_EQ(t.app.error.peek(), std::nullopt);
  EXPECT_EQ(t.tree(), (std::vector<std::string>{kFe, "y.wav", "z.wav"}));
  EXPECT_TRUE(t.app.namesakes(t.at(kFe)).empty());
  t.select(kFe);
  t.app.position.set(kFrames / 4);
  t.app.add_split();
  // The entry both had read, which z.wav took a copy of, is x\xFE.wav's own now.
  EXPECT_EQ(t.app.cutlist.peek().recordings.at(kKey).splits.size(), 2u);
  EXPECT_EQ(t.app.cutlist.peek().recordings.at("z.wav").splits.size(), 1u);
  const auto saved = core::Cutlist::load(t.music);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->recordings, t.app.cutlist.peek().recordings);
}

// The entry under the name they share is that of whichever file it was made for, which the App
// cannot tell: deleting either of them leaves it, its undo steps and its export status to the
// other; renaming either gives the new name a copy of them and leaves the export folder, which
// may hold the other's tracks, where it is.
TEST(NamesakesTest, DeletingOrRenamingEitherLeavesTheOtherItsEditAndItsExportFolder) {
  using S = exporting::ExportStatus;
  const std::string folder = "x\uFFFD";
  const std::string track = folder + "/01 - Keep.wav";
  struct Row {
    std::string file;
    bool rename;
    std::vector<std::string> tree;
  };
  const Row rows[] = {
      {kFe, false, {kFf, folder, track, "y.wav"}},
      {kFf, false, {kFe, folder, track, "y.wav"}},
      {kFe, true, {kFf, "other.wav", folder, track, "y.wav"}},
      {kFf, true, {kFe, "other.wav", folder, track, "y.wav"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.rename ? "renaming" : "deleting", shown_name(row.file)));
    Folder t;
    // What was made of x\xFF.wav before x\xFE.wav appeared: an edit reviewed and exported.
    t.app.cutlist.update([](core::Cutlist& c) {
      core::RecordingEdit& e = c.recordings.at(kKey);
      e.status = core::Status::Exported;
      e.head.title = "Keep";
    });
    t.app.mark_dirty();
    t.app.save();
    fs::create_directory(t.at(folder));
    testing::write_file(t.at(track), "x\xFF.wav's first track");
    t.app.exports.set({{kKey, S{S::Exported{t.at(folder), 1}}}});
    t.trash = [](const fs::path& p) -> Result<void> {
      fs::remove(p);
      return ok();
    };
    // What is kept under a name, absent where nothing is.
    const auto kept = [&](const std::string& name) {
      const auto& edits = t.app.cutlist.peek().recordings;
      const auto& undo = steps(t.app);
      const auto& statuses = t.app.exports.peek();
      const auto e = edits.find(name);
      const auto h = undo.find(name);
      const auto x = statuses.find(name);
      return std::tuple(e == edits.end() ? std::nullopt : std::optional(e->second),
                        h == undo.end() ? std::nullopt : std::optional(h->second),
                        x == statuses.end() ? std::nullopt : std::optional(x->second));
    };
    const auto shared = kept(kKey);
    ASSERT_TRUE(std::get<0>(shared) && std::get<1>(shared) && std::get<2>(shared));
    t.select(row.file);

    if (row.rename) {
      EXPECT_TRUE(t.app.rename_recording("other"));
    } else {
      t.app.delete_recording(t.at(row.file));
    }
    EXPECT_EQ(t.app.error.peek(), std::nullopt);
    std::vector<std::string> tree = row.tree;
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(t.tree(), tree);
    EXPECT_EQ(testing::read_file(t.at(track)), "x\xFF.wav's first track");
    EXPECT_TRUE(kept(kKey) == shared);
    if (row.rename) {
      EXPECT_TRUE(kept("other.wav") == shared);
    }
    EXPECT_EQ(core::Cutlist::load(t.music).value(), t.app.cutlist.peek());
  }
}

// An export of either is refused before anything else is asked, also while the entry under
// their shared name runs the export of one of them, which shows on neither's row.
TEST(NamesakesTest, AnExportOfEitherIsRefusedFirstWhateverRunsUnderTheirName) {
  using S = exporting::ExportStatus;
  for (const std::string& name : {kFf, kFe}) {
    SCOPED_TRACE(file_name_text(name));
    Folder t;
    // x\xFF.wav's export, queued before x\xFE.wav appeared.
    t.app.exports.set({{kKey, S{S::Queued{}}}});
    t.select(name);
    exporting::export_current(t.app);
    EXPECT_EQ(t.app.error.peek(),
              "“x\\xFF.wav” and “x\\xFE.wav” would export into the same folder “x\uFFFD”: rename "
              "one of them.");
    EXPECT_FALSE(t.exporter.jobs.try_recv());
    EXPECT_EQ(t.app.exports.peek().at(kKey), S{S::Queued{}});
  }
}

}  // namespace
}  // namespace korvanta::state
