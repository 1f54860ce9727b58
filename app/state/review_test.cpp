/*
 * Checks the review commands by running them on a real app state and comparing everything they may
 * touch: saves, undo depth, selection, focus, playhead, player commands and the edit itself. Most
 * tests are tables whose rows each get a fresh fixture, run one action and compare the outcome,
 * where a field left out of the expectation means no effect or, for the playhead and the edit, no
 * change. Tests that depend on write order, on the clock or on several steps drive the fixture
 * directly. Counters and logs are emptied when read, so each check covers only what happened since
 * the one before.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/review_fixture.hpp"
#include "app/state/testing.hpp"

namespace korvanta::state {
namespace {

using testing::confirmed;
using testing::Given;
using testing::kLength;
using testing::Review;
using testing::Row;
using testing::run_rows;
using testing::suggested;
using testing::Want;
using testing::WriteLog;
using Names = std::vector<std::string>;

using namespace std::chrono_literals;
using testing::Index;

// Serves as an unlimited distance for split_near and as a pointer position far past the end for a
// drag.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The default edit of the fixture, at 44.1 kHz: splits at 1 s, 10 s and 20 s (the last
// Confirmed), silences [400000, 480000) and [1000000, 1100000). Around a split is 3 s: 132300
// frames either side.

TEST(EditPatternTest, ReadingNeverCreatesAndEditingWritesOnceAndRecordsOnlyChanges) {
  // Starts without an entry, so that the first edit has to create one.
  Review r({.entry = false});
  EXPECT_FALSE(r.app.read_edit([](const core::RecordingEdit&) { return 1; }));
  // A reader that returns nothing still reports whether it ran, so this result can be tested like
  // the one above.
  EXPECT_FALSE(r.app.read_edit([](const core::RecordingEdit&) {}));
  EXPECT_EQ(r.edit(), nullptr);

  // A change that leaves the edit as it was still creates the entry and saves, with no step.
  EXPECT_EQ(r.app.edit([](core::RecordingEdit& e) { return e.splits.size(); }), 0u);
  // The empty splits text says that the entry must exist now and hold no splits; leaving it out
  // would demand that the entry is still missing.
  testing::expect(r, {.saves = 1, .splits = ""});
  ASSERT_NE(r.edit(), nullptr);
  EXPECT_EQ(*r.edit(), core::RecordingEdit{});

  // Status and parameters are no part of an undo step; a split is.
  EXPECT_TRUE(r.app.edit([](core::RecordingEdit& e) { e.status = core::Status::Done; }));
  // The save is counted although no step follows: saving does not depend on whether the undoable
  // part of the edit changed.
  EXPECT_EQ(r.saves.take(), 1);
  EXPECT_EQ(r.history(), nullptr);
  r.app.edit([](core::RecordingEdit& e) { e.insert_split(suggested(5)); });
  EXPECT_EQ(r.saves.take(), 1);
  ASSERT_NE(r.history(), nullptr);
  // The step holds the state before the insertion, which is an empty snapshot. The status set to
  // Done earlier does not show in it.
  EXPECT_EQ(r.history()->undo_list, (std::vector<core::Snapshot>{core::Snapshot{}}));

  // Untracked: marked, not saved, no step, also for a split.
  EXPECT_EQ(r.app.edit_untracked([](core::RecordingEdit& e) { return e.move_split(0, 7); }), 0u);
  EXPECT_EQ(r.saves.take(), 0);
  EXPECT_TRUE(r.app.dirty_since.peek());
  // Still the one step of the insertion; the untracked move added none.
  EXPECT_EQ(r.history()->undo_list.size(), 1u);
  // The split was inserted at 5, so reading 7 shows that the untracked move did take effect in
  // memory.
  EXPECT_EQ(r.app.read_edit([](const core::RecordingEdit& e) { return e.splits[0].at; }), 7u);
}

// Fixes the order of the writes, which a comparison of the final state could not see. The history
// has to be written before the save, and neither signal may be written twice for one edit.
TEST(EditPatternTest, OneWriteOfTheCutListAndOneOfTheHistoryBeforeTheSave) {
  Review r;
  WriteLog log(r.app);  // it takes over the write hook of the fixture's save count
  // Removing a split changes the snapshot; an edit without such a change would leave the history
  // out of the log.
  r.app.edit([](core::RecordingEdit& e) { e.remove_split(0); });
  // The first write of dirty_since marks the change and the second, from the save, clears the
  // mark.
  EXPECT_EQ(log.take(), (Names{"cutlist", "history", "dirty_since", "dirty_since"}));
  r.app.edit_untracked([](core::RecordingEdit& e) { e.remove_split(0); });
  // The single write of dirty_since leaves the mark standing, as nothing was saved.
  EXPECT_EQ(log.take(), (Names{"cutlist", "dirty_since"}));
}

// Runs the commands with a recording in the list but none selected. mark_done is not among them,
// because it saves and moves the selection even then; its own test covers that.
TEST(ReviewTest, WithoutACurrentRecordingNothingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(const App&)> run;
    Names writes;
  };
  // The third field lists the signals a command may write, in order. Only delete_split has any.
  const Case cases[] = {
      {"select_split", [](const App& a) { a.select_split(0, true); }, {}},
      {"split_near", [](const App& a) { EXPECT_FALSE(a.split_near(44'100, kMax)); }, {}},
      {"begin_drag", [](const App& a) { a.begin_drag(0); }, {}},
      {"drag_split", [](const App& a) { a.drag_split(5); }, {}},
      {"end_drag", [](const App& a) { a.end_drag(); }, {}},
      {"play_part", [](const App& a) { a.play_part(0); }, {}},
      {"step_split", [](const App& a) { a.step_split(true); }, {}},
      {"listen_again", [](const App& a) { a.listen_again(); }, {}},
      {"keep_and_next", [](const App& a) { a.keep_and_next(); }, {}},
      // The selection and the focus are cleared all the same.
      {"delete_split", [](const App& a) { a.delete_split(); }, {"selected_split", "focused_part"}},
      {"nudge_split", [](const App& a) { a.nudge_split(0.1); }, {}},
      {"snap_split", [](const App& a) { a.snap_split(); }, {}},
      {"add_split", [](const App& a) { a.add_split(); }, {}},
      {"current_part", [](const App& a) { EXPECT_FALSE(a.current_part()); }, {}},
      {"edit_title_here", [](const App& a) { a.edit_title_here(std::nullopt); }, {}},
      {"toggle_part_cut", [](const App& a) { a.toggle_part_cut(std::nullopt); }, {}},
      {"toggle_part_cut of a row", [](const App& a) { a.toggle_part_cut(1); }, {}},
      {"toggle_silence_cut", [](const App& a) { a.toggle_silence_cut(); }, {}},
      {"set_part_title", [](const App& a) { a.set_part_title(0, "Intro"); }, {}},
      {"apply_tracklist", [](const App& a) { EXPECT_EQ(a.apply_tracklist("A\nB"), 0u); }, {}},
      {"threshold_down", [](const App& a) { a.threshold_down(); }, {}},
      {"threshold_up", [](const App& a) { a.threshold_up(); }, {}},
      {"min_silence_down", [](const App& a) { a.min_silence_down(); }, {}},
      {"min_silence_up", [](const App& a) { a.min_silence_up(); }, {}},
      {"redetect", [](const App& a) { a.redetect(); }, {}},
      {"undo", [](const App& a) { a.undo_redo(true); }, {}},
      {"redo", [](const App& a) { a.undo_redo(false); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain test app for each case, so no command sees what an earlier one left behind.
    testing::TestApp t;
    t.app.recordings.set({"/m/a.wav"});
    // The entry has a split for the commands to damage: one that picked the recording without
    // checking the selection would change it.
    t.app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"].splits = {suggested(10)}; });
    // Split and part are set so that a command cannot pass merely by returning early for want of a
    // selected split.
    t.app.selected_split.set(0);
    t.app.focused_part.set(1);
    const core::Cutlist before = t.app.cutlist.peek();
    // Created after the setup, so that the writes above are not in the log.
    WriteLog log(t.app);
    c.run(t.app);
    EXPECT_EQ(log.take(), c.writes);
    // Compares the content as well as the log, which holds only the names of the signals written.
    EXPECT_EQ(t.app.cutlist.peek(), before);
    EXPECT_TRUE(t.player_commands().empty());
  }
}

// Split 1 at 441 000 gives 441 000 - 132 300 = 308 700 and 441 000 + 132 300 = 573 300. Split 0 at
// 44 100 is closer to the start than 132 300, so its window begins at 0 and ends at 176 400. Index
// 3 is the first one past the three splits.
TEST(ReviewTest, SelectAndPlayAroundASplit) {
  run_rows({
      {"with play mid-file",
       {},
       [](const App& a) { a.select_split(1, true); },
       {.split = 1, .played = "308700-573300", .position = 308'700}},
      {"with play near the start the window starts at 0",
       {.position = 900'000},
       [](const App& a) { a.select_split(0, true); },
       {.split = 0, .played = "0-176400", .position = 0}},
      {"without play, clearing the focus",
       {.part = 2},
       [](const App& a) { a.select_split(1, false); },
       {.split = 1}},
      {"past the splits nothing changes",
       {.split = 0, .part = 1},
       [](const App& a) { a.select_split(3, true); },
       {.split = 0, .part = 1}},
      {"without an entry nothing changes",
       {.entry = false},
       [](const App& a) { a.select_split(0, true); },
       {}},
      {"while analysing it selects without playing",
       {.ready = false},
       [](const App& a) { a.select_split(1, true); },
       {.split = 1}},
  });
}

// Three splits make four parts: [0, 44100), [44100, 441000), [441000, 882000) and the rest, so
// index 4 is the first invalid one. Part 2 begins inside the silence that ends at 480 000, and its
// audio starts there. A silence from 430 000 to 900 000 covers the whole part, which is then
// played from split to split.
TEST(ReviewTest, PlayAPart) {
  run_rows({
      {"part 0 clears the selection and the focus",
       {.split = 1, .part = 2},
       [](const App& a) { a.play_part(0); },
       {.played = "0-44100", .position = 0}},
      {"part 2 selects split 1 and plays its audio, without the silence at its start",
       {.part = 3},
       [](const App& a) { a.play_part(2); },
       {.split = 1, .played = "480000-882000", .position = 480'000}},
      {"a part that is all silence plays its whole range",
       {.silences = {{430'000, 900'000, false}}},
       [](const App& a) { a.play_part(2); },
       {.split = 1, .played = "441000-882000", .position = 441'000}},
      {"past the last part nothing changes",
       {.split = 0},
       [](const App& a) { a.play_part(4); },
       {.split = 0}},
      {"while analysing nothing changes",
       {.ready = false},
       [](const App& a) { a.play_part(1); },
       {}},
      {"without an entry nothing changes",
       {.entry = false},
       [](const App& a) { a.play_part(0); },
       {}},
  });
}

// Position 500 000 lies between the splits at 441 000 and 882 000, so both directions have a
// target. Replaying goes through select_split and clears the focus, while a step that finds no
// split leaves the focus as it was. From 2 000 000 the nearest split is the last one, at 882 000.
TEST(ReviewTest, StepAndListenAgain) {
  run_rows({
      {"Tab from the selection",
       {.split = 0},
       [](const App& a) { a.step_split(true); },
       {.split = 1, .played = "308700-573300", .position = 308'700}},
      {"Tab from the last split does nothing",
       {.split = 2, .part = 1},
       [](const App& a) { a.step_split(true); },
       {.split = 2, .part = 1}},
      {"Shift+Tab from the first split does nothing",
       {.split = 0},
       [](const App& a) { a.step_split(false); },
       {.split = 0}},
      {"Tab without a selection: the first split after the playhead",
       {.position = 500'000},
       [](const App& a) { a.step_split(true); },
       {.split = 2, .played = "749700-1014300", .position = 749'700}},
      {"Shift+Tab without a selection: the last split before the playhead",
       {.position = 500'000},
       [](const App& a) { a.step_split(false); },
       {.split = 1, .played = "308700-573300", .position = 308'700}},
      {"C replays the selected split",
       {.split = 2, .part = 1},
       [](const App& a) { a.listen_again(); },
       {.split = 2, .played = "749700-1014300", .position = 749'700}},
      {"C without a selection: the nearest split at any distance",
       {.position = 2'000'000},
       [](const App& a) { a.listen_again(); },
       {.split = 2, .played = "749700-1014300", .position = 749'700}},
      {"C without splits does nothing",
       {.splits = {}, .position = 2'000'000},
       [](const App& a) { a.listen_again(); },
       {}},
  });
}

// An undo step is expected only where a split is selected and changes to Confirmed, but a save in
// every row. From 500 000 the only split ahead is already Confirmed, so the search goes on from
// the start and finds the one at 44 100. In the last row nothing Suggested remains, so nothing is
// played.
TEST(ReviewTest, KeepAndNext) {
  run_rows({
      {"confirms and plays around the next Suggested split",
       {.split = 0},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1,
        .undo = 1,
        .split = 1,
        .played = "308700-573300",
        .position = 308'700,
        .splits = "44100* 441000 882000*"}},
      {"without a selection: the first Suggested split after the playhead, still saved",
       {.position = 100'000},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1, .split = 1, .played = "308700-573300", .position = 308'700}},
      {"without a Suggested split after the playhead it wraps to the start",
       {.position = 500'000},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1, .split = 0, .played = "0-176400", .position = 0}},
      {"without splits it saves and records nothing",
       {.splits = {}},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1}},
      {"without an entry it creates one and saves",
       {.entry = false},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1, .splits = ""}},
      {"the last split confirmed without a next: the selection stays",
       {.splits = {confirmed(44'100), suggested(441'000)}, .split = 1},
       [](const App& a) { a.keep_and_next(); },
       {.saves = 1, .undo = 1, .split = 1, .splits = "44100* 441000*"}},
  });
}

// After split 0 is removed, the one at 441 000 moves to index 0, which is why the same index is
// selected while the window of the next split is played. Index 5 removes nothing: the save
// happens, but no undo step is recorded.
TEST(ReviewTest, DeleteASplit) {
  run_rows({
      {"plays around the next Suggested split",
       {.split = 0, .part = 1},
       [](const App& a) { a.delete_split(); },
       {.saves = 1,
        .undo = 1,
        .split = 0,
        .played = "308700-573300",
        .position = 308'700,
        .splits = "441000 882000*"}},
      {"the only Suggested split: nothing selected, nothing played",
       {.splits = {suggested(44'100), confirmed(882'000)}, .split = 0, .part = 1},
       [](const App& a) { a.delete_split(); },
       {.saves = 1, .undo = 1, .splits = "882000*"}},
      {"without a selection nothing is written",
       {.part = 1},
       [](const App& a) { a.delete_split(); },
       {.part = 1}},
      {"a selection past the splits is cleared and the cut list saved",
       {.split = 5},
       [](const App& a) { a.delete_split(); },
       {.saves = 1}},
  });
}

// A nudge of 0.1 s is 4410 frames, so 441 000 becomes 445 410 and passes the split at 443 000.
// Snapping from 441 000 finds the quiet block 205, which starts at 205 * 2205 = 452 025, and lands
// in its middle at 453 127. That is 12 127 frames away, inside the 22 050 of the window. Around
// split 0 all blocks are equally loud, and it stays at its exact frame instead of moving to the
// middle of a block.
TEST(ReviewTest, NudgeAndSnap) {
  run_rows({
      {"-0.01 s from frame 100 stops at frame 1",
       {.splits = {suggested(100), suggested(441'000)}, .split = 0},
       [](const App& a) { a.nudge_split(-0.01); },
       {.saves = 1, .undo = 1, .split = 0, .splits = "1 441000"}},
      {"+0.1 s past a neighbour: the selection follows",
       {.splits = {suggested(44'100), suggested(441'000), suggested(443'000)}, .split = 1},
       [](const App& a) { a.nudge_split(0.1); },
       {.saves = 1, .undo = 1, .split = 2, .splits = "44100 443000 445410"}},
      {"past the end stops at length - 1",
       {.split = 2, .part = 1},
       [](const App& a) { a.nudge_split(100.0); },
       {.saves = 1, .undo = 1, .split = 2, .part = 1, .splits = "44100 441000 2645999*"}},
      {"by not a number it stays and still saves",
       {.split = 0},
       [](const App& a) { a.nudge_split(std::nan("")); },
       {.saves = 1, .split = 0}},
      {"a selection past the splits stays and the cut list is saved",
       {.split = 5},
       [](const App& a) { a.nudge_split(0.1); },
       {.saves = 1, .split = 5}},
      {"without a selection nothing is written", {}, [](const App& a) { a.nudge_split(0.1); }, {}},
      {"while analysing nothing is written",
       {.ready = false, .split = 0},
       [](const App& a) { a.nudge_split(0.1); },
       {.split = 0}},
      {"S moves into the quietest block within 0.5 s",
       {.split = 1},
       [](const App& a) { a.snap_split(); },
       {.saves = 1, .undo = 1, .split = 1, .splits = "44100 453127 882000*"}},
      {"S with nothing quieter nearby stays and still saves",
       {.split = 0},
       [](const App& a) { a.snap_split(); },
       {.saves = 1, .split = 0}},
      {"S without a selection nothing is written", {}, [](const App& a) { a.snap_split(); }, {}},
      {"S while analysing nothing is written",
       {.ready = false, .split = 1},
       [](const App& a) { a.snap_split(); },
       {.split = 1}},
  });
}

// At 600 000 the new split falls between 441 000 and 882 000 and gets index 2. Both ends of the
// recording are refused. Adding onto an existing split keeps the number of splits, and the four
// dots show that the title and the left-out flag are gone.
TEST(ReviewTest, AddASplit) {
  run_rows({
      {"at the playhead, Confirmed, selected and its part focused",
       {.position = 600'000},
       [](const App& a) { a.add_split(); },
       {.saves = 1, .undo = 1, .split = 2, .part = 2, .splits = "44100 441000 600000* 882000*"}},
      {"at 0 nothing is written", {.split = 0}, [](const App& a) { a.add_split(); }, {.split = 0}},
      {"at the length nothing is written",
       {.position = kLength},
       [](const App& a) { a.add_split(); },
       {}},
      {"on a split it replaces it, title and left-out flag included",
       {.splits = {suggested(44'100), suggested(441'000, "Song", true), confirmed(882'000)},
        .position = 441'000},
       [](const App& a) { a.add_split(); },
       {.saves = 1,
        .undo = 1,
        .split = 1,
        .part = 1,
        .splits = "44100 441000* 882000*",
        .parts = ". . . ."}},
      {"while analysing nothing is written",
       {.ready = false, .position = 600'000},
       [](const App& a) { a.add_split(); },
       {}},
  });
}

// Each row plays a whole gesture. Saves and undo steps may come only from the end of the drag,
// however many moves lie between.
TEST(ReviewTest, DragAMarker) {
  run_rows({
      {"a click without a move records and writes nothing",
       {},
       [](const App& a) {
         // The snapshot equals the edit when the drag ends, so only the selection has changed.
         a.begin_drag(1);
         a.end_drag();
       },
       {.split = 1}},
      {"away and back: marked for the tick, no step and no save at the end",
       {},
       [](const App& a) {
         // The first move marks the edit as changed. The second restores the old position, so the
         // end of the drag finds no difference and leaves the mark for the tick to handle.
         a.begin_drag(1);
         a.drag_split(500'000);
         a.drag_split(441'000);
         a.end_drag();
       },
       {.split = 1, .pending = true}},
      {"to 0 puts it at frame 1",
       {},
       [](const App& a) {
         // Frame 1 is before the split at 44 100, so the dragged split becomes the first and the
         // selection goes from 1 to 0.
         a.begin_drag(1);
         a.drag_split(0);
         a.end_drag();
       },
       {.saves = 1, .undo = 1, .split = 0, .splits = "1 44100 882000*"}},
      {"past the end puts it at length - 1",
       {},
       [](const App& a) {
         // The largest value is limited to 2 645 999. The dragged split is now behind the
         // Confirmed one, and the selection goes from 1 to 2.
         a.begin_drag(1);
         a.drag_split(kMax);
         a.end_drag();
       },
       {.saves = 1, .undo = 1, .split = 2, .splits = "44100 882000* 2645999"}},
      {"onto another split replaces that one and the selection follows",
       {},
       [](const App& a) {
         // The result has no star at 882 000: the dragged split keeps its Suggested state and the
         // Confirmed one it lands on is gone.
         a.begin_drag(1);
         a.drag_split(882'000);
         a.end_drag();
       },
       {.saves = 1, .undo = 1, .split = 1, .splits = "44100 882000"}},
      {"many moves are one undo step",
       {},
       [](const App& a) {
         a.begin_drag(0);
         // No move reaches the neighbour at 441 000, so the index stays 0 throughout.
         for (uint64_t at : {100'000, 200'000, 300'000}) a.drag_split(at);
         a.end_drag();
       },
       {.saves = 1, .undo = 1, .split = 0, .splits = "300000 441000 882000*"}},
      {"the mouse-down keeps the focus",
       {.part = 2},
       [](const App& a) {
         // Unlike select_split, begin_drag does not clear the focused part.
         a.begin_drag(1);
         a.end_drag();
       },
       {.split = 1, .part = 2}},
      {"moves without a selection write nothing",
       {},
       [](const App& a) {
         // No drag was begun, so there is neither a selected split to move nor a snapshot to
         // compare at the end.
         a.drag_split(500'000);
         a.end_drag();
       },
       {}},
      {"moves while analysing write nothing",
       {.ready = false},
       [](const App& a) {
         // Beginning needs only the edit and so selects the split; moving also needs the length
         // from the scan, which is not there yet.
         a.begin_drag(1);
         a.drag_split(500'000);
         a.end_drag();
       },
       {.split = 1}},
      {"without an entry no drag starts",
       {.entry = false},
       [](const App& a) {
         // Without an edit there is no snapshot, and the selection is not set either, so the
         // following move has no split to work on.
         a.begin_drag(1);
         a.drag_split(500'000);
       },
       {}},
  });
}

// Looks at the stored snapshot itself, which the table rows can judge only through the undo depth.
TEST(ReviewTest, TheDragSnapshotIsTakenOnceAndDropped) {
  Review r;
  r.app.begin_drag(0);
  r.app.drag_split(30'000);
  r.app.begin_drag(0);  // an unfinished drag is replaced: the step starts here
  r.app.drag_split(20'000);
  ASSERT_TRUE(r.app.drag.peek());
  // The start of the second drag, neither the original 44 100 nor the current 20 000.
  EXPECT_EQ(r.app.drag.peek()->splits[0].at, 30'000u);
  r.app.end_drag();
  // A snapshot left behind would make a later end_drag record a step for a drag that never began.
  EXPECT_FALSE(r.app.drag.peek());
  ASSERT_NE(r.history(), nullptr);
  // One undo therefore leads back to 30 000; the move of the unfinished first drag has no step of
  // its own.
  EXPECT_EQ(r.history()->undo_list.back().splits[0].at, 30'000u);
}

// The three calls build on each other, since each one starts from the view the previous one left.
TEST(ReviewTest, SelectingCentresTheViewAndPlayingAPartOnlyKeepsItInView) {
  Review r;
  r.app.select_split(2, false);  // 20 s in a 20 s view: centred, from 10 s
  EXPECT_EQ(r.app.view.peek(), (WaveView{441'000, 20.0}));
  r.app.play_part(0);  // [0, 1 s) is left of the view: a tenth of the span in
  // A tenth of 20 s before frame 0 would be negative, so the view starts at 0.
  EXPECT_EQ(r.app.view.peek(), (WaveView{0, 20.0}));
  r.app.play_part(1);  // split 0 is centred (the start stops at 0), its start is visible
  EXPECT_EQ(r.app.view.peek(), (WaveView{0, 20.0}));
}

// 440 000 is 1000 frames from split 1, within the limit of 2000. From 600 000 that split is 159
// 000 away and the next one 282 000, so the small limit finds none and the unlimited one finds
// split 1.
TEST(ReviewTest, SplitNearFindsTheMarkerUnderThePointer) {
  Review r;
  EXPECT_EQ(r.app.split_near(440'000, 2'000), 1u);
  EXPECT_EQ(r.app.split_near(600'000, 2'000), std::nullopt);
  EXPECT_EQ(r.app.split_near(600'000, kMax), 1u);
  testing::expect(r, {});  // nothing changed
}

TEST(ReviewTest, TheMovesOfADragAreWrittenByTheTickOnceTheyRest) {
  Review r;
  r.app.begin_drag(1);
  // Moves come at 0, 100 and 200 ms, with a tick after each that must not write yet. The last one
  // returns to the starting position.
  for (uint64_t at : {500'000, 600'000, 441'000}) {
    r.app.drag_split(at);
    r.t.clock.advance(100ms);
    r.app.tick();
  }
  r.app.end_drag();  // back where it started: no step, no save
  // The clock now stands at 600 ms, exactly 400 after the last move but 600 after the first. That
  // no save follows shows that each move restarts the wait and that 400 ms itself is not enough.
  r.t.clock.advance(300ms);
  r.app.tick();
  EXPECT_EQ(r.saves.take(), 0);
  r.t.clock.advance(1ms);  // more than 400 ms after the last move
  r.app.tick();
  // The file is written although the splits are back where they were, and there is still no undo
  // step.
  testing::expect(r, {.saves = 1, .split = 1});
}

// Covers the three ways the selection can go: onward, staying at the end, and from none to the
// first.
TEST(ReviewTest, MarkDoneSavesAndSelectsTheNextRecording) {
  struct Case {
    const char* name;
    std::vector<std::string> recordings;
    Index selected;
    int saves;
    Index after;
    std::optional<core::Status> status;  // of a.wav afterwards
  };
  using S = core::Status;
  // Moving on from a selected recording brings a second save besides that of mark_done. On the
  // last recording, or with none selected, there is only the one.
  const Case cases[] = {
      {"from the first of two: Done, then the next is selected",
       {"a.wav", "b.wav"},
       0,
       2,
       1,
       S::Done},
      {"on the last recording: Done and the selection stays", {"0.wav", "a.wav"}, 1, 1, 1, S::Done},
      {"with none selected: no status changes and the first is selected",
       {"a.wav", "b.wav"},
       std::nullopt,
       1,
       0,
       S::InProgress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Review r;
    std::vector<std::filesystem::path> paths;
    for (const auto& n : c.recordings) paths.push_back(r.dir / n);
    // Replaces the list and the selection of the fixture, while the entry of a.wav stays
    // InProgress until mark_done changes it.
    r.app.recordings.set(paths);
    r.app.selected.set(c.selected);
    r.app.mark_done();
    EXPECT_EQ(r.saves.take(), c.saves);
    EXPECT_TRUE(r.saved_matches_memory());
    EXPECT_EQ(r.app.selected.peek(), c.after);
    ASSERT_NE(r.edit(), nullptr);
    EXPECT_EQ(r.edit()->status, c.status);
    // Marking as done cannot be undone with the edit history, since the status is no part of a
    // step.
    EXPECT_EQ(r.history(), nullptr);
  }
}

}  // namespace
}  // namespace korvanta::state
