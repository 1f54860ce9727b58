/*
 * Checks the detection parameters, repeated detection, and undo and redo on a Review, a prepared
 * App with one recording whose entry, scan and selection each case chooses. Parameter steps only
 * mark the cut list as changed and wait for a tick to write it, while redetect and a successful
 * undo or redo save at once. Many cases therefore count saves, and take() empties that count
 * between steps. Split, part and silence lists are compared as short texts, with frames as
 * positions, a star for a Confirmed split, a dot for an untitled part and k for a kept silence.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/review_fixture.hpp"

namespace korvanta::state {
namespace {

using testing::confirmed;
using testing::Given;
using testing::Index;
using testing::kBlock;
using testing::kRate;
using testing::Review;
using testing::suggested;
using namespace std::chrono_literals;

// Results are compared for exact equality, which holds because the expected values are floats
// reached by the same float arithmetic.
TEST(DetectionTest, ParameterStepsInFloatOnlyMarkTheCutList) {
  using Step = void (App::*)() const;
  struct Case {
    const char* name;
    Step step;
    bool threshold;  // else the shortest silence
    float from;
    float to;
  };
  // At this magnitude a step of 3 is far below the spacing between floats, so the subtraction
  // rounds back to the same value instead of reaching infinity.
  const float lowest = std::numeric_limits<float>::lowest();
  // The nearest float above 0.5. Less 0.25 it is still a little above the floor, so the result
  // must be that difference and not the floor itself.
  const float above_half = std::nextafter(0.5f, 1.0f);
  const Case cases[] = {
      {"down from -45", &App::threshold_down, true, -45.0f, -48.0f},
      {"down from -48", &App::threshold_down, true, -48.0f, -51.0f},
      {"down without a floor", &App::threshold_down, true, lowest, lowest},
      {"up from -9 to the cap", &App::threshold_up, true, -9.0f, -6.0f},
      {"up at the cap stays", &App::threshold_up, true, -6.0f, -6.0f},
      {"up from -7.5 stops at the cap", &App::threshold_up, true, -7.5f, -6.0f},
      {"up from just below -9 stays below the cap", &App::threshold_up, true, -9.25f, -6.25f},
      {"shorter from 0.5 to the floor", &App::min_silence_down, false, 0.5f, 0.25f},
      {"shorter from 0.3 stops at the floor", &App::min_silence_down, false, 0.3f, 0.25f},
      {"shorter at the floor stays", &App::min_silence_down, false, 0.25f, 0.25f},
      {"shorter from just above 0.5 stays above the floor", &App::min_silence_down, false,
       above_half, above_half - 0.25f},
      {"longer from 1.5", &App::min_silence_up, false, 1.5f, 1.75f},
      {"longer without a cap", &App::min_silence_up, false, 1000.0f, 1000.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Review r({.split = 1});
    r.app.cutlist.update([&](core::Cutlist& l) {
      core::DetectParams& p = l.recordings.at(testing::kName).detect;
      (c.threshold ? p.threshold_db : p.min_silence_secs) = c.from;
    });
    // The step must find an existing entry here; creating one is the subject of the next test.
    ASSERT_NE(r.edit(), nullptr);
    const core::RecordingEdit before = *r.edit();
    (r.app.*c.step)();
    const core::DetectParams& p = r.edit()->detect;
    EXPECT_EQ(c.threshold ? p.threshold_db : p.min_silence_secs, c.to);
    // The parameter that was not stepped keeps its value.
    EXPECT_EQ(c.threshold ? p.min_silence_secs : p.threshold_db,
              c.threshold ? before.detect.min_silence_secs : before.detect.threshold_db);
    EXPECT_EQ(p.min_track_secs, 30.0f);
    testing::expect(r, {.split = 1, .pending = true});  // no save, no step, no detection
  }
}

// The new entry starts from the default threshold of -45 dB, so one step up gives -42; everything
// else equals a default RecordingEdit.
TEST(DetectionTest, AStepWithoutAnEntryCreatesItWithTheDefaults) {
  Review r({.entry = false});
  r.app.threshold_up();
  core::RecordingEdit want;
  want.detect.threshold_db = -42.0f;
  ASSERT_NE(r.edit(), nullptr);
  EXPECT_EQ(*r.edit(), want);
  testing::expect(r, {.splits = "", .silences = "", .pending = true});
}

// Each step restarts the wait. The loop alone spans a full second, so a wait counted from the
// first step would have saved inside it. The ten steps of 3 dB take -45 to -75, and the one save
// holds the final value.
TEST(DetectionTest, ABurstOfStepsIsWrittenOnceAfterItRests) {
  Review r;
  for (int i = 0; i < 10; ++i) {
    r.app.threshold_down();
    r.t.clock.advance(100ms);
    r.app.tick();
  }
  r.t.clock.advance(300ms);  // 400 ms after the last step: not more
  r.app.tick();
  EXPECT_EQ(r.saves.take(), 0);
  r.t.clock.advance(1ms);
  r.app.tick();
  testing::expect(r, {.saves = 1});
  EXPECT_EQ(r.edit()->detect.threshold_db, -75.0f);
}

// A 120 s envelope at 44.1 kHz (2400 blocks of 2205 frames) at -20 dBFS with silent runs: each
// [first, last) block at its level.
struct Quiet {
  uint64_t first, last;
  float db = -60.0f;
};

// Installs the envelope as the recording's finished scan, replacing the one Review made. The
// lengths agree: 120 s at 44100 Hz are 5292000 frames, or 2400 blocks of 2205.
void use_envelope(Review& r, const std::vector<Quiet>& runs) {
  auto s = std::make_shared<audio::Scan>();
  s->info.sample_rate = kRate;
  s->info.frames = 120 * uint64_t{kRate};
  s->loudness = core::Loudness{kBlock, std::vector<float>(2400, -20.0f)};
  for (const Quiet& run : runs)
    for (uint64_t b = run.first; b < run.last; ++b) s->loudness.db[b] = run.db;
  r.app.scans.update(
      [&](auto& m) { m.insert_or_assign(r.path, ScanState{ScanState::Ready{std::move(s)}}); });
}

// Silent runs in the middle of which a split is suggested: [570, 630) at 30 s, [1200, 1260) at
// 61.5 s and [1210, 1270) at 62 s. Their silences leave 0.25 s to either side.
constexpr Quiet kAt30{570, 630};
// The middle is block 1230, and 1230 * 2205 = 2712150 frames, or 61.5 s. The silence starts at
// 1200 * 2205 + 11025 = 2657025, where 11025 frames are 0.25 s.
constexpr Quiet kAt61_5{1200, 1260};
// Ten blocks later, so the middle is block 1240 at 2734200 frames, exactly 88200 frames after a
// split at 2646000.
constexpr Quiet kAt62{1210, 1270};

// The limit is strict: a suggestion 66150 frames from a Confirmed split is dropped, one at exactly
// 88200 stays.
TEST(DetectionTest, RedetectKeepsConfirmedSplitsAndDropsSuggestionsCloserThanTwoSeconds) {
  struct Case {
    const char* name;
    std::vector<core::Split> splits;
    std::vector<core::Silence> silences;
    std::vector<Quiet> runs;
    const char* want_splits;
    const char* want_parts;
    const char* want_silences;
  };
  // In the last case the new split at 1323000 lies 7000 frames from "Old" and takes its title,
  // while "Gone" is some 15 s away and is lost. The new silence covers the kept one from 1300000
  // to 1310000 and so is kept too; the other old silence disappears.
  const Case cases[] = {
      {"1.5 s after a Confirmed split: dropped",
       {confirmed(2'646'000, "Kept")},
       {},
       {kAt30, kAt61_5},
       "1323000 2646000*",
       "Head . Kept",
       "1267875-1378125 2657025-2767275"},
      {"exactly 2 s after it: kept",
       {confirmed(2'646'000, "Kept")},
       {},
       {kAt30, kAt62},
       "1323000 2646000* 2734200",
       "Head . Kept .",
       "1267875-1378125 2679075-2789325"},
      {"old suggestions are replaced, a title carried from within 2 s, kept silences stay kept",
       {suggested(1'330'000, "Old"), suggested(2'000'000, "Gone")},
       {{1'300'000, 1'310'000, true}, {2'000'000, 2'100'000, false}},
       {kAt30},
       "1323000",
       "Head Old",
       "1267875-1378125k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Split 0 is selected and part 1 focused beforehand: detection clears the first and leaves the
    // second, as the expectation below shows.
    Review r({.splits = c.splits, .silences = c.silences, .split = 0, .part = 1});
    use_envelope(r, c.runs);
    // A shortest track other than the default shows that detection reads the parameters without
    // resetting them.
    r.app.cutlist.update([](core::Cutlist& l) {
      core::RecordingEdit& e = l.recordings.at(testing::kName);
      e.head.title = "Head";
      e.detect.min_track_secs = 20.0f;
    });
    r.app.redetect();
    const core::RecordingEdit& e = *r.edit();
    EXPECT_TRUE(e.detected);
    EXPECT_TRUE(e.silences_detected);
    EXPECT_EQ(e.status, core::Status::InProgress);
    EXPECT_EQ(e.detect.min_track_secs, 20.0f);
    testing::expect(r, {.saves = 1,
                        .undo = 1,
                        .part = 1,
                        .splits = c.want_splits,
                        .parts = c.want_parts,
                        .silences = c.want_silences});
  }
}

// Threshold steps are not recorded in the history and a snapshot does not carry the detection
// parameters, so undo brings back the splits and silences but not the threshold.
TEST(DetectionTest, RedetectAfterRaisingTheThresholdIsOneUndoStepThatLeavesTheThreshold) {
  // At -45 dB only the run at 30 s is silent; at -39 dB the one at 61.5 s (-42 dB) is too.
  Review r({.splits = {suggested(1'323'000), confirmed(2'000'000, "Mine")},
            .silences = {{1'267'875, 1'378'125, false}},
            .split = 1});
  use_envelope(r, {kAt30, {1200, 1260, -42.0f}});
  // Taken before the threshold steps, yet it equals the one undo entry, since those steps change
  // nothing a snapshot holds.
  const core::Snapshot before = r.edit()->snapshot();
  r.app.threshold_up();
  r.app.threshold_up();
  // The steps are still waiting to be written; the save made by redetect takes them along, which
  // is why the dirty mark is gone afterwards.
  EXPECT_EQ(r.saves.take(), 0);
  r.app.redetect();
  EXPECT_EQ(r.saves.take(), 1);
  EXPECT_FALSE(r.app.dirty_since.peek());
  EXPECT_TRUE(r.saved_matches_memory());
  EXPECT_EQ(r.app.selected_split.peek(), std::nullopt);
  EXPECT_EQ(testing::splits_text(*r.edit()), "1323000 2000000* 2712150");
  EXPECT_EQ(testing::parts_text(*r.edit()), ". . Mine .");
  EXPECT_EQ(testing::silences_text(*r.edit()), "1267875-1378125 2657025-2767275");
  ASSERT_NE(r.history(), nullptr);
  EXPECT_EQ(r.history()->undo_list, std::vector<core::Snapshot>{before});

  // What detection finds again records no step but is still written.
  r.app.redetect();
  EXPECT_EQ(r.saves.take(), 1);
  EXPECT_EQ(r.history()->undo_list.size(), 1u);

  r.app.undo_redo(true);
  EXPECT_EQ(r.edit()->snapshot(), before);
  EXPECT_EQ(r.edit()->detect.threshold_db, -39.0f);
  // The detected flag is not part of the snapshot either and stays set after the undo.
  EXPECT_TRUE(r.edit()->detected);
}

// Without a finished scan redetect returns before the edit, so even the selected split survives.
TEST(DetectionTest, RedetectWhileAnalysingDoesNothing) {
  Review r({.ready = false, .split = 1});
  r.app.redetect();
  testing::expect(r, {.split = 1});
  EXPECT_FALSE(r.edit()->detected);
}

// Runs one undo or redo per case against hand-made history lists, covering what is restored, how
// the selection is adjusted and how a snapshot moves between the lists.
TEST(DetectionTest, UndoAndRedo) {
  const std::vector<core::Split> three = Given{}.splits;
  std::vector<core::Split> six = three;
  for (uint64_t at : {1'000'000, 1'200'000, 1'400'000}) six.push_back(suggested(at));
  // Same splits as the current state, with only the first silence's keep flag changed, so the
  // restore has no split to point the selection at.
  core::Snapshot kept_silence{{}, three, Given{}.silences};
  kept_silence.silences[0].keep = true;
  struct Case {
    const char* name;
    Given given;
    bool has_history;
    std::vector<core::Snapshot> undo_list, redo_list;
    bool undo;
    // Outcome: whether it restored (saved), the selection, and the splits afterwards.
    bool restored;
    Index split;
    std::string splits;
    std::string silences = "400000-480000 1000000-1100000";
  };
  // The expected selection follows from the first split that differs: in the redo case 44100
  // agrees and 500000 replaces 441000, giving 1. When the three remaining splits all agree with
  // the start of the six, the selection ends on the last one, 2. With no differing split a valid
  // selection stays, and one past the end moves to the last split.
  const Case cases[] = {
      {"undo with an empty undo list",
       {.split = 1, .part = 2},
       true,
       {},
       {core::Snapshot{}},
       true,
       false,
       1,
       "44100 441000 882000*"},
      {"redo with an empty redo list",
       {.split = 1, .part = 2},
       true,
       {core::Snapshot{}},
       {},
       false,
       false,
       1,
       "44100 441000 882000*"},
      {"undo without a history",
       {.split = 1, .part = 2},
       false,
       {},
       {},
       true,
       false,
       1,
       "44100 441000 882000*"},
      {"only a silence changed: the selection stays",
       {.split = 1, .part = 2},
       true,
       {kept_silence},
       {},
       true,
       true,
       1,
       "44100 441000 882000*",
       "400000-480000k 1000000-1100000"},
      {"only a silence changed: a selection past the splits becomes the last",
       {.split = 5},
       true,
       {kept_silence},
       {},
       true,
       true,
       2,
       "44100 441000 882000*",
       "400000-480000k 1000000-1100000"},
      {"back to no splits clears the selection",
       {.split = 1},
       true,
       {core::Snapshot{{}, {}, Given{}.silences}},
       {},
       true,
       true,
       std::nullopt,
       ""},
      {"from 6 splits to the first 3 of them selects split 2",
       {.splits = six, .split = 5},
       true,
       {core::Snapshot{{}, three, Given{}.silences}},
       {},
       true,
       true,
       2,
       "44100 441000 882000*"},
      {"redo selects the first split that differs",
       {.part = 2},
       true,
       {},
       {core::Snapshot{{}, {suggested(44'100), suggested(500'000)}, {}}},
       false,
       true,
       1,
       "44100 500000",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Review r(c.given);
    // Otherwise the recording has no history at all, and the check at the end shows that a refused
    // undo does not create one.
    if (c.has_history) {
      r.app.history.update([&](auto& m) {
        m[testing::kName] = core::History{c.undo_list, c.redo_list};
      });
    }
    // Values unlike the defaults, to show that neither undo nor redo touches the parameters.
    const core::DetectParams params{-30.0f, 2.0f, 10.0f};
    r.app.cutlist.update(
        [&](core::Cutlist& l) { l.recordings.at(testing::kName).detect = params; });
    if (!c.restored) {
      // Not a cell is written (the log takes over the save count's hook).
      testing::WriteLog log(r.app);
      r.app.undo_redo(c.undo);
      EXPECT_TRUE(log.take().empty());
    } else {
      r.app.undo_redo(c.undo);
      EXPECT_EQ(r.saves.take(), 1);
    }
    EXPECT_EQ(r.file_written(), c.restored);
    if (c.restored) {
      EXPECT_TRUE(r.saved_matches_memory());
    }
    EXPECT_FALSE(r.app.dirty_since.peek());
    EXPECT_EQ(r.app.selected_split.peek(), c.split);
    // A restore clears the focused part, since parts are bounded by splits that may have changed;
    // a refused call leaves it.
    EXPECT_EQ(r.app.focused_part.peek(), c.restored ? Index{} : c.given.part);
    EXPECT_EQ(testing::splits_text(*r.edit()), c.splits);
    EXPECT_EQ(testing::silences_text(*r.edit()), c.silences);
    EXPECT_EQ(r.edit()->detect, params);
    // Selecting the restored split must not start playback.
    EXPECT_EQ(r.played(), "");
    if (!c.has_history) {
      EXPECT_EQ(r.history(), nullptr);
      continue;
    }
    // One snapshot leaves the list being used and one joins the other: undo takes the undo list
    // from 1 to 0 and the redo list from 0 to 1. A refused call moves none.
    const size_t moved = c.restored ? 1 : 0;
    EXPECT_EQ(r.history()->undo_list.size(),
              c.undo_list.size() - (c.undo ? moved : 0) + (c.undo ? 0 : moved));
    EXPECT_EQ(r.history()->redo_list.size(),
              c.redo_list.size() + (c.undo ? moved : 0) - (c.undo ? 0 : moved));
  }
}

// The split added at 600000 falls between 441000 and 882000, so its index is 2. After both undos
// that index belongs to 882000, and after both redos to the added split again. The six saves are
// the add, the nudge, two undos and two redos.
TEST(DetectionTest, RedoAfterUndoRestoresTheStateBeforeIt) {
  Review r({.position = 600'000});
  r.app.add_split();
  r.app.nudge_split(1.0);
  const core::Snapshot after = r.edit()->snapshot();
  r.app.undo_redo(true);
  r.app.undo_redo(true);
  EXPECT_EQ(r.edit()->snapshot().splits, Given{}.splits);
  EXPECT_EQ(r.app.selected_split.peek(), 2u);  // where the added split was
  r.app.undo_redo(false);
  r.app.undo_redo(false);
  EXPECT_EQ(r.edit()->snapshot(), after);
  EXPECT_EQ(r.app.selected_split.peek(), 2u);
  EXPECT_EQ(r.saves.take(), 6);
  EXPECT_EQ(r.history()->undo_list.size(), 2u);
  EXPECT_TRUE(r.history()->redo_list.empty());
}

}  // namespace
}  // namespace korvanta::state
