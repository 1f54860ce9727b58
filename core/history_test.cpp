// Edit operations and the undo history.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "core/edit.hpp"
#include "core/edit_testing.hpp"
#include "core/numeric.hpp"

namespace korvanta::core {
namespace {

using edit_testing::C;
using edit_testing::S;
using edit_testing::split;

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

// The direct forms of the two detection merges, kept as references: each new silence against
// every old one; each candidate against every Confirmed split and every old suggestion, then
// inserted with insert_split one by one.
void set_detected_silences_by_scanning(RecordingEdit& e, std::vector<Silence> fresh) {
  for (Silence& s : fresh) {
    s.keep = std::any_of(e.silences.begin(), e.silences.end(), [&s](const Silence& old) {
      return old.keep && old.start < s.end && s.start < old.end;
    });
  }
  e.silences = std::move(fresh);
  e.silences_detected = true;
}

void merge_by_scanning(RecordingEdit& e, const std::vector<Split>& fresh, uint64_t tolerance) {
  const uint64_t tol = std::max<uint64_t>(tolerance, 1);
  std::vector<Split> old;
  std::vector<uint64_t> confirmed;
  std::vector<Split> kept;
  for (Split& s : e.splits) {
    if (s.state == SplitState::Suggested) {
      old.push_back(std::move(s));
    } else {
      confirmed.push_back(s.at);
      kept.push_back(std::move(s));
    }
  }
  e.splits = std::move(kept);
  for (const Split& candidate : fresh) {
    if (std::any_of(confirmed.begin(), confirmed.end(),
                    [&](uint64_t p) { return abs_diff(candidate.at, p) < tol; }))
      continue;
    Split s = candidate;
    for (const Split& o : old) {
      if ((!o.track.title.empty() || o.track.drop) && abs_diff(candidate.at, o.at) < tol) {
        s.track = o.track;
        break;
      }
    }
    e.insert_split(std::move(s));
  }
  e.detected = true;
}

std::string text_of(const std::vector<Split>& splits) {
  std::string text;
  for (const Split& s : splits) {
    text += fmt::format(" {}{}", s.at, s.state == C ? "C" : "");
    if (s.silence_secs) text += fmt::format("~{}", *s.silence_secs);
    if (!s.track.title.empty() || s.track.drop)
      text += fmt::format("'{}'{}", s.track.title, s.track.drop ? "x" : "");
  }
  return text;
}
std::string text_of(const std::vector<Silence>& silences) {
  std::string text;
  for (const Silence& s : silences)
    text += fmt::format(" [{}, {}){}", s.start, s.end, s.keep ? "k" : "");
  return text;
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Loaded lists are not repaired: for any old and new lists, unsorted, overlapping, inverted or
// reaching the largest position, the keep flags are those of the direct scan.
TEST(SetDetectedSilences, SameAsScanningEveryOldSilenceForAnyLists) {
  struct Case {
    const char* what;
    std::vector<Silence> old, fresh;
  };
  const Case cases[] = {
      {"no old silences", {}, {{0, 10, true}, {20, kMax, true}}},
      {"no new silences", {{0, 10, true}}, {}},
      {"touching edges do not overlap",
       {{100, 200, true}},
       {{0, 100, true}, {200, 300, false}, {199, 201, false}, {99, 101, false}}},
      {"unsorted and overlapping old, kept and cut mixed",
       {{500, 900, false}, {0, 50, true}, {400, 600, true}, {450, 460, false}},
       {{455, 458, false}, {890, 950, false}, {40, 45, false}, {600, 700, false}}},
      {"inverted and empty old silences",
       {{300, 200, true}, {50, 50, true}},
       {{100, 400, false}, {250, 260, false}, {40, 60, false}, {50, 51, false}}},
      {"empty and inverted new silences",
       {{10, 20, true}},
       {{15, 15, false}, {20, 20, false}, {19, 11, false}, {30, 5, false}, {25, 0, false}}},
      {"to the end of the file",
       {{kMax - 1, kMax, true}, {1000, kMax, false}},
       {{kMax, kMax, false}, {kMax - 2, kMax, false}, {0, kMax - 1, false}, {2000, 3000, false}}},
      {"unsorted new silences",
       {{100, 200, true}, {600, 700, true}},
       {{650, 660, false}, {0, 10, false}, {150, 160, false}, {300, 400, true}}},
  };
  for (const Case& c : cases) {
    RecordingEdit e, want;
    e.silences = want.silences = c.old;
    e.set_detected_silences(c.fresh);
    set_detected_silences_by_scanning(want, c.fresh);
    EXPECT_EQ(e, want) << c.what << ": old" << text_of(c.old) << ", new" << text_of(c.fresh);
  }

  // Random lists on few positions, so that edges often meet; about half sorted without overlap,
  // as the program writes them.
  std::mt19937 rng(4102);
  const auto position = [&rng]() -> uint64_t { return rng() % 16 == 0 ? kMax : rng() % 64; };
  const auto silences = [&](bool written) {
    std::vector<Silence> out;
    if (written) {
      std::vector<uint64_t> edges;
      for (size_t k = 2 * (rng() % 8); k > 0; --k) edges.push_back(position());
      std::sort(edges.begin(), edges.end());
      for (size_t k = 0; k + 1 < edges.size(); k += 2)
        out.push_back({edges[k], edges[k + 1], rng() % 3 == 0});
    } else {
      for (size_t k = rng() % 12; k > 0; --k) {
        const uint64_t start = position();
        out.push_back({start, position(), rng() % 3 == 0});
      }
    }
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    RecordingEdit e, want;
    e.silences = want.silences = silences(rng() % 2 == 0);
    const std::vector<Silence> fresh = silences(rng() % 2 == 0);
    const std::vector<Silence> old = e.silences;
    e.set_detected_silences(fresh);
    set_detected_silences_by_scanning(want, fresh);
    ASSERT_EQ(e, want) << "old" << text_of(old) << ", new" << text_of(fresh);
  }
}

// The same for the merge of suggested splits: the Confirmed splits in list order, sorted or not,
// the first eligible old suggestion in list order (not the nearest), and a later candidate at a
// position replacing an earlier one.
TEST(MergeDetectedSplits, SameAsScanningEverySplitForAnyLists) {
  Split timed = split(400);
  timed.silence_secs = 2.0f;
  Split retimed = split(400, S, "own");
  retimed.silence_secs = 3.0f;
  struct Case {
    const char* what;
    std::vector<Split> splits, fresh;
    std::vector<uint64_t> tolerances;
  };
  const Case cases[] = {
      {"empty lists", {}, {}, {0, 100}},
      {"only candidates, unsorted and repeated: the later one at a position wins",
       {},
       {split(500), timed, split(100), retimed, split(500, S, "", true), split(100, C)},
       {0, 1, 50}},
      {"distances to Confirmed splits just under, at and over the tolerance",
       {split(1000, C), split(2000, C)},
       {split(1099), split(1100), split(901), split(900), split(1500), split(1999), split(0)},
       {100, 101, 500, 1000}},
      {"the first titled or left-out old suggestion in list order, not the nearest",
       {split(120, S, "far"), split(101), split(99, S, "near"), split(300, S, "", true),
        split(700, S, " ")},
       {split(100), split(250), split(650, S, "own"), split(1000)},
       {5, 30, 60, 200, kMax}},
      {"Confirmed splits out of order, with suggestions between them",
       {split(900, C), split(100, C, "a"), split(450), split(500, C), split(300, S, "t"),
        split(50, C)},
       {split(700), split(200), split(320), split(800), split(10), split(600), split(350)},
       {1, 20, 60}},
      {"repeated Confirmed positions",
       {split(300, C, "one"), split(300, C, "two"), split(600, C), split(600, C)},
       {split(100), split(300), split(450), split(599), split(800)},
       {1, 2, 200}},
      {"positions at both ends of the range",
       {split(0, C), split(kMax, S, "end"), split(kMax - 1, C)},
       {split(kMax), split(1), split(kMax - 3), split(kMax / 2), split(0)},
       {0, 1, 3, kMax / 2, kMax - 1, kMax}},
      {"a candidate given as Confirmed keeps its state",
       {split(200, S, "old")},
       {split(210, C), split(210)},
       {50}},
  };
  for (const Case& c : cases) {
    for (uint64_t tolerance : c.tolerances) {
      RecordingEdit e, want;
      e.splits = want.splits = c.splits;
      e.merge_detected_splits(c.fresh, tolerance);
      merge_by_scanning(want, c.fresh, tolerance);
      EXPECT_EQ(e, want) << c.what << ", tolerance " << tolerance << ": splits" << text_of(c.splits)
                         << ", new" << text_of(c.fresh) << "; got" << text_of(e.splits) << ", want"
                         << text_of(want.splits);
    }
  }

  // Random edits on few positions; about half sorted as the program writes them (splits unique
  // and in order, candidates in order).
  std::mt19937 rng(4101);
  const auto position = [&rng]() -> uint64_t {
    const uint32_t r = rng() % 32;
    return r == 0 ? kMax : r == 1 ? kMax - rng() % 4 : rng() % 64;
  };
  const auto some_split = [&](bool may_confirm) {
    Split s = split(position(), may_confirm && rng() % 3 == 0 ? C : S);
    if (rng() % 3 == 0) s.track.title = fmt::format("t{}", rng() % 8);
    s.track.drop = rng() % 5 == 0;
    if (rng() % 2 == 0) s.silence_secs = static_cast<float>(rng() % 4);
    return s;
  };
  const auto by_position = [](const Split& a, const Split& b) { return a.at < b.at; };
  const auto same_position = [](const Split& a, const Split& b) { return a.at == b.at; };
  const uint64_t tolerances[] = {0, 1, 2, 3, 8, 30, kMax};
  for (int round = 0; round < 400; ++round) {
    const bool written = rng() % 2 == 0;
    std::vector<Split> splits, fresh;
    for (size_t k = rng() % 16; k > 0; --k) splits.push_back(some_split(true));
    for (size_t k = rng() % 16; k > 0; --k) fresh.push_back(some_split(false));
    if (written) {
      std::sort(splits.begin(), splits.end(), by_position);
      splits.erase(std::unique(splits.begin(), splits.end(), same_position), splits.end());
      std::sort(fresh.begin(), fresh.end(), by_position);
    }
    const uint64_t tolerance = tolerances[rng() % std::size(tolerances)];
    RecordingEdit e, want;
    e.splits = want.splits = splits;
    e.merge_detected_splits(fresh, tolerance);
    merge_by_scanning(want, fresh, tolerance);
    ASSERT_EQ(e, want) << "tolerance " << tolerance << ": splits" << text_of(splits) << ", new"
                       << text_of(fresh) << "; got" << text_of(e.splits) << ", want"
                       << text_of(want.splits);
  }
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
