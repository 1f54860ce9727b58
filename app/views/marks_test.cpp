/*
 * Exercises the four drawing layers by rendering them over a synthetic recording and reading the
 * HTML back. A test builds an edit, hands it to a page together with the component under test,
 * sets the app's signals where the case needs them, and then calls html(). Expected output is
 * either literal markup with percentages worked out by hand or a list computed by a plain scan of
 * the edit, which checks the layers' binary searches. On the 1024-frame recording positions 16
 * frames apart stay separate items, while the tests with 2^20 frames crowd many items into a
 * column to exercise the merging.
 */
#include "app/views/marks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/views/scan_props.hpp"
#include "app/views/wave_testing.hpp"
#include "app/views/waveform.hpp"
#include "core/edit.hpp"

namespace korvanta::views {
namespace {

using testing::all;
using testing::just;

// Rate 8, 1024 frames: every position below is a multiple of 16 frames, so its percentage of
// the recording is exact.
constexpr uint32_t kMarksRate = 8;
// At this length 16 frames are 1.5625% of the recording and 25 of the waveform's 1600 columns, so
// markers and boxes at different multiples of 16 neither share a column nor touch as neighbours.
constexpr uint64_t kMarksFrames = 1024;

// Three parts: [0, 256), [256, 512) left out, [512, 1024); silences at frame 0, around the first
// split, inside the second part (kept), ending and starting at the second split, and one open
// to the end (kept).
core::RecordingEdit the_edit() {
  core::RecordingEdit e;
  // The second split takes the default state of split_at, which the tests below expect to be drawn
  // as suggested.
  e.splits = {testing::split_at(256, core::SplitState::Confirmed), testing::split_at(512)};
  // A split carries the data of the part that follows it, so this leaves out [256, 512). The part
  // before the first split has its data in the edit's head.
  e.splits[0].track.drop = true;
  // The fields are start, end and the keep flag. The third silence is marked as kept yet is drawn
  // as a plain one, because it neither touches an end of the recording nor holds a split.
  e.silences = {{0, 64, false},    {224, 288, false}, {384, 448, true},
                {448, 512, false}, {512, 576, false}, {896, core::kToEnd, true}};
  return e;
}

// Puts a component tree on a page whose current recording is the 1024-frame scan. Without a second
// argument the page has the edit above; std::nullopt gives it no edit at all.
struct Page : testing::WavePage {
  explicit Page(std::function<ui::Node()> tree,
                std::optional<core::RecordingEdit> edit = the_edit())
      : WavePage(testing::make_scan(kMarksRate, kMarksFrames), std::move(tree), std::move(edit)) {}
};

// Compares complete markup, so the order of the boxes, their classes and their clipping are all
// checked at once.
TEST(SilencesTest, CutKeptOrInsideATrackAndClippedToTheView) {
  struct Case {
    const char* what;
    EditLayerProps props;
    std::string html;
  };
  // In the window [256, 512) the silence [224, 288) is clipped to 32 of 256 frames, hence left 0%
  // and width 12.5%. It is still a cut one, because the split at 256 is looked for between the
  // unclipped ends. The silence starting at 512 is out, since the window's end is exclusive. An
  // empty window gives the bare placeholder comment.
  const Case cases[] = {
      {"the whole recording",
       {kMarksFrames, 0, kMarksFrames},
       "<div class=\"silence cut\" style=\"left: 0%; width: 6.25%\"></div>"
       "<div class=\"silence cut\" style=\"left: 21.875%; width: 6.25%\"></div>"
       "<div class=\"silence\" style=\"left: 37.5%; width: 6.25%\"></div>"
       "<div class=\"silence\" style=\"left: 43.75%; width: 6.25%\"></div>"
       "<div class=\"silence\" style=\"left: 50%; width: 6.25%\"></div>"
       "<div class=\"silence kept\" style=\"left: 87.5%; width: 12.5%\"></div>"},
      {"a window cuts the boxes at its edges",
       {kMarksFrames, 256, 512},
       "<div class=\"silence cut\" style=\"left: 0%; width: 12.5%\"></div>"
       "<div class=\"silence\" style=\"left: 50%; width: 25%\"></div>"
       "<div class=\"silence\" style=\"left: 75%; width: 25%\"></div>"},
      {"an empty window", {kMarksFrames, 512, 512}, "<!---->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page v(just(Silences, c.props));
    EXPECT_EQ(v.html(), c.html);
  }
}

// The classes of the drawn silences by the direct rule: every split checked against each
// silence.
std::vector<std::string> silence_classes_by_scanning(const core::RecordingEdit& e,
                                                     const EditLayerProps& p) {
  std::vector<std::string> out;
  // Mirrors the component, which draws nothing for an empty or inverted range.
  if (p.start >= p.end) return out;
  for (const core::Silence& s : e.silences) {
    const uint64_t c = std::min(s.end, p.frames);
    // An inverted silence can pass this test: for {510, 490} in the whole view, 0 < 490 and 510 <
    // 1024 both hold. No split can lie inside it, so it is listed as a plain silence, just as the
    // component draws it.
    if (!(s.start < p.end && p.start < c)) continue;
    // Both comparisons are strict, so a split standing on either edge of the silence does not
    // count as inside it.
    const bool inside = std::any_of(e.splits.begin(), e.splits.end(), [&](const core::Split& x) {
      return s.start < x.at && x.at < c;
    });
    // The keep flag matters only once the silence reaches an end of the recording or holds a
    // split; otherwise the class is plain whatever the flag says.
    out.emplace_back(!(s.start == 0 || c == p.frames || inside) ? "silence"
                     : s.keep                                   ? "silence kept"
                                                                : "silence cut");
  }
  return out;
}

// A loaded cut list is not repaired: whatever the order of its splits and silences, each
// silence is tagged as the direct rule tags it.
TEST(SilencesTest, ClassesOfAnyListsAreThoseOfTheDirectRule) {
  using core::kToEnd;
  struct Case {
    const char* what;
    std::vector<uint64_t> splits;
    std::vector<core::Silence> silences;
  };
  // In the first case {99, 101} alone holds a split, the one at 100, and is cut; the other three
  // touch splits at their edges and stay plain. In the third, {1000, kToEnd} is cut because its
  // end is clipped to the recording's end, not because of the split at 2000. The same clipping
  // makes {990, 2000} a cut silence in the fifth case.
  const Case cases[] = {
      {"splits on the edges of silences are not inside",
       {100, 200, 300},
       {{100, 200, false}, {200, 300, true}, {99, 101, false}, {299, 300, true}}},
      {"unsorted splits",
       {900, 150, 40, 600},
       {{30, 50, false}, {140, 160, true}, {500, 700, false}}},
      {"repeated splits, one past the recording",
       {400, 400, 2000, 400},
       {{390, 410, false}, {1000, kToEnd, false}, {1010, 1020, true}}},
      {"unsorted and overlapping silences",
       {250, 800},
       {{700, 900, true},
        {200, 300, false},
        {210, 240, false},
        {240, 260, true},
        {100, 700, false}}},
      {"inverted, empty and clipped silences",
       {500, 520},
       {{510, 490, false}, {505, 505, true}, {990, 2000, false}, {0, 10, true}}},
      {"no splits", {}, {{100, 200, false}, {0, 50, true}, {800, kToEnd, false}}},
  };
  // The third view claims 600 frames although the scan has 1024, which shows that clipping and the
  // test for the recording's end go by the props. There the silence {500, 700} ends at 600 and
  // counts as reaching the end. The last view is empty.
  const EditLayerProps views[] = {{kMarksFrames, 0, kMarksFrames},
                                  {kMarksFrames, 200, 600},
                                  {600, 0, 600},
                                  {kMarksFrames, 300, 300}};
  // Renders a new page for every view and compares the classes in sequence, so the component must
  // also keep the silences in list order.
  const auto check = [&](const core::RecordingEdit& e, const std::string& what) {
    for (const EditLayerProps& p : views) {
      Page v(just(Silences, p), e);
      EXPECT_EQ(all(v.html(), "class=\"(silence[^\"]*)\""), silence_classes_by_scanning(e, p))
          << what << ", frames " << p.frames << ", view [" << p.start << ", " << p.end << ")";
    }
  };
  for (const Case& c : cases) {
    core::RecordingEdit e;
    for (uint64_t at : c.splits) e.splits.push_back(testing::split_at(at));
    e.silences = c.silences;
    check(e, c.what);
  }

  // Random lists on few positions, so that splits often stand on the edges of silences.
  std::mt19937 rng(4107);
  const auto position = [&rng]() -> uint64_t {
    // One draw in sixteen gives the open end; the others give multiples of 16 from 0 to 1264, some
    // of them past the recording's 1024 frames.
    return rng() % 16 == 0 ? kToEnd : 16 * (rng() % 80);
  };
  for (int round = 0; round < 100; ++round) {
    core::RecordingEdit e;
    // The count, 0 to 11, is drawn once in the loop's initialiser, so lists without splits or
    // without silences occur too.
    for (size_t k = rng() % 12; k > 0; --k) e.splits.push_back(testing::split_at(position()));
    for (size_t k = rng() % 12; k > 0; --k) {
      const uint64_t start = position();
      // One silence in four ends at an unrelated position and may be inverted; the others are 0 to
      // 112 frames long. Braced initialisers are evaluated from left to right, so the end is drawn
      // before the flag and the fixed seed gives the same lists on every run.
      e.silences.push_back(
          {start, rng() % 4 == 0 ? position() : start + 16 * (rng() % 8), rng() % 2 == 0});
    }
    check(e, fmt::format("round {}", round));
  }
}

// Checks which part has the focus and what is drawn for it. A valid focused part comes first, then
// the part after the selected split, then the part under the playhead. Kept parts without the
// focus are not drawn at all.
TEST(PartsLayerTest, LeftOutAndFocusedPartsWithTheirLabels) {
  struct Case {
    const char* what;
    std::optional<size_t> focused_part;
    std::optional<size_t> selected_split;
    uint64_t position;
    bool detail;
    std::string html;
  };
  // The second part as it looks while left out and without the focus; several cases share it.
  const std::string cut_part1 =
      "<div class=\"part cut\" style=\"left: 25%; width: 25%\">"
      "<span class=\"part-label\">✂ cut</span></div>";
  // The edit has parts 0 to 2, so a focus of 5 or 3 is past the end. With split 1 selected the
  // focus goes to part 2, which that split begins; without a selection, position 600 lies in [512,
  // 1024), part 2 again. Its title is Track 2 because the left-out part before it takes no track
  // number.
  const Case cases[] = {
      {"the part under the playhead", std::nullopt, std::nullopt, 0, true,
       "<div class=\"part focus\" style=\"left: 0%; width: 25%\">"
       "<span class=\"part-label\">Track 1 · X to cut</span></div>" +
           cut_part1},
      {"a focused part left out", 1, std::nullopt, 0, true,
       "<div class=\"part cut focus\" style=\"left: 25%; width: 25%\">"
       "<span class=\"part-label\">✂ cut · X to keep</span></div>"},
      {"the last part, its kept-track title", 2, std::nullopt, 0, true,
       cut_part1 + "<div class=\"part focus\" style=\"left: 50%; width: 50%\">"
                   "<span class=\"part-label\">Track 2 · X to cut</span></div>"},
      {"a focus past the splits falls back to the selected split", 5, 1, 0, true,
       cut_part1 + "<div class=\"part focus\" style=\"left: 50%; width: 50%\">"
                   "<span class=\"part-label\">Track 2 · X to cut</span></div>"},
      {"and without one to the playhead", 3, std::nullopt, 600, true,
       cut_part1 + "<div class=\"part focus\" style=\"left: 50%; width: 50%\">"
                   "<span class=\"part-label\">Track 2 · X to cut</span></div>"},
      {"the overview draws no label", 1, std::nullopt, 0, false,
       "<div class=\"part cut focus\" style=\"left: 25%; width: 25%\"></div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page v(just(Parts, PartsProps{kMarksFrames, 0, kMarksFrames, c.detail}));
    // The signals are set on a page that already exists, so the markup read afterwards has to
    // follow all three of them.
    v.app.focused_part.set(c.focused_part);
    v.app.selected_split.set(c.selected_split);
    v.app.position.set(c.position);
    EXPECT_EQ(v.html(), c.html);
  }
}

// Unlike silences and parts, whose range excludes its end, a marker at the very end of the window
// is drawn.
TEST(MarkersTest, BothWindowEdgesAreInsideAndTheSelectedSplitIsCurrent) {
  struct Case {
    MarkersProps props;
    std::optional<size_t> selected;
    std::string html;
  };
  // In [256, 512] the second split stands at 256 / 256 = 100%; its column would be 1600 and is
  // clamped to the last one, 1599. Moving both edges in by one frame loses both markers. The
  // window [256, 256] draws nothing although a split stands there, because an empty range is
  // refused before any split is looked at.
  const Case cases[] = {
      {{0, kMarksFrames},
       std::nullopt,
       "<div class=\"marker confirmed\" style=\"left: 25%\"></div>"
       "<div class=\"marker suggested\" style=\"left: 50%\"></div>"},
      {{256, 512},
       1,
       "<div class=\"marker confirmed\" style=\"left: 0%\"></div>"
       "<div class=\"marker suggested current\" style=\"left: 100%\"></div>"},
      {{257, 511}, 0, "<!---->"},
      {{256, 256}, 0, "<!---->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props.start);
    Page v(just(Markers, c.props));
    v.app.selected_split.set(c.selected);
    EXPECT_EQ(v.html(), c.html);
  }
}

// The leading number counts all parts, while the default title counts the kept ones. The class
// comes from the split that begins the part, and the first part, having none, gets the start
// class.
TEST(TrackLabelsTest, NumbersTitlesAndTheStateOfTheSplitBefore) {
  Page v(just(TrackLabels, EditLayerProps{kMarksFrames, 0, kMarksFrames}));
  // Left out and untitled: the bare number; the kept third part is the second kept track.
  EXPECT_EQ(v.html(),
            "<div class=\"track-label-slot\" style=\"left: 0%; width: 25%\">"
            "<span class=\"track-label start\" title=\"1 · Track 1\">1 · Track 1</span></div>"
            "<div class=\"track-label-slot\" style=\"left: 25%; width: 25%\">"
            "<span class=\"track-label confirmed\" title=\"2\">2</span></div>"
            "<div class=\"track-label-slot\" style=\"left: 50%; width: 50%\">"
            "<span class=\"track-label suggested\" title=\"3 · Track 2\">3 · Track 2</span></div>");
  // The head holds the first part's title. The padding checks that the title is shown trimmed, and
  // reading the same page again checks that the labels follow the cut list.
  v.app.cutlist.update([](core::Cutlist& c) { c.recordings["a.wav"].head.title = " Intro "; });
  EXPECT_EQ(all(v.html(), "title=\"([^\"]*)\""),
            (std::vector<std::string>{"1 · Intro", "2", "3 · Track 2"}));
}

TEST(PartsLayerTest, APartWithoutAudioFallsBackToItsPartNumber) {
  // The last part lies wholly in a cut silence: it has no kept-track title, so the part label
  // names part 3 while its track label is the bare number.
  core::RecordingEdit e = the_edit();
  // Replaces all silences by one that is not kept and covers [512, 1024), exactly the third part,
  // so that nothing of this part is left to number as a track.
  e.silences = {{512, core::kToEnd, false}};
  Page v(
      [] {
        return ui::fragment(
            ui::component(Parts, PartsProps{kMarksFrames, 0, kMarksFrames, true}),
            ui::component(TrackLabels, EditLayerProps{kMarksFrames, 0, kMarksFrames}));
      },
      e);
  // The third part is not left out, so it is drawn by the parts layer only while it has the focus.
  v.app.focused_part.set(2);
  const std::string html = v.html();
  EXPECT_EQ(all(html, "class=\"part-label\">([^<]*)<"),
            (std::vector<std::string>{"✂ cut", "Track 3 · X to cut"}));
  // The title attribute is written by the track labels alone, so this pattern does not pick up the
  // part labels on the same page.
  EXPECT_EQ(all(html, "title=\"([^\"]*)\""), (std::vector<std::string>{"1 · Track 1", "2", "3"}));
}

// What falls into one column of a layer (of the waveform's 1600) is drawn as one item per class,
// over all of what it holds and named after the first of it, and such items of neighbouring
// columns as one run; what spans columns is drawn as it is. 2^20 frames make a column 655.36 frames wide and keep the percentages exact.
TEST(LayersTest, ItemsOfAClassInOneColumnAreDrawnAsOne) {
  constexpr uint64_t kLong = 1 << 20;
  // Builds the base page directly, since Page is tied to the 1024-frame scan.
  const auto page = [](std::function<ui::Node()> tree, const core::RecordingEdit& e) {
    return std::make_unique<testing::WavePage>(testing::make_scan(kMarksRate, kLong),
                                               std::move(tree), e);
  };
  // Splits in column 0, Suggested and Confirmed in turn, and one in column 100.
  core::RecordingEdit splits;
  // The splits at 128 and 256 are Confirmed, the other four Suggested. The limit of 320 is there
  // for 65536, which is a multiple of 128 as well but is to be Suggested.
  for (uint64_t at : {64, 128, 192, 256, 320, 65536})
    splits.splits.push_back(testing::split_at(
        at, at % 128 == 0 && at < 320 ? core::SplitState::Confirmed : core::SplitState::Suggested));

  {
    SCOPED_TRACE("markers: one per class, the selected split on its own");
    auto v = page(just(Markers, MarkersProps{0, kLong}), splits);
    // Split 4 stands at 320. Being selected gives it a class and thus a slot of its own, so it
    // stays out of the Suggested marker that stands at 64 for 64 and 192.
    v->app.selected_split.set(4);
    EXPECT_EQ(v->html(),
              "<div class=\"marker suggested\" style=\"left: 0.006103515625%\"></div>"
              "<div class=\"marker confirmed\" style=\"left: 0.01220703125%\"></div>"
              "<div class=\"marker suggested current\" style=\"left: 0.030517578125%\"></div>"
              "<div class=\"marker suggested\" style=\"left: 6.25%\"></div>");
  }
  {
    SCOPED_TRACE("markers of neighbouring columns: one band per class and run of columns");
    core::RecordingEdit e;
    // Suggested in columns 0, 1 and 2, then 4; Confirmed in column 1 alone.
    for (uint64_t at : {64, 700, 1000, 1400, 3000})
      e.splits.push_back(testing::split_at(
          at, at == 1000 ? core::SplitState::Confirmed : core::SplitState::Suggested));
    auto v = page(just(Markers, MarkersProps{0, kLong}), e);
    // The Suggested band goes from 64 to 1400, which is 1336 of 2^20 frames. Column 3 is empty and
    // ends the run, so the split at 3000 is a plain marker with no width. The Confirmed one
    // between them does not break the band, as runs are formed per class.
    EXPECT_EQ(v->html(),
              "<div class=\"marker suggested run\" "
              "style=\"left: 0.006103515625%; width: 0.127410888671875%\"></div>"
              "<div class=\"marker confirmed\" style=\"left: 0.095367431640625%\"></div>"
              "<div class=\"marker suggested\" style=\"left: 0.286102294921875%\"></div>");
  }
  {
    SCOPED_TRACE("markers: a run reaches the last of its class in each column, past the current");
    core::RecordingEdit e;
    // Column 0 both classes in turn, with the selected split among them; column 1 a Confirmed
    // one, then Suggested ones to its end.
    for (uint64_t at : {64, 128, 192, 256, 320, 400, 500, 700, 750, 800, 900})
      e.splits.push_back(testing::split_at(at, at == 700 || (at < 500 && at % 128 == 0) || at == 400
                                                   ? core::SplitState::Confirmed
                                                   : core::SplitState::Suggested));
    // In column 0 the walk from the front has seen both classes after 64 and 128 and stops, so the
    // last ones, 400 and 500, are found by the walk from the back. In column 1 it stops after 700
    // and 750, and the walk back finds 900.
    auto v = page(just(Markers, MarkersProps{0, kLong}), e);
    // Selects the split at 256, a Confirmed one in the middle of column 0. Both walks skip it, and
    // it is added on its own.
    v->app.selected_split.set(3);
    // The Suggested band covers 64 to 900, 836 frames, and the Confirmed one 128 to 700, 572
    // frames. A merge that missed the last split of a column would make them shorter.
    EXPECT_EQ(v->html(),
              "<div class=\"marker suggested run\" "
              "style=\"left: 0.006103515625%; width: 0.0797271728515625%\"></div>"
              "<div class=\"marker confirmed run\" "
              "style=\"left: 0.01220703125%; width: 0.0545501708984375%\"></div>"
              "<div class=\"marker confirmed current\" style=\"left: 0.0244140625%\"></div>");
  }
  {
    SCOPED_TRACE("track labels: the first of each class names the slot over them all");
    auto v = page(just(TrackLabels, EditLayerProps{kLong, 0, kLong}), splits);
    const std::string html = v->html();
    // Of the seven tracks, [64, 128) and [192, 256) follow Suggested splits and share a slot over
    // 64 to 256; [128, 192) and [256, 320) follow Confirmed ones and share 128 to 320. These slots
    // overlap, and each is 192 frames wide. The tracks from 320 and from 65536 are wider than a
    // column and stay as they are.
    EXPECT_EQ(
        all(html, "style=\"([^\"]*)\""),
        (std::vector<std::string>{
            "left: 0%; width: 0.006103515625%", "left: 0.006103515625%; width: 0.018310546875%",
            "left: 0.01220703125%; width: 0.018310546875%",
            "left: 0.030517578125%; width: 6.219482421875%", "left: 6.25%; width: 93.75%"}));
    EXPECT_EQ(all(html, "title=\"([^\"]*)\""),
              (std::vector<std::string>{"1 · Track 1", "2 · Track 2", "3 · Track 3", "6 · Track 6",
                                        "7 · Track 7"}));
  }
  {
    SCOPED_TRACE("parts: the left-out ones of a column as one, the focused one apart");
    core::RecordingEdit e = splits;
    // Leaves out parts 1 to 4, which together cover [64, 320), the 256 frames of the one box
    // expected below. The edit is a copy, so the shared splits stay unchanged.
    for (size_t i = 0; i < 4; ++i) e.splits[i].track.drop = true;
    auto v = page(just(Parts, PartsProps{kLong, 0, kLong, true}), e);
    // Part 6 is the last one. Parts 0 and 5 are kept before it, which makes it Track 3; neither
    // has the focus, so neither is drawn.
    v->app.focused_part.set(6);
    EXPECT_EQ(v->html(),
              "<div class=\"part cut\" style=\"left: 0.006103515625%; width: 0.0244140625%\">"
              "<span class=\"part-label\">✂ cut</span></div>"
              "<div class=\"part focus\" style=\"left: 6.25%; width: 93.75%\">"
              "<span class=\"part-label\">Track 3 · X to cut</span></div>");
  }
  {
    SCOPED_TRACE(
        "silences: cut ones and inner ones starting in column 0 apart, a wide one as it is");
    core::RecordingEdit e;
    e.splits = {testing::split_at(288)};
    e.silences = {{0, 16, false},     // at the start: cut
                  {64, 128, false},   // inside a track
                  {256, 320, false},  // holds the split: cut
                  {384, 448, true},   // inside a track, kept or not
                  {600, 700, false},  // narrower than a column, into column 1
                  {1000, 4096, false}};
    auto v = page(just(Silences, EditLayerProps{kLong, 0, kLong}), e);
    // The cut box joins [0, 16) and [256, 320) into 320 frames. The plain one joins the silences
    // starting at 64, 384 and 600 and ends at 700, inside column 1, because an item is placed by
    // the column of its start. The last silence is 3096 frames wide, more than a column, and is
    // not merged.
    EXPECT_EQ(
        v->html(),
        "<div class=\"silence cut\" style=\"left: 0%; width: 0.030517578125%\"></div>"
        "<div class=\"silence\" style=\"left: 0.006103515625%; width: 0.0606536865234375%\">"
        "</div>"
        "<div class=\"silence\" style=\"left: 0.095367431640625%; width: 0.295257568359375%\">"
        "</div>");
  }
}

// A layer may go straight to the splits in view when they are in order; a loaded list may hold
// them in any order, and then every split and track in view is drawn all the same. The positions
// stand 16 frames apart, wider than a column of any view below, so that nothing is merged and
// what is drawn is what a direct scan of the lists finds.
TEST(LayersTest, SplitsInAnyOrderDrawWhatLiesInView) {
  // The fourth window is so narrow that of the positions used below only the highest, 1008, can
  // lie in it; the last one is empty.
  const EditLayerProps views[] = {{kMarksFrames, 0, kMarksFrames},
                                  {kMarksFrames, 256, 768},
                                  {kMarksFrames, 200, 600},
                                  {kMarksFrames, 1008, kMarksFrames},
                                  {kMarksFrames, 512, 512}};
  // Uses the same percent function as the layers, so that the strings match digit for digit. The
  // position must not lie before the view, as the subtraction is unsigned.
  const auto left = [](const EditLayerProps& p, uint64_t at) {
    return percent(static_cast<double>(at - p.start) / static_cast<double>(p.end - p.start) * 100);
  };
  const auto check = [&](const core::RecordingEdit& e, const std::string& what) {
    const std::vector<core::Track> tracks = e.tracks(kMarksFrames);
    for (const EditLayerProps& p : views) {
      SCOPED_TRACE(fmt::format("{}, view [{}, {})", what, p.start, p.end));
      // Expected left edges of the markers and of the parts, and the expected label numbers, all
      // in list order.
      std::vector<std::string> markers, parts, labels;
      if (p.start < p.end) {
        for (const core::Split& s : e.splits)
          if (p.start <= s.at && s.at <= p.end) markers.push_back(left(p, s.at));
        for (size_t n = 0; n < tracks.size(); ++n) {
          // The same overlap rule as the layers apply, but tried on every track, with no
          // assumption about their order.
          if (!(tracks[n].end > p.start && tracks[n].start < p.end)) continue;
          parts.push_back(left(p, std::max(tracks[n].start, p.start)));
          labels.push_back(std::to_string(n + 1));
        }
      }
      Page v(
          [p] {
            return ui::fragment(ui::component(Markers, MarkersProps{p.start, p.end}),
                                ui::component(Parts, PartsProps{p.frames, p.start, p.end, false}),
                                ui::component(TrackLabels, p));
          },
          e);
      const std::string html = v.html();
      EXPECT_EQ(all(html, "class=\"marker[^\"]*\" style=\"left: ([^%]*)%"), markers);
      // The part labels also have a class starting with "part", but with detail off they are not
      // rendered and cannot match.
      EXPECT_EQ(all(html, "class=\"part[^\"]*\" style=\"left: ([^%]*)%"), parts);
      EXPECT_EQ(all(html, "title=\"([0-9]+)"), labels);
    }
  };
  std::mt19937 rng(4611);
  for (int round = 0; round < 40; ++round) {
    // Distinct positions inside the recording, every part left out so that the parts layer
    // draws each one in view.
    std::vector<uint64_t> at(63);
    // Gives 16 to 1008, so no split stands on either end of the recording.
    for (size_t i = 0; i < at.size(); ++i) at[i] = 16 * (i + 1);
    std::shuffle(at.begin(), at.end(), rng);
    // Cutting the list after the shuffle leaves 1 to 12 distinct positions picked at random. Even
    // rounds then sort them and take the binary search, while odd rounds keep the shuffled order.
    at.resize(1 + rng() % 12);
    if (round % 2 == 0) std::sort(at.begin(), at.end());
    core::RecordingEdit e;
    // The part before the first split belongs to no split, so it has to be left out through the
    // head.
    e.head.drop = true;
    for (uint64_t a : at) {
      e.splits.push_back(testing::split_at(
          a, rng() % 2 == 0 ? core::SplitState::Confirmed : core::SplitState::Suggested));
      e.splits.back().track.drop = true;
    }
    check(e, fmt::format("round {}, {}", round, round % 2 == 0 ? "in order" : "shuffled"));
  }
}

// Covers both ways to have no edit: the current recording has no entry in the cut list, or there
// is no current recording.
TEST(LayersTest, NothingWithoutAnEdit) {
  Page v(
      [] {
        return ui::fragment(
            ui::component(Silences, EditLayerProps{kMarksFrames, 0, kMarksFrames}),
            ui::component(Parts, PartsProps{kMarksFrames, 0, kMarksFrames, true}),
            ui::component(Markers, MarkersProps{0, kMarksFrames}),
            ui::component(TrackLabels, EditLayerProps{kMarksFrames, 0, kMarksFrames}));
      },
      std::nullopt);
  EXPECT_EQ(v.html(), "<!----><!----><!----><!---->");
  // Nor without a current recording, though the cut list has an entry.
  v.app.cutlist.update([](core::Cutlist& c) { c.recordings["a.wav"] = the_edit(); });
  // Clears the selection before the page is read again, so the entry just added has no current
  // recording to belong to.
  v.app.selected.set(std::nullopt);
  EXPECT_EQ(v.html(), "<!----><!----><!----><!---->");
}

// Runs a chain of edits on one page, so every step starts from what the one before it left, and
// their order matters. After each step the detail stack and the overview stack must show the same
// markers and silences.
TEST(LayersTest, BothStacksFollowTheEditsAndUndo) {
  // The whole recording in both stacks, so both draw the same places.
  Page v([] { return ui::fragment(testing::current_stack(true), testing::current_stack(false)); });
  // The view is in seconds: 1024 frames at rate 8 are 128 s, so the detail stack shows the whole
  // recording.
  v.app.view.set({0, double(kMarksFrames) / kMarksRate});
  struct Step {
    const char* what;
    std::function<void(const state::App&)> act;
    std::vector<std::string> markers;   // "class|style" of one stack
    std::vector<std::string> silences;  // classes of one stack
    std::vector<std::string> labels;    // the detail's track labels
  };
  const std::vector<std::string> first_silences = {"silence cut", "silence cut", "silence",
                                                   "silence",     "silence",     "silence kept"};
  // The added split stands at 768, 75%. Moving it by 8 s is 64 frames, to 832 or 81.25%. The three
  // undos take back the title, the silence and the delete in turn, so the split returns at 81.25%,
  // where it was deleted, and not at 75%.
  const Step steps[] = {
      {"as loaded",
       [](const state::App&) {},
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2"}},
      {"add a split at the playhead",
       [](const state::App& a) {
         // The playhead has to move first, because the split is added where it stands.
         a.seek(768, false);
         a.add_split();
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%",
        "marker confirmed current|left: 75%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2", "4 · Track 3"}},
      {"nudge it by 8 s",
       [](const state::App& a) { a.nudge_split(8); },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%",
        "marker confirmed current|left: 81.25%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2", "4 · Track 3"}},
      {"delete it",
       [](const state::App& a) {
         a.delete_split();
         // Clears the selection, so that the expected markers need no current class whatever the
         // action left selected. The undo steps do the same.
         a.selected_split.set(std::nullopt);
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2"}},
      {"cut the last silence",
       [](const state::App& a) {
         // Frame 960 lies in the last silence, [896, 1024), which is kept at first and becomes cut
         // by the toggle.
         a.seek(960, false);
         a.toggle_silence_cut();
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       {"silence cut", "silence cut", "silence", "silence", "silence", "silence cut"},
       {"1 · Track 1", "2", "3 · Track 2"}},
      {"title the last part",
       [](const state::App& a) { a.set_part_title(2, "Outro"); },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       {"silence cut", "silence cut", "silence", "silence", "silence", "silence cut"},
       {"1 · Track 1", "2", "3 · Outro"}},
      {"undo the title",
       [](const state::App& a) {
         a.undo_redo(true);
         a.selected_split.set(std::nullopt);
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       {"silence cut", "silence cut", "silence", "silence", "silence", "silence cut"},
       {"1 · Track 1", "2", "3 · Track 2"}},
      {"undo the silence",
       [](const state::App& a) {
         a.undo_redo(true);
         a.selected_split.set(std::nullopt);
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2"}},
      {"undo the delete",
       [](const state::App& a) {
         a.undo_redo(true);
         a.selected_split.set(std::nullopt);
       },
       {"marker confirmed|left: 25%", "marker suggested|left: 50%",
        "marker confirmed|left: 81.25%"},
       first_silences,
       {"1 · Track 1", "2", "3 · Track 2", "4 · Track 3"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(v.app);
    const std::string html = v.html();
    std::vector<std::string> markers;
    // Captures the class and the style in one match; replacing the markup between them by a bar
    // gives the short form used in the steps.
    for (const std::string& m : all(html, "class=\"(marker[^\"]*\" style=\"[^\"]*)\""))
      markers.push_back(std::regex_replace(m, std::regex("\" style=\""), "|"));
    // The stacks are rendered one after the other, so the expected list is that of one stack
    // written twice.
    std::vector<std::string> both = s.markers;
    both.insert(both.end(), s.markers.begin(), s.markers.end());
    EXPECT_EQ(markers, both);
    both = s.silences;
    both.insert(both.end(), s.silences.begin(), s.silences.end());
    EXPECT_EQ(all(html, "class=\"(silence[^\"]*)\""), both);
    // The labels are expected once, as only the detail stack has them.
    EXPECT_EQ(all(html, "<span class=\"track-label[^\"]*\" title=\"([^\"]*)\""), s.labels);
  }
}

}  // namespace
}  // namespace korvanta::views
