/*
 * Renders the overview, the detail view and their layers in a test page and compares the resulting
 * HTML with exact strings; the path builder is called directly. The tables give a scan's rate and
 * length, a view and a playhead position, and the tests pick style attributes or tick texts out of
 * the markup by regular expression. One test reads the page operations instead of the HTML, to see
 * what a playhead move costs. View and position are set after the page is built and before its
 * HTML is read.
 */
#include "app/views/waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/views/scan_props.hpp"
#include "app/views/wave_testing.hpp"
#include "audio/peaks.hpp"
#include "core/edit.hpp"

namespace korvanta::views {
namespace {

using state::WaveView;
using testing::all;
using testing::make_scan;
using testing::split_at;
using Page = testing::WavePage;

// Picks the style text of elements whose whole class attribute equals `cls`, so "marker suggested"
// needs both words in that order. The style attribute must directly follow the class. `cls` goes
// into the pattern unescaped, so it must hold no regular-expression characters.
std::vector<std::string> styles_of(const std::string& html, const std::string& cls) {
  return all(html, "class=\"" + cls + "\" style=\"([^\"]*)\"");
}

TEST(WavePathTest, OutlinesAcrossTheMaximaAndBackAcrossTheMinima) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> columns;
    std::string path;
  };
  // A value v lands at 50 - 49v, then moves 0.3 outwards: a maximum of 0.5 gives 25.5 - 0.3 =
  // 25.20, a minimum of -0.5 gives 74.5 + 0.3 = 74.80. That widening keeps silence visible as a
  // band, and full scale still fits the box at 0.70 and 99.30.
  const Case cases[] = {
      {"two columns", {{-0.5f, 0.5f}, {0.0f, 0.0f}}, "M0,25.20L1,49.70L1,50.30L0,74.80Z"},
      {"all zero: a band 0.6 high",
       {{0, 0}, {0, 0}, {0, 0}},
       "M0,49.70L1,49.70L2,49.70L2,50.30L1,50.30L0,50.30Z"},
      {"full scale", {{-1, 1}, {-1, 1}}, "M0,0.70L1,0.70L1,99.30L0,99.30Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wave_path(c.columns), c.path);
  }
}

TEST(WaveTest, AnSvgOf1600ColumnsFromThePeakLevels) {
  // 1600 columns of 256 frames each read level 0 entry by entry: full scale in the first half,
  // silence in the second.
  audio::PeakPyramid peaks;
  peaks.levels[0].assign(800, {-32767, 32767});
  peaks.levels[0].resize(1600, {0, 0});
  // Ascending order matters: level k is merged from level k - 1, which must be filled already.
  for (size_t k = 1; k < peaks.levels.size(); ++k)
    peaks.levels[k] = audio::peaks::merge4(peaks.levels[k - 1]);
  const auto scan = make_scan(44100, 1600 * 256, peaks);
  Page v(scan, [scan] { return ui::component(Wave, WaveProps{scan, 0, 1600 * 256}); });
  const std::string html = v.html();
  const std::string head =
      "<svg class=\"wave\" viewBox=\"0 0 1600 100\" preserveAspectRatio=\"none\">"
      "<line x1=\"0\" y1=\"50\" x2=\"1600\" y2=\"50\" class=\"axis\"></line><path d=\"";
  // Fatal on a mismatch, because the path is cut out at this fixed offset; `substr` would throw if
  // the HTML were shorter than the head.
  ASSERT_EQ(html.substr(0, head.size()), head);
  // Taken out by hand: a regular expression would recurse once per character of the path.
  const size_t from = head.size();
  const std::string d = html.substr(from, html.find('"', from) - from);
  EXPECT_EQ(d.substr(0, 16), "M0,0.70L1,0.70L2");
  // The step from full scale to silence falls between columns 799 and 800, seen here along the
  // maxima and below, in reverse order, along the minima.
  EXPECT_NE(d.find("L799,0.70L800,49.70"), std::string::npos);
  // The turn at the right edge: column 1599 appears twice, first with its maximum, then with its
  // minimum.
  EXPECT_NE(d.find("L1599,49.70L1599,50.30L1598,50.30"), std::string::npos);
  EXPECT_NE(d.find("L800,50.30L799,99.30"), std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 9), "L0,99.30Z");
  EXPECT_NE(html.find("</path></svg>"), std::string::npos);
}

