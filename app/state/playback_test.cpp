/*
 * Checks playback control and the arithmetic of the waveform's window through a TestApp. A test
 * sets cells such as the position, view or selection directly, calls one App method, then reads
 * back the cells and the commands the player received. Where a scan is needed its rate is 1000 Hz,
 * so a 20-second view covers 20,000 frames and the expected numbers can be worked out by hand. A
 * WriteLog, started after the setup, shows which cells a call wrote, and that some calls write
 * nothing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/settings.hpp"
#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using testing::select_ready;
using testing::TempDir;
using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;

// At 1000 Hz a frame is a millisecond, so the tables read as times.
constexpr uint32_t kPlaybackRate = 1000;
// No case can seek here for real, since seek() stops at the recording's length.
constexpr uint64_t kNoSeek = std::numeric_limits<uint64_t>::max();

// The frames the player was told to seek to, in order; other commands as kNoSeek.
std::vector<uint64_t> seeks(TestApp& t) {
  std::vector<uint64_t> out;
  for (const auto& c : t.player_commands()) {
    // Other commands keep their place in the list, so an unexpected one makes the comparison with
    // a single seek fail.
    const auto* s = std::get_if<audio::command::Seek>(&c);
    out.push_back(s ? s->frame : kNoSeek);
  }
  return out;
}

TEST(PlaybackTest, WithoutAReadyAnalysisOnlyTheToggleIsSent) {
  for (const char* state : {"no recording", "loading", "failed"}) {
    SCOPED_TRACE(state);
    TestApp t;
    if (std::string(state) != "no recording") {
      t.app.recordings.set({"/m/a.wav"});
      t.app.selected.set(0);
      const ScanState s = std::string(state) == "loading" ? ScanState{ScanState::Loading{0.5f}}
                                                          : ScanState{ScanState::Failed{"bad"}};
      // A scan entry exists in these two states, but it is not Ready, so current_scan() yields
      // nothing.
      t.app.scans.update([&](auto& m) { m.emplace("/m/a.wav", s); });
    }
    // Started after the setup, whose own writes would otherwise be in the log.
    WriteLog log(t.app);
    t.app.seek(500, true);
    t.app.keep_in_view(50'000, false);
    t.app.step_playhead(5);
    t.app.zoom(0.5);
    t.app.scroll_view(1000);
    EXPECT_TRUE(t.player_commands().empty());
    t.app.toggle_play();
    const auto sent = t.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<audio::command::Toggle>(sent[0]));
    EXPECT_TRUE(log.take().empty());  // `playing` waits for the tick
  }
}

TEST(PlaybackTest, SeekClampsMovesThePlayerAndKeepsThePlayheadInView) {
  struct Case {
    const char* name;
    uint64_t length;
    uint64_t view_start;  // span 20 s: 20000 frames
    uint64_t target;
    bool centre;
    uint64_t position;
    uint64_t start_after;
  };
  // The view covers 20,000 frames, so a centred target leads by 10,000 and one out of view by
  // 2,000. In a recording of 100,000 frames the last start is 80,000: the target 95,000, centred,
  // would start the view at 85,000 and is held at 80,000.
  const Case cases[] = {
      {"beyond the end stops at the length", 100'000, 0, 200'000, false, 100'000, 80'000},
      {"visible: the view stays", 100'000, 10'000, 15'000, false, 15'000, 10'000},
      {"visible and centred", 100'000, 10'000, 15'000, true, 15'000, 5'000},
      {"centred near the end stops at the end", 100'000, 70'000, 95'000, true, 95'000, 80'000},
      {"right of the view: a tenth in", 100'000, 0, 50'000, false, 50'000, 48'000},
      {"at the view's end is outside it", 100'000, 0, 20'000, false, 20'000, 18'000},
      {"left of the view", 100'000, 50'000, 10'000, false, 10'000, 8'000},
      {"left of the view near the start", 100'000, 50'000, 1'000, false, 1'000, 0},
      {"shorter than the span: the view stays at 0", 5'000, 0, 4'000, true, 4'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    select_ready(t.app, "/m/a.wav", kPlaybackRate, c.length);
    t.app.view.set({c.view_start, 20.0});
    t.app.seek(c.target, c.centre);
    // One seek, already clamped, so the player and the position agree.
    EXPECT_EQ(seeks(t), std::vector<uint64_t>{c.position});
    EXPECT_EQ(t.app.position.peek(), c.position);
    EXPECT_EQ(t.app.view.peek(), (WaveView{c.start_after, 20.0}));
  }
}

TEST(PlaybackTest, StepThePlayhead) {
  struct Case {
    const char* name;
    uint64_t position;
    double seconds;
    uint64_t target;
  };
  const double nan = std::nan("");
  // 2.5 s back is 2,500 frames, from 10,000 to 7,500. The huge step saturates when it becomes
  // frames and again in the sum, and seek() then stops it at the length. NaN compares false with
  // 0, so it takes the forward branch, with a distance of 0.
  const Case cases[] = {
      {"back past the start stops at 0", 2'000, -5.0, 0},
      {"back", 10'000, -2.5, 7'500},
      {"forward", 10'000, 1.0, 11'000},
      {"forward past the end stops at the end", 10'000, 200.0, 100'000},
      {"a huge step does not wrap to the start", 10'000, 1e300, 100'000},
      {"not a number stays", 10'000, nan, 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    select_ready(t.app, "/m/a.wav", kPlaybackRate, 100'000);
    t.app.position.set(c.position);
    t.app.view.set({c.position, 20.0});
    t.app.step_playhead(c.seconds);
    EXPECT_EQ(seeks(t), std::vector<uint64_t>{c.target});
    EXPECT_EQ(t.app.position.peek(), c.target);
  }
}

TEST(PlaybackTest, ZoomAroundThePlayheadOrTheMiddle) {
  struct Case {
    const char* name;
    uint64_t length;
    WaveView before;
    uint64_t position;
    double factor;
    WaveView after;
  };
  constexpr uint64_t two_hours = 7'200'000;
  // Around the middle, frame 110,000 stays at half the window, which puts the start of the 10 s
  // view at 105,000. Near the end the playhead sits at 95% of the view: 99,000 - 38,000 gives
  // 61,000, held at 60,000 so that 40 s still fit.
  const Case cases[] = {
      // The playhead 5 s into a 20 s view ends 2.5 s into a 10 s view.
      {"in, around the playhead", two_hours, {100'000, 20.0}, 105'000, 0.5, {102'500, 10.0}},
      {"out, around the playhead", two_hours, {100'000, 20.0}, 105'000, 2.0, {95'000, 40.0}},
      {"the playhead outside: around the middle",
       two_hours,
       {100'000, 20.0},
       0,
       0.5,
       {105'000, 10.0}},
      {"a 1-second recording: 2 s from 0", 1'000, {0, 20.0}, 500, 0.5, {0, 2.0}},
      {"not below 2 s", two_hours, {100'000, 3.0}, 100'000, 0.1, {100'000, 2.0}},
      {"out of a 2-hour recording stops at 600 s", two_hours, {0, 400.0}, 0, 2.0, {0, 600.0}},
      {"near the start the view starts at 0", two_hours, {1'000, 20.0}, 15'000, 4.0, {0, 80.0}},
      {"near the end the view ends at the end",
       100'000,
       {80'000, 20.0},
       99'000,
       2.0,
       {60'000, 40.0}},
      {"the span is the recording's length when shorter than 600 s",
       30'000,
       {0, 20.0},
       0,
       4.0,
       {0, 30.0}},
      {"a factor of NaN gives the smallest span", two_hours, {0, 20.0}, 0, std::nan(""), {0, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    select_ready(t.app, "/m/a.wav", kPlaybackRate, c.length);
    t.app.view.set(c.before);
    t.app.position.set(c.position);
    t.app.zoom(c.factor);
    EXPECT_EQ(t.app.view.peek(), c.after);
    // Zooming moves the view alone; the player is not told to seek.
    EXPECT_TRUE(t.player_commands().empty());
  }
}

TEST(PlaybackTest, ScrollTheViewWithinTheRecording) {
  struct Case {
    const char* name;
    uint64_t length;
    uint64_t start;
    int64_t delta;
    uint64_t after;
  };
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  const int64_t highest = std::numeric_limits<int64_t>::max();
  // A 20 s view can start at 80,000 at the latest in 100,000 frames. The lowest delta has no
  // positive counterpart in int64_t; its magnitude, 2^63, is subtracted as unsigned and saturates
  // at 0.
  const Case cases[] = {
      {"forward", 100'000, 10'000, 5'000, 15'000},
      {"back", 100'000, 10'000, -5'000, 5'000},
      {"past the start stops at 0", 100'000, 10'000, -50'000, 0},
      {"past the end stops where the view still fills", 100'000, 10'000, 500'000, 80'000},
      {"the largest delta", 100'000, 10'000, highest, 80'000},
      {"the smallest delta", 100'000, 10'000, lowest, 0},
      {"shorter than the span stays at 0", 5'000, 0, 1'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    select_ready(t.app, "/m/a.wav", kPlaybackRate, c.length);
    t.app.view.set({c.start, 20.0});
    t.app.scroll_view(c.delta);
    EXPECT_EQ(t.app.view.peek(), (WaveView{c.after, 20.0}));
  }
}

TEST(PlaybackTest, SelectRelativeStepsThroughTheListAndStopsAtItsEnds) {
  struct Case {
    const char* name;
    size_t count;
    std::optional<size_t> selected;
    int64_t step;
    std::optional<size_t> after;
  };
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  const int64_t highest = std::numeric_limits<int64_t>::max();
  // A missing selection counts as index -1: one step on gives 0, and one back gives -2, which is
  // raised to 0. From index 1 the highest step overflows and saturates before the clamp to 2;
  // index 7 less 1 is 6, clamped to 2 as well.
  const Case cases[] = {
      {"next", 3, 0, 1, 1},
      {"previous", 3, 2, -1, 1},
      {"nothing selected, back: the first", 3, std::nullopt, -1, 0},
      {"nothing selected, on: the first", 3, std::nullopt, 1, 0},
      {"past the end: the last", 3, 1, 5, 2},
      {"past the start: the first", 3, 1, -5, 0},
      {"the largest step does not wrap", 3, 1, highest, 2},
      {"the smallest step does not wrap", 3, 1, lowest, 0},
      {"a selection past the list steps back into it", 3, 7, -1, 2},
      {"no recordings: nothing", 0, std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::vector<fs::path> list;
    for (size_t i = 0; i < c.count; ++i) list.push_back(fmt::format("/m/{}.wav", i));
    t.app.recordings.set(list);
    t.app.selected.set(c.selected);
    t.app.select_relative(c.step);
    EXPECT_EQ(t.app.selected.peek(), c.after);
  }

  // On the last recording a step on selects it again, which changes nothing.
  TestApp t;
  t.app.recordings.set({"/m/0.wav", "/m/1.wav"});
  t.app.select(1);
  // A position other than 0 would reveal a selection that starts the recording over.
  t.app.position.set(500);
  WriteLog log(t.app);
  t.app.select_relative(1);
  EXPECT_TRUE(log.take().empty());
}

TEST(PlaybackTest, FitTheSidebarToTheLongestName) {
  struct Case {
    const char* name;
    std::vector<fs::path> recordings;
    double width;
  };
  // Each character adds 7.2 to a base of 150: 20 give 294, as wide as the sidebar without
  // recordings. Six two-byte letters and ".wav" are 10 characters, so 222, where bytes would give
  // 265.2. One character gives 157.2 and 120 give 1,014, both outside the limits.
  const Case cases[] = {
      {"no recordings", {}, 294.0},
      {"20 characters", {"/m/a.wav", "/m/0123456789abcdef.mp3"}, 294.0},
      {"code points, not bytes", {"/m/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.wav"}, 222.0},
      {"invalid UTF-8 counts one character a byte", {"/m/\xff\xff.wav"}, 193.2},
      {"a short name is raised to 180", {"/m/a"}, 180.0},
      {"120 characters stop at 900", {"/m/" + std::string(116, 'x') + ".wav"}, 900.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir settings;
    TestApp t(settings.path());
    t.app.recordings.set(c.recordings);
    // Set so that the end of a drag by the fit can be seen.
    t.app.sidebar_drag.set(true);
    t.app.fit_sidebar();
    EXPECT_DOUBLE_EQ(t.app.sidebar_width.peek(), c.width);
    EXPECT_FALSE(t.app.sidebar_drag.peek());
    // The saved width is rounded: 193.2 is stored as 193.
    EXPECT_EQ(load_sidebar_width(settings.path()), std::round(c.width));
  }
}

TEST(PlaybackTest, ToggleFlagSwitchesBetweenFlaggedAndInProgressAndSavesAtOnce) {
  using S = core::Status;
  TempDir dir;
  TestApp t;
  t.app.folder.set(dir.path());
  t.app.recordings.set({dir / "a.wav", dir / "b.wav"});
  t.app.selected.set(0);
  // Done is neither of the two toggled states; the first toggle flags it, and Done does not come
  // back.
  t.app.cutlist.update([](core::Cutlist& c) { c.recordings["a.wav"].status = S::Done; });
  WriteLog log(t.app);
  for (const S want : {S::Flagged, S::InProgress, S::Flagged}) {
    t.app.toggle_flag();
    EXPECT_EQ(t.app.cutlist.peek().recordings.at("a.wav").status, want);
    EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());
    // The toggle writes the cut list once; mark_dirty() and save() follow and write dirty_since.
    EXPECT_EQ(log.take(), (Names{"cutlist", "dirty_since", "dirty_since"}));
  }
  // A flag is not an undo step.
  EXPECT_TRUE(t.app.history.peek().empty());

  // Without an entry nothing changes, and the cut list is still saved.
  t.app.selected.set(1);
  log.take();
  // The list in memory still holds a.wav, so the load below can equal it only if the file is
  // written again.
  std::filesystem::remove(dir / core::Cutlist::kFileName);
  t.app.toggle_flag();
  EXPECT_EQ(log.take(), (Names{"dirty_since", "dirty_since"}));
  EXPECT_EQ(t.app.cutlist.peek().recordings.count("b.wav"), 0u);
  EXPECT_EQ(core::Cutlist::load(dir.path()).value(), t.app.cutlist.peek());

  // Without a current recording nothing at all.
  t.app.selected.set(std::nullopt);
  log.take();
  t.app.toggle_flag();
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace korvanta::state
