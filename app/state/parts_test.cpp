/*
 * Runs the part, silence, title and tracklist commands against a small fixture recording and
 * checks the state they leave. Each table row pairs a starting state with one action and the
 * expected outcome: the numbers of saves and undo steps, the selection and focus, and text
 * renderings of splits, parts and silences. In those renderings a dot is an untitled part, "!"
 * marks a dropped part, "k" a kept silence and "*" a confirmed split. Saves and undo steps are
 * counted apart because an edit that changes nothing still saves but records no step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/review_fixture.hpp"

namespace korvanta::state {
namespace {

using testing::confirmed;
using testing::Given;
using testing::Index;
using testing::Review;
using testing::run_rows;
using testing::suggested;

// The fixture's parts, at 44.1 kHz: 0 [0, 44100), 1 [44100, 441000), 2 [441000, 882000) and
// 3 from 882000; its silences [400000, 480000) (split 1 stands in it) and [1000000, 1100000).

TEST(PartsTest, TheCurrentPart) {
  struct Case {
    const char* name;
    Given given;
    Index part;
  };
  // The rows go down the order of precedence: focus, then selected split, then playhead. Where two
  // sources are given they disagree, so the result shows which one won: split 1 starts part 2
  // although the playhead at 0 lies in part 0. Selection 3 is past the last split, index 2, so
  // 100000 decides and falls in part 1.
  const Case cases[] = {
      {"the focused part", {.split = 0, .part = 2}, 2},
      {"a focus on the last part", {.split = 0, .part = 3}, 3},
      {"a focus past the parts is ignored: the playhead decides",
       {.part = 4, .position = 500'000},
       2},
      {"the part that starts at the selected split", {.split = 1, .position = 0}, 2},
      {"a selection past the splits: the playhead decides", {.split = 3, .position = 100'000}, 1},
      {"the part under the playhead", {.position = 500'000}, 2},
      {"a playhead on a split is in the part it starts", {.position = 441'000}, 2},
      {"the head part", {}, 0},
      {"none without an entry", {.entry = false, .part = 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case keeps one row's selection and focus from reaching the next.
    Review r(c.given);
    EXPECT_EQ(r.app.current_part(), c.part);
    testing::expect(r, {.split = c.given.split, .part = c.given.part});  // nothing written
  }
}

TEST(PartsTest, CutOrKeepAPart) {
  // Part 4 is one past the last, since three splits make parts 0 to 3; the edit finds no metadata
  // but is saved all the same. Without an entry the two forms differ: an explicit part 0 goes
  // straight to the edit, which creates an entry with no splits and just the head, while a missing
  // argument finds no current part and returns before any edit.
  run_rows({
      {"X between splits 1 and 2 acts on part 2",
       {.position = 500'000},
       [](const App& a) { a.toggle_part_cut(std::nullopt); },
       {.saves = 1, .undo = 1, .parts = ". . .! ."}},
      {"X with split 1 selected acts on part 2 as well",
       {.split = 1},
       [](const App& a) { a.toggle_part_cut(std::nullopt); },
       {.saves = 1, .undo = 1, .split = 1, .parts = ". . .! ."}},
      {"a row's toggle acts on its part whatever is selected",
       {.split = 0, .part = 1},
       [](const App& a) { a.toggle_part_cut(3); },
       {.saves = 1, .undo = 1, .split = 0, .part = 1, .parts = ". . . .!"}},
      {"the head part",
       {},
       [](const App& a) { a.toggle_part_cut(0); },
       {.saves = 1, .undo = 1, .parts = ".! . . ."}},
      {"twice: back as it was, two steps",
       {},
       [](const App& a) {
         a.toggle_part_cut(2);
         // The second toggle is an edit of its own, not an undo of the first, so the flag returns
         // to its old value with two steps recorded.
         a.toggle_part_cut(2);
       },
       {.saves = 2, .undo = 2}},
      {"a part past the last changes nothing and still saves",
       {},
       [](const App& a) { a.toggle_part_cut(4); },
       {.saves = 1}},
      {"a row's toggle without an entry creates it",
       {.entry = false},
       [](const App& a) { a.toggle_part_cut(0); },
       {.saves = 1, .undo = 1, .splits = "", .parts = ".!", .silences = ""}},
      {"X without an entry does nothing",
       {.entry = false},
       [](const App& a) { a.toggle_part_cut(std::nullopt); },
       {}},
  });
}

TEST(PartsTest, AfterAddingASplitThePartThatEndsThereIsInFocusUntilASelection) {
  const auto add_at_600000 = [](const App& a) {
    // The playhead has to move first, because the new split is placed where it stands.
    a.position.set(600'000);
    a.add_split();  // split 2, part 2 = [441000, 600000) in focus
  };
  // The new split takes index 2 and pushes the one at 882000 to index 3, leaving five parts, 0 to
  // 4.
  const char* added = "44100 441000 600000* 882000*";
  run_rows({
      {"X acts on the part that ends at the new split",
       {},
       [&](const App& a) {
         add_at_600000(a);
         // Split 2 is selected and would give part 3, so a cut on part 2 proves that the focus
         // wins.
         a.toggle_part_cut(std::nullopt);
       },
       {.saves = 2,
        .undo = 2,
        .split = 2,
        .part = 2,
        .position = 600'000,
        .splits = added,
        .parts = ". . .! . ."}},
      {"T opens its title",
       {},
       [&](const App& a) {
         add_at_600000(a);
         a.edit_title_here(std::nullopt);
       },
       {.saves = 1,
        .undo = 1,
        .split = 2,
        .part = 2,
        .position = 600'000,
        .splits = added,
        .title = 2}},
      {"Tab clears the focus: X acts on the part that starts at the selected split",
       {},
       [&](const App& a) {
         add_at_600000(a);
         // Stepping forward selects split 3 at 882000 and plays 132300 samples, 3 s at 44.1 kHz,
         // to either side: 749700 to 1014300. The playhead then lies in part 3, so the cut on part
         // 4 comes from the selection.
         a.step_split(true);
         a.toggle_part_cut(std::nullopt);
       },
       {.saves = 2,
        .undo = 2,
        .split = 3,
        .played = "749700-1014300",
        .position = 749'700,
        .splits = added,
        .parts = ". . . . .!"}},
      {"a click on a track row clears the focus: T opens the part of the selected split",
       {},
       [&](const App& a) {
         add_at_600000(a);
         // Playing part 1 selects split 0, where it starts, and stops at 400000, where the silence
         // begins, rather than at the part's end at 441000.
         a.play_part(1);
         a.edit_title_here(std::nullopt);
       },
       {.saves = 1,
        .undo = 1,
        .split = 0,
        .played = "44100-400000",
        .position = 44'100,
        .splits = added,
        .title = 1}},
      {"a mouse-down on a marker keeps the focus",
       {},
       [&](const App& a) {
         add_at_600000(a);
         // A press and release without a move selects split 0 and saves nothing; the two saves are
         // the added split and the cut.
         a.begin_drag(0);
         a.end_drag();
         a.toggle_part_cut(std::nullopt);
       },
       {.saves = 2,
        .undo = 2,
        .split = 0,
        .part = 2,
        .position = 600'000,
        .splits = added,
        .parts = ". . .! . ."}},
  });
}

TEST(PartsTest, OpenATitle) {
  // Opening a title only sets which part is being edited, so no row here expects a save. An
  // explicit index is passed on as it is, even 9 in a recording of four parts.
  run_rows({
      {"T opens the current part's title, saving nothing",
       {.position = 500'000},
       [](const App& a) { a.edit_title_here(std::nullopt); },
       {.title = 2}},
      {"a row's pencil opens its part without a range check",
       {},
       [](const App& a) { a.edit_title_here(9); },
       {.title = 9}},
      {"T without an entry does nothing",
       {.entry = false},
       [](const App& a) { a.edit_title_here(std::nullopt); },
       {}},
  });
}

TEST(PartsTest, CutOrKeepASilence) {
  // A silence includes its start but not its end, so 480000 is outside [400000, 480000). A valid
  // selection replaces the playhead entirely: split 0 at 44100 is in no silence, and the playhead
  // at 450000 is not tried instead. Only an index past the splits, such as 5, falls back to the
  // playhead.
  run_rows({
      {"G under the playhead",
       {.position = 450'000},
       [](const App& a) { a.toggle_silence_cut(); },
       {.saves = 1, .undo = 1, .silences = "400000-480000k 1000000-1100000"}},
      {"G at a silence's end acts on none and still saves",
       {.position = 480'000},
       [](const App& a) { a.toggle_silence_cut(); },
       {.saves = 1}},
      {"G with a split selected acts on the silence the split stands in",
       {.split = 1, .position = 1'050'000},
       [](const App& a) { a.toggle_silence_cut(); },
       {.saves = 1, .undo = 1, .split = 1, .silences = "400000-480000k 1000000-1100000"}},
      {"G with a split selected outside the silences acts on none",
       {.split = 0, .position = 450'000},
       [](const App& a) { a.toggle_silence_cut(); },
       {.saves = 1, .split = 0}},
      {"G with a selection past the splits: the playhead decides",
       {.split = 5, .position = 1'050'000},
       [](const App& a) { a.toggle_silence_cut(); },
       {.saves = 1, .undo = 1, .split = 5, .silences = "400000-480000 1000000-1100000k"}},
      {"G twice: back as it was, two steps",
       {.position = 450'000},
       [](const App& a) {
         a.toggle_silence_cut();
         a.toggle_silence_cut();
       },
       {.saves = 2, .undo = 2}},
  });
}

TEST(PartsTest, SetATitle) {
  // Part 1 starts out titled "Old" so that the rows can tell a removed title from an unchanged
  // one.
  const Given titled{.splits = {suggested(44'100, "Old"), suggested(441'000), confirmed(882'000)}};
  // Trimming comes before storing, so "Old " equals the title already there and adds no undo step,
  // and a text of blanks becomes an empty title, drawn as a dot.
  run_rows({
      {"a word among blanks and line breaks is stored alone",
       {},
       [](const App& a) { a.set_part_title(1, " \t Intro\r\n "); },
       {.saves = 1, .undo = 1, .parts = ". Intro . ."}},
      {"Unicode blanks are trimmed",
       {},
       [](const App& a) { a.set_part_title(0, "\u3000Song\u00a0\u2028"); },
       {.saves = 1, .undo = 1, .parts = "Song . . ."}},
      {"a blank text removes the title",
       titled,
       [](const App& a) { a.set_part_title(1, " \n"); },
       {.saves = 1, .undo = 1, .parts = ". . . ."}},
      {"the same title records no step and still saves",
       titled,
       [](const App& a) { a.set_part_title(1, "Old "); },
       {.saves = 1}},
      {"a part past the last changes nothing and still saves",
       {},
       [](const App& a) { a.set_part_title(4, "Encore"); },
       {.saves = 1}},
  });
}

TEST(PartsTest, ApplyATracklist) {
  run_rows({
      {"titles go to the kept parts in order; extra ones are left over",
       {.splits = {suggested(44'100), suggested(441'000, "Keep", true), confirmed(882'000)}},
       [](const App& a) {
         // Four titles are parsed, with track numbers, times and the blank line left out. Part 2
         // is dropped, so it is skipped and keeps its own title; parts 0, 1 and 3 take the first
         // three, and "Extra" is not counted.
         EXPECT_EQ(a.apply_tracklist("1. Intro\n02 - Song (03:45)\n\n[10:00] Outro\nExtra"), 3u);
       },
       {.saves = 1, .undo = 1, .parts = "Intro Song Keep! Outro"}},
      {"an empty tracklist gives nothing, records no step and still saves",
       {},
       [](const App& a) { EXPECT_EQ(a.apply_tracklist(""), 0u); },
       {.saves = 1}},
      {"without an entry it is created first",
       {.entry = false},
       [](const App& a) { EXPECT_EQ(a.apply_tracklist("A\nB"), 1u); },
       {.saves = 1, .undo = 1, .splits = "", .parts = "A", .silences = ""}},
      {"without a current recording: 0 and nothing saved",
       {.current = false},
       [](const App& a) { EXPECT_EQ(a.apply_tracklist("A\nB"), 0u); },
       {}},
  });
}

}  // namespace
}  // namespace korvanta::state
