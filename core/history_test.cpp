// Edit operations and the undo history.
#include <gtest/gtest.h>

#include "core/edit.hpp"

namespace korvanta::core {
namespace {

constexpr auto C = SplitState::Confirmed;
constexpr auto S = SplitState::Suggested;

Split split(uint64_t at, SplitState state = S, std::string title = "", bool drop = false) {
  return Split{at, state, std::nullopt, TrackMeta{std::move(title), drop}};
}

std::vector<uint64_t> positions(const RecordingEdit& e) {
  std::vector<uint64_t> out;
  for (const Split& s : e.splits) out.push_back(s.at);
  return out;
}

TEST(SetDetectedSilences, CarriesKeepFromStrictOverlap) {
  RecordingEdit e;
  e.silences = {{100, 200, true}, {300, 400, false}};
  e.set_detected_silences(
      {{150, 250, false}, {200, 300, true}, {350, 360, true}, {390, 500, false}});
  EXPECT_EQ(e.silences, (std::vector<Silence>{{150, 250, true},   // overlaps the kept one
                                              {200, 300, false},  // only touches it: keep dropped
                                              {350, 360, false},  // overlaps a cut one
                                              {390, 500, false}}));
  EXPECT_TRUE(e.silences_detected);
}

TEST(MergeDetectedSplits, ToleranceAroundConfirmedSplits) {
  RecordingEdit e;
  e.splits = {split(100000, C)};
  Split at150 = split(150000);
  at150.silence_secs = 2.5f;
  e.merge_detected_splits({at150, split(188200), split(11801)}, 88200);
  // 150 000 and 11 801 are within the tolerance and dropped; a distance equal to it is not.
  EXPECT_EQ(positions(e), (std::vector<uint64_t>{100000, 188200}));
  EXPECT_TRUE(e.detected);
  EXPECT_EQ(e.splits[1].state, S);
}

TEST(MergeDetectedSplits, OldSuggestionsPassTheirTitles) {
  RecordingEdit e;
  e.splits = {split(10000, S, ""), split(11000, S, "Titled"), split(500000, S, "", true),
              split(900000, C, "Mine")};
  Split fresh = split(12000, S, "own");
  fresh.silence_secs = 3.0f;
  e.merge_detected_splits({fresh, split(520000), split(700000, S, "kept own")}, 88200);
  ASSERT_EQ(positions(e), (std::vector<uint64_t>{12000, 520000, 700000, 900000}));
  // The untitled, not-dropped old suggestion passes nothing; the later titled one is used.
  EXPECT_EQ(e.splits[0].track, (TrackMeta{"Titled", false}));
  EXPECT_EQ(e.splits[0].silence_secs, 3.0f);
  EXPECT_EQ(e.splits[1].track, (TrackMeta{"", true}));
  EXPECT_EQ(e.splits[2].track, (TrackMeta{"kept own", false}));
  EXPECT_EQ(e.splits[3].track, (TrackMeta{"Mine", false}));
}

TEST(MergeDetectedSplits, ZeroToleranceCountsAsOne) {
  RecordingEdit e;
  e.splits = {split(500, C)};
  e.merge_detected_splits({split(500), split(501)}, 0);
  EXPECT_EQ(positions(e), (std::vector<uint64_t>{500, 501}));
  EXPECT_EQ(e.splits[0].state, C);
}

TEST(InsertMoveRemove, IndicesAndReplacement) {
  RecordingEdit e;
  EXPECT_EQ(e.insert_split(split(300)), 0u);
  EXPECT_EQ(e.insert_split(split(100)), 0u);
  EXPECT_EQ(e.insert_split(split(200)), 1u);
  EXPECT_EQ(e.insert_split(split(400)), 3u);
  EXPECT_EQ(e.insert_split(split(200, C, "X")), 1u);  // same position: replaced in place
  EXPECT_EQ(e.splits.size(), 4u);
  EXPECT_EQ(e.splits[1].track.title, "X");

  RecordingEdit m = e;
  EXPECT_EQ(m.move_split(2, 450), 3u);  // past split 3
  EXPECT_EQ(positions(m), (std::vector<uint64_t>{100, 200, 400, 450}));
  RecordingEdit onto = e;
  EXPECT_EQ(onto.move_split(2, 400), 2u);  // onto split 3: replaces it
  EXPECT_EQ(positions(onto), (std::vector<uint64_t>{100, 200, 400}));
  EXPECT_EQ(onto.splits[2].state, S);
  RecordingEdit bad = e;
  EXPECT_EQ(bad.move_split(9, 1), 9u);
  EXPECT_EQ(bad, e);
}

TEST(RemoveSplit, NextSuggestedWrapsAround) {
  struct Case {
    std::vector<SplitState> states;
    size_t remove;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {{S, C, S}, 2, 0},     // the last of three: wraps to split 0
      {{S, C, C, S}, 1, 2},  // the one that followed, onwards
      {{C, S, C}, 0, 0},    {{C, C, S}, 1, 1}, {{C, C}, 0, {}},  // no Suggested split left
      {{S}, 0, {}},                                              // none left at all
      {{S, S}, 5, {}},                                           // invalid index
  };
  for (const Case& c : cases) {
    RecordingEdit e;
    for (size_t i = 0; i < c.states.size(); ++i)
      e.splits.push_back(split(100 * (i + 1), c.states[i]));
    const size_t before = e.splits.size();
    EXPECT_EQ(e.remove_split(c.remove), c.want) << c.remove;
    EXPECT_EQ(e.splits.size(), c.remove < before ? before - 1 : before);
  }
}

TEST(ConfirmAndNext, SelectionOrPosition) {
  struct Case {
    std::vector<SplitState> states;
    std::optional<size_t> selected;
    uint64_t pos;
    std::optional<size_t> want;
  };
  // Splits stand at 100, 200, 300, ...
  const Case cases[] = {
      {{S, S, S}, 0, 0, 1},
      {{S, C, S}, 2, 0, 0},   // wraps to the first Suggested
      {{C, S, C}, 1, 0, 2},   // the only Suggested split: next is i + 1
      {{C, C, S}, 2, 0, {}},  // ... and none after the last
      {{S, S}, 7, 0, 0},      // a stale index confirms nothing
      {{}, 0, 0, {}},         // no splits at all
      {{}, SIZE_MAX, 0, {}},
      {{C, S, C}, {}, 0, 1},    // without selection: from the first split after pos
      {{S, C, C}, {}, 150, 0},  // wraps
      {{C, C, C}, {}, 150, 1},  // none Suggested: the split after pos
      {{C, C, C}, {}, 350, {}},
  };
  for (const Case& c : cases) {
    RecordingEdit e;
    for (size_t i = 0; i < c.states.size(); ++i)
      e.splits.push_back(split(100 * (i + 1), c.states[i]));
    EXPECT_EQ(e.confirm_and_next(c.selected, c.pos), c.want);
    if (c.selected && *c.selected < e.splits.size()) {
      EXPECT_EQ(e.splits[*c.selected].state, C);
    }
  }
  RecordingEdit stale;
  stale.splits = {split(100), split(200)};
  stale.confirm_and_next(7, 0);
  EXPECT_EQ(stale.split_counts().first, 0u);
}

Snapshot numbered(uint64_t n) {
  Snapshot s;
  s.splits = {split(n)};
  return s;
}

TEST(History, FiveHundredEntriesAndEqualEntryRule) {
  History h;
  for (uint64_t i = 0; i < 501; ++i) h.push(numbered(i));
  ASSERT_EQ(h.undo_list.size(), 500u);
  EXPECT_EQ(h.undo_list.front(), numbered(1));  // the oldest was dropped
  EXPECT_EQ(h.undo_list.back(), numbered(500));

  RecordingEdit e;
  e.splits = {split(1000)};
  ASSERT_TRUE(h.undo(e));
  EXPECT_EQ(h.redo_list.size(), 1u);
  h.push(numbered(499));  // equals the last undo entry: nothing recorded, redo kept
  EXPECT_EQ(h.undo_list.size(), 499u);
  EXPECT_EQ(h.redo_list.size(), 1u);
  h.push(numbered(7));
  EXPECT_EQ(h.undo_list.size(), 500u);
  EXPECT_TRUE(h.redo_list.empty());
}

TEST(History, UndoRedoRestoreAndSelect) {
  History h;
  RecordingEdit e;
  EXPECT_EQ(h.undo(e), std::nullopt);  // nothing to restore
  EXPECT_EQ(h.redo(e), std::nullopt);

  e.status = Status::Done;
  e.detect.threshold_db = -30;
  e.splits = {split(1), split(2), split(3)};
  h.push(e.snapshot());
  e.splits.push_back(split(4));
  e.splits.push_back(split(5));
  e.splits.push_back(split(6));
  e.head.title = "new";

  // From 6 splits to 3 that equal the first three: selects split 2.
  EXPECT_EQ(h.undo(e), Restored{2});
  EXPECT_EQ(e.splits.size(), 3u);
  EXPECT_EQ(e.head.title, "");
  EXPECT_EQ(e.status, Status::Done);  // never part of the history
  EXPECT_EQ(e.detect.threshold_db, -30.0f);

  EXPECT_EQ(h.redo(e), Restored{3});  // back to six: the first new one
  EXPECT_EQ(e.splits.size(), 6u);
  EXPECT_EQ(e.head.title, "new");

  History to_empty;
  to_empty.push(Snapshot{});
  EXPECT_EQ(to_empty.undo(e), Restored{std::nullopt});  // restored, no selection
  EXPECT_TRUE(e.splits.empty());
}

TEST(FirstChangedSplit, Cases) {
  const std::vector<Split> abc = {split(1), split(2), split(3)};
  struct Case {
    std::vector<Split> old, restored;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {abc, abc, {}},
      {abc, {}, {}},
      {abc, {split(1), split(9), split(3)}, 1},
      {abc, {split(1), split(2)}, 1},               // shorter: clamped to its last
      {{split(1)}, abc, 1},                         // longer: the first added
      {abc, {split(1), split(2), split(3, C)}, 2},  // a state change counts
  };
  for (const Case& c : cases) EXPECT_EQ(first_changed_split(c.old, c.restored), c.want);
  Split a = split(1), b = split(1);
  a.silence_secs = 1.5f;
  EXPECT_EQ(first_changed_split({a}, {b}), 0u);
}

}  // namespace
}  // namespace korvanta::core
