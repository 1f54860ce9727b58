/*
 * Checks what a tick writes by setting the far ends of a test app (player state, scanner events, a
 * clock moved by hand), calling `tick` directly and reading the cells or a log of their writes.
 * The clock moves only when a test advances it, so limits such as exactly 400 ms can be hit. The
 * tests at the end mount the root component on a page in memory and flush it by hand, which ties
 * the cell writes to the batches sent; PageTree replays those batches into names that can be
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "app/views/wave_testing.hpp"
#include "audio/peaks.hpp"
#include "core/json.hpp"
#include "core/media_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::select_ready;
using testing::TempDir;
using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;
using audio::ScanEvent;

// The player far end as the playback thread leaves it: loaded, at `position`, playing or not.
void player_at(testing::TestDeps& t, uint64_t position, bool playing,
               uint64_t length = UINT64_MAX) {
  // With `played` at zero the position that the tick reads is `base` alone. The default length
  // leaves room for every position a test may pick.
  t.player.shared->length = length;
  t.player.shared->base = position;
  t.player.shared->played = 0;
  t.player.shared->loaded = true;
  t.player.shared->playing = playing;
}

// Covers the three ways out of `follow_player`: paused, playhead inside the view, and a jump. The
// view's start is inclusive and the trigger is measured from it, so a view that starts at 1 000
// 000 still holds a playhead at exactly 1 000 000.
TEST(TickTest, WhilePlayingTheViewJumpsOnlyWhenThePlayheadLeavesIt) {
  // 44 100 Hz and a 20 s view: S = 882 000 frames, the trigger at 855 540, the lead 26 460.
  constexpr uint64_t kLong = 44'100ull * 7200;
  struct Case {
    const char* name;
    uint64_t length;
    uint64_t start;
    uint64_t playhead;
    bool playing;
    uint64_t start_after;
  };
  // A jump puts the start at playhead minus lead: 855 540 - 26 460 = 829 080, and 500 000 - 26 460
  // = 473 540. It is capped at length minus span, so that the view does not run past the end: with
  // 1 000 000 frames, 1 000 000 - 882 000 = 118 000 wins over 829 080.
  const Case cases[] = {
      {"just before the trigger", kLong, 0, 855'539, true, 0},
      {"at the trigger", kLong, 0, 855'540, true, 829'080},
      {"at the trigger near the end: capped", 1'000'000, 0, 855'540, true, 118'000},
      {"a playhead before the view", kLong, 1'000'000, 500'000, true, 473'540},
      {"a playhead at the view's start", kLong, 1'000'000, 1'000'000, true, 1'000'000},
      {"paused, the view never follows", kLong, 0, 855'540, false, 0},
      {"paused before the view", kLong, 1'000'000, 500'000, false, 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    // `follow_player` returns early without a scan of the current recording, and takes both the
    // sample rate and the length for the cap from it.
    select_ready(t.app, "/m/a.wav", 44'100, c.length);
    t.app.view.set({c.start, 20.0});
    player_at(t, c.playhead, c.playing);
    // The log starts after the setup, so it holds the tick's writes alone.
    WriteLog log(t.app);
    t.app.tick();
    // The names stand in the order in which `follow_player` writes the cells. The position is
    // copied even while paused; only the view waits for playback.
    Names writes = {"position"};
    if (c.playing) writes.push_back("playing");
    if (c.start_after != c.start) writes.push_back("view");
    EXPECT_EQ(log.take(), writes);
    EXPECT_EQ(t.app.position.peek(), c.playhead);
    EXPECT_EQ(t.app.view.peek(), (WaveView{c.start_after, 20.0}));
  }
}

// The playhead is past the trigger at 855 540, so each tick works out a jump. The cap is 870 000 -
// 882 000, which saturates to 0, and 0 is where the view already starts. Without the comparison
// before the write, every tick to the end of playback would render the view again.
TEST(TickTest, AtTheEndOfARecordingShorterThanTheViewTheViewIsNotRewritten) {
  TestApp t;
  select_ready(t.app, "/m/a.wav", 44'100, 870'000);  // shorter than the 882 000 frames in view
  player_at(t, 860'000, true);
  t.app.tick();
  // The first tick has already copied the position and the playing flag, so the second one has
  // only the new position to write.
  WriteLog log(t.app);
  t.player.shared->base = 860'100;
  t.app.tick();
  EXPECT_EQ(log.take(), Names{"position"});
  EXPECT_EQ(t.app.view.peek(), (WaveView{0, 20.0}));
}

// Each case differs from the app's cells in at most one respect, with 100 as the position both
// sides start from, so the log shows which comparison let a write through.
TEST(TickTest, ThePlayersStateIsCopiedOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    bool loaded;
    uint64_t player_position;
    bool player_playing;
    std::optional<std::string> player_error;
    Names writes;
  };
  // Only the position depends on a loaded player; the playing flag and the error are copied
  // regardless. The error case writes two cells because `expire_error` runs after `follow_player`
  // in the same tick and notes the start of the message at once.
  const Case cases[] = {
      {"a new position", true, 500, false, std::nullopt, {"position"}},
      {"the same position", true, 100, false, std::nullopt, {}},
      {"nothing loaded: the position waits", false, 500, false, std::nullopt, {}},
      {"started playing", true, 100, true, std::nullopt, {"playing"}},
      {"an error", true, 100, false, "device lost", {"error", "error_since"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app.position.set(100);
    player_at(t, c.player_position, c.player_playing);
    // Overrides the `loaded` flag that `player_at` has just set, so it has to come after that
    // call.
    t.player.shared->loaded = c.loaded;
    t.player.shared->error = c.player_error;
    WriteLog log(t.app);
    t.app.tick();
    EXPECT_EQ(log.take(), c.writes);
    EXPECT_EQ(t.app.position.peek(), c.loaded ? c.player_position : 100);
    EXPECT_EQ(t.app.playing.peek(), c.player_playing);
    EXPECT_EQ(t.app.error.peek(), c.player_error);
  }
}

// The lifetime counts from the tick that notes the message, not from the moment it was set, and
// the limit is strict: at 9 s + 1 s = 10 s the message stays, and one tick later it goes together
// with its start.
TEST(TickTest, TheErrorMessageLivesMoreThanTenSecondsFromTheFirstTickThatSeesIt) {
  TestApp t;
  const auto start = t.clock.now();
  t.app.error.set("first");  // before the first tick, as at start-up
  t.app.tick();
  EXPECT_EQ(t.app.error_since.peek(), start);
  t.clock.advance(9s);
  t.app.error.set("second");  // a replacement keeps the first one's start
  t.app.tick();
  EXPECT_EQ(t.app.error_since.peek(), start);
  t.clock.advance(1s);
  t.app.tick();  // exactly 10 s: still shown
  EXPECT_EQ(t.app.error.peek(), "second");
  t.clock.advance(16ms);
  t.app.tick();
  EXPECT_FALSE(t.app.error.peek());
  EXPECT_FALSE(t.app.error_since.peek());

  // A dismissed message: the next tick forgets its start, and a new one starts afresh.
  t.app.error.set("third");
  // This tick has to run between setting and dismissing the message: it notes a start, which the
  // next tick can then be seen to forget. Otherwise "fourth" would inherit the start of "third".
  t.app.tick();
  t.app.error.set(std::nullopt);
  t.app.tick();
  EXPECT_FALSE(t.app.error_since.peek());
  t.clock.advance(5s);
  t.app.error.set("fourth");
  t.app.tick();
  EXPECT_EQ(t.app.error_since.peek(), t.clock.now());
}

// `poll_ab` comes after `expire_error` in the tick, so the message it raises has no start yet when
// that tick ends. The lifetime begins one tick later, which this test pins down as a result of the
// order of steps.
TEST(TickTest, AMessageOfTheLaterStepsIsFirstSeenByTheNextTick) {
  TestApp t;
  auto [tx, rx] = channel<ab::AbResult>(1);
  t.app.ab_job.set(std::make_shared<Receiver<ab::AbResult>>(std::move(rx)));
  t.app.ab.set(ab::AbState{ab::AbState::Preparing{}});
  tx.send(Error("no encoder"));
  t.app.tick();
  EXPECT_EQ(t.app.error.peek(), "A/B preview failed: no encoder");
  EXPECT_FALSE(t.app.error_since.peek());
  t.clock.advance(16ms);
  t.app.tick();
  EXPECT_EQ(t.app.error_since.peek(), t.clock.now());
}

// The file on disk is the evidence here: it must be absent up to and including 400 ms, and
// afterwards load back equal to the cut list in memory.
TEST(TickTest, UnsavedChangesAreSavedOnceTheyRestedMoreThan400ms) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  const fs::path file = dir / core::Cutlist::kFileName;
  // Acts as a user's change, outside a tick: `mark_dirty` here starts the delay anew each time,
  // unlike a detection, which keeps an earlier mark.
  const auto change = [&](core::Status s) {
    t.app.cutlist.update([&](core::Cutlist& c) { c.recordings["a.wav"].status = s; });
    t.app.mark_dirty();
  };
  // Moves the clock first, so the tick already sees the new time.
  const auto tick_after = [&](auto d) {
    t.clock.advance(d);
    t.app.tick();
  };

  change(core::Status::Done);
  tick_after(400ms);  // exactly the delay: not yet
  EXPECT_FALSE(fs::exists(file));
  tick_after(16ms);
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
  EXPECT_FALSE(t.app.dirty_since.peek());

  // A change every 100 ms postpones the save until 400 ms after the last one.
  fs::remove(file);
  // Six ticks of 16 ms and one of 4 ms make 100 ms per round. The rounds add up to 1 s, far more
  // than the delay, so a mark that kept its first time would have led to a save within the loop.
  for (int i = 0; i < 10; ++i) {
    change(i % 2 ? core::Status::Flagged : core::Status::InProgress);
    for (int k = 0; k < 6; ++k) tick_after(16ms);
    tick_after(4ms);
    EXPECT_FALSE(fs::exists(file)) << i;
  }
  // 100 ms have passed since the last change.
  tick_after(300ms);
  EXPECT_FALSE(fs::exists(file));
  // 100 ms + 300 ms was exactly the delay; these 16 ms take the age of the last change to 416 ms.
  tick_after(16ms);
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
}

// An envelope at 1000 Hz (blocks of 50 frames) of 100 s of sound with one silence from 40 s to
// 45 s: one suggested split in its middle, one cut silence inside its padding.
audio::Scan quiet_middle_scan() {
  // Blocks 800 to 899 at 50 frames each cover frames 40 000 to 45 000, which at 1000 Hz is 40 s to
  // 45 s. The 2000 blocks together match the 100 000 frames.
  audio::Scan s;
  s.info.sample_rate = 1000;
  s.info.frames = 100'000;
  s.loudness.block = 50;
  s.loudness.db.assign(2000, -10.0f);
  for (size_t i = 800; i < 900; ++i) s.loudness.db[i] = -80.0f;
  return s;
}

// What detection finds in `quiet_middle_scan`: the middle of 40 000 and 45 000 is 42 500, and the
// cut silence stays 250 frames, or 0.25 s, inside each edge.
constexpr uint64_t kSuggested = 42'500;
const core::Silence kDetected{40'250, 44'750, false};

// Detection merges its suggestions with confirmed splits, so these are the ones a test can expect
// to find again.
core::Split confirmed_split(uint64_t at) {
  core::Split s;
  s.at = at;
  s.state = core::SplitState::Confirmed;
  return s;
}

// Reduces the splits to their positions, in stored order, so that a case can list plain numbers;
// their states are not compared.
std::vector<uint64_t> split_positions(const core::RecordingEdit& e) {
  std::vector<uint64_t> out;
  for (const auto& s : e.splits) out.push_back(s.at);
  return out;
}

// The two flags of an entry decide what `detect` does: without `detected` both detections run,
// with it only the missing silences are looked for, and with both set the cut list is not touched.
// The expected writes follow from that.
TEST(TickTest, AScannedRecordingGetsWhatItsEntryStillLacksDetectedAndLeftToTheAutosave) {
  struct Case {
    const char* name;
    std::optional<core::RecordingEdit> entry;
    std::vector<uint64_t> splits;
    bool saved;
  };
  // The merge tolerance is 2 s: 2000 frames.
  core::RecordingEdit near_confirmed;
  // The distance to the suggestion is 1 999 frames, just under the tolerance, so the confirmed
  // split stands alone. One frame more, as in `far_confirmed`, and both remain.
  near_confirmed.splits = {confirmed_split(kSuggested - 1'999)};
  core::RecordingEdit far_confirmed;
  far_confirmed.splits = {confirmed_split(kSuggested - 2'000)};
  core::RecordingEdit silences_only;
  silences_only.detected = true;
  // 10 000 is more than the tolerance away from 42 500, so a split detection run by mistake would
  // add a second position and fail the case.
  silences_only.splits = {confirmed_split(10'000)};
  core::RecordingEdit done;
  done.detected = true;
  done.silences_detected = true;
  done.splits = {confirmed_split(10'000)};
  const Case cases[] = {
      {"a new entry", std::nullopt, {kSuggested}, true},
      {"a suggestion within the tolerance of a confirmed split is dropped",
       near_confirmed,
       {kSuggested - 1'999},
       true},
      {"one at the tolerance is kept", far_confirmed, {kSuggested - 2'000, kSuggested}, true},
      {"silences only: the splits stay", silences_only, {10'000}, true},
      {"both detected: nothing written", done, {10'000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestApp t;
    t.app.folder.set(dir.path());
    t.app.recordings.set({dir / "a.wav", dir / "b.wav"});
    // Keeps `on_scanned` from loading the player, which the check for no player commands below
    // relies on.
    t.app.selected.set(1);  // another recording is current
    if (c.entry) t.app.cutlist.update([&](auto& l) { l.recordings["a.wav"] = *c.entry; });
    const auto scan = std::make_shared<const audio::Scan>(quiet_middle_scan());
    t.scanner.events.send({dir / "a.wav", ScanEvent::Scanned{scan}});
    WriteLog log(t.app);
    t.app.tick();
    // The detection only marks the cut list; the autosave writes it once the mark is more than
    // 400 ms old.
    EXPECT_EQ(log.take(), c.saved ? (Names{"cutlist", "dirty_since", "scans"}) : Names{"scans"});
    EXPECT_FALSE(fs::exists(dir / core::Cutlist::kFileName));
    // One millisecond over the delay is enough, since the mark was set at the clock's time of the
    // first tick.
    t.clock.advance(401ms);
    t.app.tick();
    EXPECT_EQ(log.take(), c.saved ? Names{"dirty_since"} : Names{});
    EXPECT_EQ(fs::exists(dir / core::Cutlist::kFileName), c.saved);
    // `at` throws if the entry is absent, so the new-entry case also shows that detection created
    // it under the file name.
    const core::RecordingEdit& e = t.app.cutlist.peek().recordings.at("a.wav");
    EXPECT_TRUE(e.detected);
    EXPECT_TRUE(e.silences_detected);
    EXPECT_EQ(split_positions(e), c.splits);
    if (c.saved) {
      EXPECT_EQ(e.silences, std::vector<core::Silence>{kDetected});
      EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    }
    EXPECT_EQ(t.app.scans.peek().at(dir / "a.wav"), (ScanState{ScanState::Ready{scan}}));
    EXPECT_TRUE(t.player_commands().empty());
  }
}

// Detections keep the earliest mark, so a steady stream of them cannot put the save off. Two
// bounds follow, and both are checked: saves lie more than 400 ms apart, and no detection waits
// longer than the delay and one tick.
TEST(TickTest, AnalysesFinishingInABurstAreWrittenAtMostOncePer400msAndEachWithinItsDelay) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  std::vector<fs::path> paths;
  paths.reserve(60);
  for (int i = 0; i < 60; ++i) paths.push_back(dir / ("r" + std::to_string(i) + ".wav"));
  t.app.recordings.set(paths);
  const auto scan = std::make_shared<const audio::Scan>(quiet_middle_scan());
  std::vector<Clock::time_point> saves;
  // A write that leaves `dirty_since` empty stands for a save, as `save` clears the mark; a write
  // that sets a mark is ignored.
  t.app.dirty_since.set_write_hook([&] {
    if (!t.app.dirty_since.peek()) saves.push_back(t.clock.now());
  });

  // One analysis finishes every 48 ms, two in one tick every fifth time, for about 2.3 s; the
  // tick runs every 16 ms.
  std::vector<Clock::time_point> detected;
  size_t next = 0;
  // Fifteen ticks last 240 ms and bring six analyses, on ticks 0 (two), 3, 6, 9 and 12. Sixty
  // analyses therefore take ten such rounds, enough for several saves.
  for (int tick = 0; next < paths.size(); ++tick) {
    if (tick % 3 == 0) {
      const int n = tick % 15 == 0 ? 2 : 1;
      for (int k = 0; k < n && next < paths.size(); ++k, ++next) {
        t.scanner.events.send({paths[next], ScanEvent::Scanned{scan}});
        detected.push_back(t.clock.now());
      }
    }
    t.app.tick();
    t.clock.advance(16ms);
  }
  // Thirty more ticks cover 480 ms, so the last mark has time to grow older than the delay and be
  // saved.
  for (int tick = 0; tick < 30; ++tick) {
    t.app.tick();
    t.clock.advance(16ms);
  }

  ASSERT_FALSE(saves.empty());
  for (size_t i = 1; i < saves.size(); ++i) EXPECT_GT(saves[i] - saves[i - 1], 400ms) << i;
  // Each detection reaches the file at the first tick more than 400 ms after the oldest unsaved
  // one: within the delay and one tick of its own.
  for (size_t i = 0; i < detected.size(); ++i) {
    // A save at the very time of a detection counts for it, hence the lower bound: `drain_scans`
    // runs before `autosave` within a tick, so the save already includes that detection.
    const auto written = std::lower_bound(saves.begin(), saves.end(), detected[i]);
    ASSERT_NE(written, saves.end()) << i;
    // Ticks fall on multiples of 16 ms. 25 of them make exactly 400 ms, which is not yet more than
    // the delay, so the save comes with the 26th, at 416 ms.
    EXPECT_LE(*written - detected[i], 416ms) << i;
  }
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
  EXPECT_EQ(t.app.cutlist.peek().recordings.size(), paths.size());
  // The hook refers to `saves`, which is destroyed before `t`, so it must be taken off while both
  // exist.
  t.app.dirty_since.set_write_hook({});
}

// The analysis changes `a.wav` while the command changes `b.wav`, so finding both in the file
// shows that the command wrote the whole cut list and not just its own entry.
TEST(TickTest, ACommandSavesTheDetectionsThatWaitForTheAutosaveAtOnce) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  t.app.recordings.set({dir / "a.wav", dir / "b.wav"});
  t.app.selected.set(1);
  // Indexing alone creates the entry, with default values.
  t.app.cutlist.update([](core::Cutlist& c) { c.recordings["b.wav"]; });
  t.scanner.events.send({dir / "a.wav", ScanEvent::Scanned{std::make_shared<const audio::Scan>(
                                            quiet_middle_scan())}});
  t.app.tick();
  ASSERT_FALSE(fs::exists(dir / core::Cutlist::kFileName));
  // 100 ms is well inside the delay and no tick follows, so the file can only come from the
  // command.
  t.clock.advance(100ms);
  t.app.toggle_flag();
  const core::Cutlist saved = core::Cutlist::load(dir.path()).value();
  EXPECT_EQ(saved, t.app.cutlist.peek());
  EXPECT_EQ(saved.recordings.at("a.wav").silences, std::vector<core::Silence>{kDetected});
  EXPECT_EQ(saved.recordings.at("b.wav").status, core::Status::Flagged);
  EXPECT_FALSE(t.app.dirty_since.peek());
}

// `on_scanned` must load the player before it stores the Ready state, since components render
// again on the write to `scans`. The hook takes the player's commands at the moment of that write;
// with the order reversed it would find none.
TEST(TickTest, TheCurrentRecordingIsLoadedBeforeItsAnalysisIsReady) {
  TestApp t;
  t.app.recordings.set({"/m/a.mp3"});
  t.app.selected.set(0);
  const auto scan = std::make_shared<const audio::Scan>(quiet_middle_scan());
  std::vector<audio::Command> sent_before_ready;
  t.app.scans.set_write_hook([&] { sent_before_ready = t.player_commands(); });
  t.scanner.events.send({"/m//a.mp3", ScanEvent::Scanned{scan}});  // the same path, spelt apart
  t.app.tick();
  ASSERT_EQ(sent_before_ready.size(), 1u);
  // `std::get` throws if the command is of another kind. The path is passed on as the event spelt
  // it, not as the list of recordings does.
  const auto& load = std::get<audio::command::Load>(sent_before_ready[0]);
  EXPECT_EQ(load.path, "/m//a.mp3");
  EXPECT_EQ(load.frames, 100'000u);
  EXPECT_TRUE(t.app.current_scan());
}

// The cut list is keyed by file name alone, so `/other/a.wav` would reach the entry of the open
// folder's `a.wav` if `listed` did not compare whole paths. The entry has neither flag set, so a
// detection run on it would show.
TEST(TickTest, AScanOfAnotherFoldersFileOnlyStoresItsState) {
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  t.app.recordings.set({dir / "a.wav"});
  t.app.selected.set(0);
  core::RecordingEdit mine;
  mine.splits = {confirmed_split(10'000)};
  t.app.cutlist.update([&](auto& l) { l.recordings["a.wav"] = mine; });
  const auto scan = std::make_shared<const audio::Scan>(quiet_middle_scan());
  t.scanner.events.send({"/other/a.wav", ScanEvent::Scanned{scan}});
  WriteLog log(t.app);
  t.app.tick();
  EXPECT_EQ(log.take(), Names{"scans"});
  EXPECT_EQ(t.app.cutlist.peek().recordings.at("a.wav"), mine);
  EXPECT_FALSE(fs::exists(dir / core::Cutlist::kFileName));
  EXPECT_TRUE(t.player_commands().empty());
  // The analysis is kept under its full path, where it cannot clash with the open folder's file.
  EXPECT_TRUE(t.app.scans.peek().count("/other/a.wav"));
}

// A single tick drains all five events. Later ones replace earlier ones of the same path, so only
// the last state of each remains. The whole map is compared, which also shows that a loudness
// event leaves no entry in `scans` for `c.wav`.
TEST(TickTest, ScanEventsAreStoredUnderTheirPathInArrivalOrder) {
  TestApp t;
  const auto map = std::make_shared<const core::LoudnessMap>();
  t.scanner.events.send({"/x/a.wav", ScanEvent::Started{}});
  t.scanner.events.send({"/x/a.wav", ScanEvent::Progress{0.5f}});
  t.scanner.events.send({"/x/b.wav", ScanEvent::Started{}});
  t.scanner.events.send({"/x/b.wav", ScanEvent::Failed{"no audio track"}});
  t.scanner.events.send({"/x/c.wav", ScanEvent::Loudness{map}});
  t.app.tick();
  EXPECT_EQ(t.app.scans.peek(),
            (std::map<fs::path, ScanState>{{"/x/a.wav", {ScanState::Loading{0.5f}}},
                                           {"/x/b.wav", {ScanState::Failed{"no audio track"}}}}));
  EXPECT_EQ(t.app.loudness.peek().at("/x/c.wav"), map);
}

// Every cell's write count.
std::vector<uint64_t> write_counts(const App& app) {
  // Counts are taken rather than values, because a write that leaves the value as it was would
  // still render its readers again. The cells come in a fixed order, so two results can be
  // compared place by place.
  std::vector<uint64_t> n;
  testing::for_each_cell(app, [&](const char*, const auto& cell) { n.push_back(cell.writes()); });
  return n;
}

// Root mounted on a page in memory, on far ends; the test calls the tick and the flush.
struct MountedRoot {
  // Mounting happens in the body, when all members exist, because the callback assigns `app`
  // through `this`. For the same reason the object must stay where it was built. The tests
  // dereference `app` straight after construction, so the callback has to have run by then.
  MountedRoot() {
    dom.mount(ui::component(
        views::Root,
        views::RootProps{far.deps(), {"korvanta"}, [this](const App& a) { app = a; }}));
    bridge.ready();
  }
  testing::TestDeps far;
  ui::MemoryBridge bridge;
  // Built on `bridge`, so it must be declared after it. The manual schedule leaves sending to the
  // test's own calls of `flush`, which lets a test count the batches of one tick.
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<App> app;
};

// Nothing is idle in this setup: each step finds something to look at, yet nothing new. A step
// that wrote without comparing first would raise a count and, if a component reads the cell, send
// a batch.
TEST(TickTest, WithEveryChannelQuietATickWritesNoCellAndTheRootSendsNoBatch) {
  TempDir dir;
  MountedRoot root;
  // The names bind to the members in the order of their declaration, so reordering the struct
  // changes what they mean.
  auto& [far, bridge, dom, made] = root;
  const App& app = *made;
  // A playing recording in view, a message being shown, and a job of every kind still running.
  select_ready(app, dir / "a.wav", 44'100, 44'100ull * 3600);
  app.folder.set(dir.path());
  far.player.shared->length = UINT64_MAX;
  // The position stays at 1 000 although the player counts as playing, and lies inside the view,
  // so neither the copy nor the follow step has anything to write.
  far.player.shared->base = 1'000;
  far.player.shared->loaded = true;
  far.player.shared->playing = true;
  app.error.set("shown");
  // The senders stay in scope to the end of the test, so the receivers polled by the tick see
  // open, empty channels, as they would while a job runs.
  auto [ab_tx, ab_rx] = channel<ab::AbResult>(1);
  app.ab_job.set(std::make_shared<Receiver<ab::AbResult>>(std::move(ab_rx)));
  auto [dl_tx, dl_rx] = channel<download::DownloadEvent>();
  download::DownloadJob job;
  job.events = std::make_shared<Receiver<download::DownloadEvent>>(std::move(dl_rx));
  app.download.set(job);
  app.download_state.set(download::DownloadState{});
  auto [clean_tx, clean_rx] = channel<cleaning::CleanEvent>();
  cleaning::CleanJob clean;
  clean.events = std::make_shared<Receiver<cleaning::CleanEvent>>(std::move(clean_rx));
  app.cleaning.set(clean);
  app.tick();  // copies the player's state and notes the message
  dom.flush();

  const auto writes = write_counts(app);
  // Guards the comparison below, which covers only the cells that `for_each_cell` visits: a change
  // in their number has to be acknowledged here.
  ASSERT_EQ(writes.size(), 37u);
  const size_t batches = bridge.batches().size();
  for (int i = 0; i < 3; ++i) {
    // Three ticks advance 48 ms in all, far from the message's 10 s, so its expiry cannot add a
    // write.
    far.clock.advance(16ms);
    app.tick();
    dom.flush();
  }
  EXPECT_EQ(write_counts(app), writes);
  EXPECT_EQ(bridge.batches().size(), batches);
}

// The page's tree as the batches build it, just enough to say what an operation touched: each
// node's parent and class. Removed nodes are kept, so that a removal can still be named.
class PageTree {
 public:
  // Applies a batch and names each of its operations, as "OP CLASS[ NAME][ in STACK]": the first
  // class word of the nearest element at or above the target that has one ("set_text time" for
  // the transport's time, "attr playhead style in detail"), the attribute's name, and the
  // waveform stack it lies in.
  std::vector<std::string> apply(std::string_view batch) {
    auto parsed = core::json::parse(batch);
    EXPECT_TRUE(parsed) << batch;
    if (!parsed) return {};
    const auto& ops = parsed->find("ops")->items();
    // The whole batch is applied before any operation is named, since an element is created before
    // it gets its class and its place. Named in one pass, a new element would come out without
    // them.
    for (const auto& op : ops) {
      const auto& o = op.items();
      const std::string& name = o[0].as_string();
      if (name == "reset") nodes_.clear();
      // Assigning an empty node also clears whatever an earlier element with the same number left
      // behind.
      if (name == "create" || name == "create_svg" || name == "placeholder")
        nodes_[o[1].as_u64()] = {};
      if (name == "text" || name == "set_text") nodes_[o[1].as_u64()].text = o[2].as_string();
      if (name == "insert") nodes_[o[2].as_u64()].parent = o[1].as_u64();
      // Only the top of a removed subtree is marked; `in_page` finds the mark by walking up from
      // the nodes below it.
      if (name == "remove") nodes_[o[1].as_u64()].gone = true;
      if (name == "attr" && o[2].as_string() == "class")
        nodes_[o[1].as_u64()].cls = o[3].as_string();
    }
    std::vector<std::string> named;
    for (const auto& op : ops) {
      const auto& o = op.items();
      const std::string& name = o[0].as_string();
      std::string line = name;
      // An insertion carries the parent first and the child second, and it is the child that gets
      // named.
      const size_t at = name == "insert" || name == "rect" ? 2 : 1;
      // These two operations concern no element and keep their bare name.
      if (name != "reset" && name != "eval" && o.size() > at) {
        line += " " + class_above(o[at].as_u64());
        if (name == "attr" || name == "unattr" || name == "prop" || name == "listen")
          line += " " + o[2].as_string();
        if (const std::string stack = stack_of(o[at].as_u64()); !stack.empty())
          line += " in " + stack;
      }
      named.push_back(std::move(line));
    }
    // Sorting makes the comparison independent of the order of operations within a batch, so the
    // expected lists must be sorted as well.
    std::sort(named.begin(), named.end());
    return named;
  }
  // The text of the first text node in the page whose parent's class is `cls`.
  std::string text_in(std::string_view cls) const {
    // The whole class text has to match here, not just its first word. The `in_page` check matters
    // because removed labels stay in the map and would otherwise be found before the current one.
    for (const auto& [id, n] : nodes_)
      if (const auto p = nodes_.find(n.parent);
          p != nodes_.end() && p->second.cls == cls && in_page(id))
        return n.text;
    return "<none>";
  }

 private:
  struct Node {
    uint64_t parent = 0;
    std::string cls;
    std::string text;
    bool gone = false;
  };
  bool in_page(uint64_t id) const {
    // The walk ends at the first number that has no node; one removed ancestor on the way is
    // enough.
    for (auto it = nodes_.find(id); it != nodes_.end(); it = nodes_.find(it->second.parent))
      if (it->second.gone) return false;
    return true;
  }
  // Without a space `find` gives `npos`, and `substr` then returns the whole text.
  static std::string first_word(const std::string& cls) { return cls.substr(0, cls.find(' ')); }
  std::string class_above(uint64_t id) const {
    // A text node has no class of its own and so takes the name of the element around it.
    for (auto it = nodes_.find(id); it != nodes_.end(); it = nodes_.find(it->second.parent))
      if (!it->second.cls.empty()) return first_word(it->second.cls);
    return "-";
  }
  std::string stack_of(uint64_t id) const {
    for (auto it = nodes_.find(id); it != nodes_.end(); it = nodes_.find(it->second.parent)) {
      std::string w = first_word(it->second.cls);
      if (w == "overview" || w == "detail") return w;
    }
    return "";
  }
  std::map<uint64_t, Node> nodes_;
};

// Pins the exact cost of a tick during playback: one batch with three operations, more only on the
// first tick and on entering a part. Anything that starts rendering too much, such as the
// waveform, adds a name to the list and fails at that tick.
TEST(TickTest, WhilePlayingEachTickSendsThePlayheadsAndTheTimeAndAPartsFocusAsItChanges) {
  constexpr uint32_t kSampleRate = 44'100;
  constexpr uint64_t kTrackLength = uint64_t{kSampleRate} * 120;
  MountedRoot root;
  auto& [far, bridge, dom, made] = root;
  const App& app = *made;
  // A Ready recording with a waveform to draw, two splits and a silence inside the 20 s window.
  audio::PeakPyramid peaks;
  peaks.levels[0].assign(kTrackLength / audio::PeakPyramid::kFramesPerEntry0, {-8'000, 12'000});
  // Each level merges groups of four entries of the level below, so they must be built upwards
  // from level 0.
  for (size_t k = 1; k < peaks.levels.size(); ++k)
    peaks.levels[k] = audio::peaks::merge4(peaks.levels[k - 1]);
  const auto scan = testing::make_scan(kSampleRate, kTrackLength, std::move(peaks));
  app.recordings.set({"/m/a.wav"});
  app.selected.set(0);
  app.scans.set({{"/m/a.wav", ScanState{ScanState::Ready{scan}}}});
  const std::vector<uint64_t> splits = {5 * kSampleRate, 12 * kSampleRate};
  app.cutlist.update([&](core::Cutlist& c) {
    core::RecordingEdit& e = c.recordings["a.wav"];
    for (uint64_t at : splits) e.splits.push_back(confirmed_split(at));
    e.silences = {{12 * kSampleRate - 2'000, 12 * kSampleRate + 2'000, false}};
  });
  // Paused at 0, so the page is complete before playback begins and the first playing tick differs
  // from later ones only in the play glyph.
  player_at(far, 0, false, kTrackLength);
  app.tick();
  dom.flush();
  PageTree page;
  // Replays everything sent so far, because later batches refer to elements by numbers that were
  // given out here.
  for (const std::string& b : bridge.batches()) page.apply(b);
  ASSERT_EQ(app.view.peek(), (WaveView{0, 20.0}));

  const Names moved = {"attr playhead style in detail", "attr playhead style in overview",
                       "set_text time"};
  // Entering a part moves the focus band of both stacks (the old band goes, the new one comes
  // with its label in the detail view) and the current row of the track list, which is scrolled
  // into view.
  const Names entered = {"attr part class in detail",
                         "attr part class in overview",
                         "attr part style in detail",
                         "attr part style in overview",
                         "attr part-label class in detail",
                         "attr track class",
                         "attr track class",
                         "create part in detail",
                         "create part in overview",
                         "create part-label in detail",
                         "eval",
                         "insert part in detail",
                         "insert part in overview",
                         "insert part-label in detail",
                         "insert part-label in detail",
                         "remove part in detail",
                         "remove part in overview",
                         "text part-label in detail"};
  // Sorts again after joining, since the result is compared with the sorted names from `apply`.
  const auto with = [](Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  // 16 ms a tick, up to 19 s: the view would follow at 19.4 s.
  constexpr int kTicks = 1187;
  const auto playhead = [](int tick) {
    // A tick is 705.6 frames long. Multiplying first and cutting off the fraction afterwards keeps
    // the rounding from adding up over the ticks.
    return static_cast<uint64_t>(tick * (kSampleRate * 0.016));
  };
  const uint64_t view_writes = app.view.writes();
  size_t entries = 0;
  size_t part = 0;
  for (int i = 1; i <= kTicks; ++i) {
    const uint64_t p = playhead(i);
    player_at(far, p, true, kTrackLength);
    const size_t before = bridge.batches().size();
    app.tick();
    dom.flush();
    ASSERT_EQ(bridge.batches().size(), before + 1) << "tick " << i;
    // A split belongs to the part it opens, hence `<=`. The first lies at frame 220 500: tick 312
    // is at 220 147, still before it, and tick 313 at 220 852 enters the second part.
    const size_t now_part = static_cast<size_t>(
        std::count_if(splits.begin(), splits.end(), [&](uint64_t at) { return at <= p; }));
    Names want = moved;
    if (i == 1) want = with(want, {"set_text play"});
    if (now_part != part) {
      want = with(want, entered);
      part = now_part;
      ++entries;
    }
    ASSERT_EQ(page.apply(bridge.batches().back()), want) << "tick " << i << ", playhead " << p;
    ASSERT_EQ(page.text_in("time"), core::format_time_ms(static_cast<double>(p) / kSampleRate));
  }
  EXPECT_EQ(entries, 2u);
  // Two splits make three parts, and the playhead ended in the last one.
  EXPECT_EQ(page.text_in("part-label"), "Track 3 · X to cut");
  EXPECT_EQ(page.text_in("play"), "\u275A\u275A");
  EXPECT_EQ(app.view.writes(), view_writes) << "the view never followed";

  // Stopping changes the glyph alone.
  player_at(far, playhead(kTicks), false, kTrackLength);
  app.tick();
  dom.flush();
  EXPECT_EQ(page.apply(bridge.batches().back()), Names{"set_text play"});
  EXPECT_EQ(page.text_in("play"), "\u25B6");
}

}  // namespace
}  // namespace korvanta::state