TEST(OverviewTest, TheWindowBoxAndThePlayhead) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    uint32_t rate;
    uint64_t frames;
    WaveView view;
    uint64_t position;
    std::string window;
    std::vector<std::string> playhead;  // empty: not drawn
  };
  // The box width is rate × span over the length, capped at what remains right of its left edge:
  // 10 × 20 = 200 of 1000 frames would be 20%, but from 90% just 10% is left. The NaN case relies
  // on `fmin` returning its other operand, here 100 - 75 = 25.
  const Case cases[] = {
      {"length 0 counts as 1", 44100, 0, {0, 20}, 0, "left: 0%; width: 100%", {"left: 0%"}},
      {"rate 0", 0, 1000, {250, 20}, 500, "left: 25%; width: 0%", {"left: 50%"}},
      {"a window longer than the recording",
       10,
       100,
       {0, 20},
       25,
       "left: 0%; width: 100%",
       {"left: 25%"}},
      {"a window in the middle",
       10,
       1000,
       {500, 12.5},
       1000,
       "left: 50%; width: 12.5%",
       {"left: 100%"}},
      {"a window near the end is cut at the edge",
       10,
       1000,
       {900, 20},
       1001,
       "left: 90%; width: 10%",
       {}},
      {"a NaN span yields the rest of the box",
       10,
       1000,
       {750, nan},
       0,
       "left: 75%; width: 25%",
       {"left: 0%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scan = make_scan(c.rate, c.frames);
    Page v(scan, [scan] { return ui::component(Overview, ScanProps{scan}); });
    v.app.view.set(c.view);
    v.app.position.set(c.position);
    const std::string html = v.html();
    EXPECT_EQ(styles_of(html, "window"), std::vector<std::string>{c.window});
    EXPECT_EQ(styles_of(html, "playhead"), c.playhead);
    // The waveform is the first child, beneath the other layers; the next check finds the pointer
    // layer last, on top of them.
    EXPECT_EQ(html.substr(0, 40), "<div class=\"overview\"><svg class=\"wave\" ");
    EXPECT_NE(html.find("<div class=\"seek-layer\"></div></div>"), std::string::npos);
  }
}

TEST(DetailTest, ThePlayheadIsDrawnFromStartToEndInclusive) {
  struct Case {
    uint64_t position;
    std::vector<std::string> playhead;
  };
  // Rate 10, span 10 s from frame 100: the window is [100, 200).
  const Case cases[] = {
      {99, {}}, {100, {"left: 0%"}}, {150, {"left: 50%"}}, {200, {"left: 100%"}}, {201, {}}};
  const auto scan = make_scan(10, 1000);
  Page v(scan, [scan] { return ui::component(Detail, ScanProps{scan}); });
  v.app.view.set({100, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    v.app.position.set(c.position);
    EXPECT_EQ(styles_of(v.html(), "playhead"), c.playhead);
  }
  // An empty window draws none.
  v.app.view.set({100, 0});
  // Frame 100 is neither before the start nor past the end of the empty range [100, 100), so the
  // check for an empty range alone hides the playhead and avoids dividing zero by zero.
  v.app.position.set(100);
  EXPECT_EQ(styles_of(v.html(), "playhead"), std::vector<std::string>{});
}

TEST(DetailTest, MovingThePlayheadChangesOnlyThePlayheads) {
  audio::PeakPyramid peaks;
  peaks.levels[0].assign(400, {-1000, 2000});
  for (size_t k = 1; k < peaks.levels.size(); ++k)
    peaks.levels[k] = audio::peaks::merge4(peaks.levels[k - 1]);
  const auto scan = make_scan(1000, 400 * 256, peaks);
  core::RecordingEdit edit;
  edit.splits = {split_at(20000), split_at(60000)};
  Page v(scan, testing::both_stacks(scan), edit);
  v.app.view.set({0, 50});
  v.app.position.set(1000);
  // Drops the operations gathered so far, so that the next read holds just the move from 1000 to
  // 2000. Both positions lie before the first split at 20000, which keeps the focused part the
  // same.
  v.ops();
  v.app.position.set(2000);
  const std::string ops = v.ops();
  // Two attribute changes and nothing else: 2000 of 102400 frames is 1.953125% in the overview,
  // and 2000 of the 50000 in the window is 4% in the detail view.
  EXPECT_EQ(all(ops, R"(\["(\w+)\",\d+,)"), (std::vector<std::string>{"attr", "attr"})) << ops;
  EXPECT_NE(ops.find(R"("style","left: 1.953125%")"), std::string::npos) << ops;  // overview
  EXPECT_NE(ops.find(R"("style","left: 4%")"), std::string::npos) << ops;         // detail
  // Entering another part changes its focus as well, and still no path.
  v.app.position.set(30000);
  const std::string entering = v.ops();
  EXPECT_NE(entering.find("part focus"), std::string::npos) << entering;
  // A rebuilt waveform would show up as a write to the path's "d" attribute.
  EXPECT_EQ(entering.find("\"d\""), std::string::npos) << entering;
}

TEST(DetailTest, TheRulerStepsLabelsAndEdges) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    uint32_t rate;
    WaveView view;
    std::vector<std::string> labels;
    // Left empty where the positions are not compared.
    std::vector<std::string> lefts;
  };
  // The step is the first with span / step at most 10: 5 s takes 0.5, while 5.01 / 0.5 = 10.02 is
  // too many and moves on to 1. There the tick at 17 s would sit at 5 / 5.01, about 99.8%, and is
  // dropped. In the fourth case the window starts at 0.5 s, so the first multiple of 0.2 inside it
  // is 0.6.
  const Case cases[] = {
      {"5 s: half seconds, a whole second keeps its dot",
       10,
       {125, 5},
       {"00:12.5", "00:13.", "00:13.5", "00:14.", "00:14.5", "00:15.", "00:15.5", "00:16.",
        "00:16.5", "00:17."},
       {"left: 0%", "left: 10%", "left: 20%", "left: 30%", "left: 40%", "left: 50%", "left: 60%",
        "left: 70%", "left: 80%", "left: 90%"}},
      {"5.01 s: whole seconds, the last one past 96 %",
       10,
       {120, 5.01},
       {"0:12", "0:13", "0:14", "0:15", "0:16"},
       {}},
      {"a tick exactly at 96 % is skipped",
       10,
       {0, 12.5},
       {"0:00", "0:02", "0:04", "0:06", "0:08", "0:10"},
       {"left: 0%", "left: 16%", "left: 32%", "left: 48%", "left: 64%", "left: 80%"}},
      {"the first tick after the left edge",
       10,
       {5, 2},
       {"00:00.6", "00:00.8", "00:01.", "00:01.2", "00:01.4", "00:01.6", "00:01.8", "00:02.",
        "00:02.2", "00:02.4"},
       {}},
      {"beyond the table: 20 minutes",
       10,
       {0, 12001},
       {"0:00", "20:00", "40:00", "1:00:00", "1:20:00", "1:40:00", "2:00:00", "2:20:00", "2:40:00",
        "3:00:00"},
       {}},
      {"a NaN span", 10, {0, nan}, {}, {}},
      {"rate 0", 0, {100, 5}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scan = make_scan(c.rate, 1000000);
    Page v(scan, [scan] { return ui::component(Detail, ScanProps{scan}); });
    v.app.view.set(c.view);
    const std::string html = v.html();
    EXPECT_EQ(all(html, "class=\"tick\" style=\"[^\"]*\">([^<]*)<"), c.labels);
    if (!c.lefts.empty()) {
      EXPECT_EQ(styles_of(html, "tick"), c.lefts);
    }
    // No labels means a ruler element without children, not a missing ruler.
    if (c.labels.empty()) {
      EXPECT_NE(html.find("<div class=\"ruler\"></div>"), std::string::npos);
    }
  }
}

TEST(DetailTest, AVideoHasNoWaveformButItsMarks) {
  const auto scan = make_scan(10, 1000);
  core::RecordingEdit edit;
  edit.splits = {split_at(500)};
  // The upper-case extension must count as video too; the audio name shows that the same setup
  // does draw a waveform.
  for (const char* name : {"a.wav", "a.MOV"}) {
    SCOPED_TRACE(name);
    Page v(scan, [scan] { return ui::component(Detail, ScanProps{scan}); });
    const std::filesystem::path path = std::string("/m/") + name;
    // Replaces the recording the page was built with. The selection stays at index 0, so this path
    // becomes the current one, which `Detail` checks for a video extension.
    v.app.recordings.set({path});
    v.app.scans.set({{path, state::ScanState{state::ScanState::Ready{scan}}}});
    // Edits are keyed by the bare file name, whereas the scans above are keyed by the full path.
    v.app.cutlist.update([&](core::Cutlist& c) { c.recordings[name] = edit; });
    v.app.view.set({0, 100});
    const std::string html = v.html();
    EXPECT_EQ(html.find("<svg") != std::string::npos, std::string(name) == "a.wav");
    // The window is 10 × 100 = 1000 frames from 0, so the split at 500 is at 50% for both names.
    EXPECT_EQ(styles_of(html, "marker suggested"), std::vector<std::string>{"left: 50%"});
  }
}

}  // namespace
}  // namespace korvanta::views
