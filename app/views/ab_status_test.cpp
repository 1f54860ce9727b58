/*
 * The chip and the band are mounted in a test view, `App.ab` is written, and the HTML or the list
 * of DOM operations that follows is compared with the expected text. Two tests look at the chip
 * alone, as markup and as the operations of a switch, and one at its place in the transport bar.
 * The band is checked first for its arithmetic with fixed ranges, then inside both waveform
 * stacks, where each stack supplies its own range.
 */
#include "app/views/ab_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/views/transport.hpp"
#include "app/views/wave_testing.hpp"

namespace korvanta::views {
namespace {

using ab::AbState;
using core::Profile;
using testing::all;
using testing::just;
using testing::make_scan;
using testing::split_at;
using testing::ViewTest;
using Page = testing::WavePage;

AbState preparing(Profile p, uint64_t start, uint64_t end) {
  return {AbState::Preparing{p, start, end}};
}
AbState active(bool on_b, Profile p, uint64_t start, uint64_t end) {
  return {AbState::Active{on_b, p, start, end}};
}

// `a` and `b` are the whole class attribute of each side, so a case spells out which side is
// marked, and the text around them stays fixed.
std::string sides(const char* a, const char* b, const char* format) {
  return std::string("<span class=\"ab-status\"><span class=\"") + a +
         "\">A \u00B7 Original</span><span class=\"" + b + "\">B \u00B7 " + format +
         "</span><span class=\"dim\"> A switch \u00B7 Esc stop</span></span>";
}

TEST(AbStatusTest, NothingThenTheEncodingTextThenTheSideThatPlays) {
  struct Case {
    const char* what;
    AbState state;
    std::string html;
  };
  // The positions 0 and 10 are fillers: the chip reads just the profile and the side.
  const Case cases[] = {
      {"off", AbState{}, "<!---->"},
      // The article stays "a" whatever the format's name.
      {"preparing MP3 V2", preparing(Profile::mp3_vbr(2), 0, 10),
       "<span class=\"ab-status\">Encoding a MP3 V2 preview\u2026</span>"},
      {"preparing FLAC", preparing(Profile::flac(), 0, 10),
       "<span class=\"ab-status\">Encoding a FLAC preview\u2026</span>"},
      {"side A of MP3 CBR 320", active(false, Profile::mp3_cbr(320), 0, 10),
       sides("ab-side on", "ab-side", "MP3 320k")},
      {"side B of MP3 CBR 320", active(true, Profile::mp3_cbr(320), 0, 10),
       sides("ab-side", "ab-side on enc", "MP3 320k")},
      {"side B of FLAC", active(true, Profile::flac(), 0, 10),
       sides("ab-side", "ab-side on enc", "FLAC")},
      {"side A of WAV 16", active(false, Profile::wav16(), 0, 10),
       sides("ab-side on", "ab-side", "WAV 16")},
  };
  // One view lives through all the rows, so their order matters: each row also tests the change
  // from the state before it, such as from the preparing text to the two sides.
  ViewTest v(AbStatus);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.app.ab.set(c.state);
    EXPECT_EQ(v.html(), c.html);
  }
}

TEST(AbStatusTest, SwitchingSidesOnlySwapsTheTwoClasses) {
  ViewTest v(AbStatus);
  v.app.ab.set(active(false, Profile::mp3_vbr(0), 0, 10));
  // Takes the operations of the mount and of side A out of the way, so that the next `ops()` holds
  // those of the switch alone.
  v.ops();
  v.app.ab.set(active(true, Profile::mp3_vbr(0), 0, 10));
  const std::string ops = v.ops();
  // The pattern captures the name of each operation that has a node number and a further argument.
  // Exactly two `attr` entries mean that both spans kept their nodes and that no text was written
  // again.
  EXPECT_EQ(all(ops, R"(\["(\w+)\",\d+,)"), (std::vector<std::string>{"attr", "attr"})) << ops;
  EXPECT_NE(ops.find(R"("class","ab-side on enc")"), std::string::npos) << ops;
  // The closing quote is part of the search, so "ab-side on enc" can't satisfy it: side A must
  // have lost its "on".
  EXPECT_NE(ops.find(R"("class","ab-side")"), std::string::npos) << ops;
}

TEST(AbStatusTest, TheChipSitsInTheTransportAfterThePreviewSwitch) {
  testing::shown_scan() = make_scan(1000, 60'000);
  ViewTest v(testing::with_scan<Transport>);
  v.app.ab.set(preparing(Profile::mp3_vbr(2), 5000, 17'000));
  // The searched text runs from the end of the preview button to the start of the spacer, so it is
  // found only when the chip stands directly between the two.
  EXPECT_NE(v.html().find("\u2702 Preview cuts</button><span class=\"ab-status\">Encoding a MP3 V2 "
                          "preview\u2026</span><span class=\"spacer\">"),
            std::string::npos);
}

TEST(AbBandTest, TheLoopRangeCutAtTheEdgesOfTheVisibleRange) {
  struct Case {
    const char* what;
    ViewRange range;
    AbState state;
    std::string band;  // empty: not drawn
  };
  const Profile mp3 = Profile::mp3_cbr(192);
  // Most rows use a range of 2000, where a loop from 1500 to 2000 starts 500 in and is 500 long,
  // 25% for both. The two rows that touch an edge, 1000 and 3000, fix the strict comparisons, and
  // the empty range must not reach the division.
  const Case cases[] = {
      {"off", {1000, 3000}, AbState{}, ""},
      {"preparing",
       {1000, 3000},
       preparing(mp3, 1500, 2000),
       "<div class=\"ab-window preparing\" style=\"left: 25%; width: 25%\"></div>"},
      {"active",
       {1000, 3000},
       active(false, mp3, 1500, 2000),
       "<div class=\"ab-window\" style=\"left: 25%; width: 25%\"></div>"},
      {"on side B",
       {1000, 3000},
       active(true, mp3, 1500, 2000),
       "<div class=\"ab-window\" style=\"left: 25%; width: 25%\"></div>"},
      {"starting before the range",
       {1000, 3000},
       active(false, mp3, 0, 2000),
       "<div class=\"ab-window\" style=\"left: 0%; width: 50%\"></div>"},
      {"ending after the range",
       {1000, 3000},
       active(false, mp3, 2500, 5000),
       "<div class=\"ab-window\" style=\"left: 75%; width: 25%\"></div>"},
      {"wider than the range",
       {1000, 3000},
       preparing(mp3, 0, 9000),
       "<div class=\"ab-window preparing\" style=\"left: 0%; width: 100%\"></div>"},
      {"a third",
       {0, 3},
       active(false, mp3, 1, 2),
       "<div class=\"ab-window\" style=\"left: 33.33333333333333%; width: "
       "33.33333333333333%\"></div>"},
      {"ending exactly at the start", {1000, 3000}, active(false, mp3, 0, 1000), ""},
      {"starting exactly at the end", {1000, 3000}, active(false, mp3, 3000, 4000), ""},
      {"an empty range", {1000, 1000}, active(false, mp3, 0, 9000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The range is bound when the page is built, so each row needs a page of its own; the scan is
    // the same for all of them and plays no part in the percentages.
    Page v(make_scan(1000, 10'000), just(AbBand, c.range));
    v.app.ab.set(c.state);
    // An undrawn band still leaves the empty comment that stands for `ui::nothing()`.
    EXPECT_EQ(v.html(), c.band.empty() ? "<!---->" : c.band);
  }
}

// Both stacks draw the band over the parts and under the markers: the overview against the whole
// recording, the detail view against its window.
TEST(AbBandTest, BothStacksDrawItBetweenThePartsAndTheMarkers) {
  const auto scan = make_scan(1000, 100'000);
  core::RecordingEdit edit;
  // The split at 10000 lies inside the detail window and the one at 40000 beyond it, which is why
  // the two stacks differ in their number of markers.
  edit.splits = {split_at(10'000), split_at(40'000)};
  edit.splits[1].track.drop = true;  // a left-out part, so that the parts layer draws
  Page v(scan, testing::both_stacks(scan), edit);
  v.app.view.set({0, 20});  // the detail window is [0, 20000)
  // The same loop gives other numbers in each stack: 5000 and a length of 12000 are 5% and 12% of
  // 100000, but 25% and 60% of the 20000 in the detail window.
  v.app.ab.set(active(false, Profile::mp3_vbr(2), 5000, 17'000));
  const std::string html = v.html();
  // The matches come in document order, the overview's before the detail view's.
  EXPECT_EQ(all(html, R"re(class="ab-window" style="([^"]*)")re"),
            (std::vector<std::string>{"left: 5%; width: 12%", "left: 25%; width: 60%"}));
  // In each stack: the parts, the band, then the markers (the detail window shows one).
  EXPECT_EQ(all(html, R"re(class="(part|ab-window|marker)[" ])re"),
            (std::vector<std::string>{"part", "part", "ab-window", "marker", "marker", "part",
                                      "ab-window", "marker"}));
}

}  // namespace
}  // namespace korvanta::views
