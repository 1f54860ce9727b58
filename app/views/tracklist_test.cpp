#include "app/views/tracklist.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using core::SplitState;
using testing::ViewTest;

// The list's analysis: 100 s at 1000 Hz.
constexpr uint32_t kListRate = 1000;
constexpr uint64_t kListFrames = 100'000;

audio::SharedScan the_scan() {
  static const audio::SharedScan scan = [] {
    auto s = std::make_shared<audio::Scan>();
    s->info.sample_rate = kListRate;
    s->info.frames = kListFrames;
    return s;
  }();
  return scan;
}

ui::Node Shown() { return ui::component(TrackList, ScanProps{the_scan()}); }

core::Split split(uint64_t at, SplitState state, std::string title = "", bool drop = false) {
  core::Split s;
  s.at = at;
  s.state = state;
  s.track = {std::move(title), drop};
  return s;
}

// Four parts: 0 [0, 20 s) ends in a cut silence at 18 s, 1 [20 s, 50 s) starts after it at 22 s
// and has an untrimmed title, 2 [50 s, 80 s) is left out, 3 [80 s, 100 s) lies wholly inside a
// cut silence, so it has no audio although its flag is clear.
core::RecordingEdit four_parts() {
  core::RecordingEdit e;
  e.splits = {split(20'000, SplitState::Confirmed, "  Intro  "),
              split(50'000, SplitState::Suggested, "", true), split(80'000, SplitState::Confirmed)};
  e.silences = {{18'000, 22'000, false}, {80'000, kListFrames, false}};
  return e;
}

// The momentary energy of a loudness of `lufs`.
float energy(double lufs) { return static_cast<float>(std::pow(10.0, (lufs + 0.691) / 10.0)); }

// Hops of 0.1 s: part 0 at -20 LUFS with a peak that prints as -1.0 dB but lies just below it,
// part 1 at -14.2 LUFS peaking at -0.9 dB, the rest digital silence.
audio::SharedLoudnessMap loudness() {
  auto map = std::make_shared<core::LoudnessMap>();
  map->hop = 100;
  map->block_energy.assign(1000, 0.0f);
  map->peak.assign(1000, 1e-5f);
  const float at_limit = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
  for (size_t i = 0; i < 180; ++i) {
    map->block_energy[i] = energy(-20.0);
    map->peak[i] = at_limit;
  }
  for (size_t i = 220; i < 500; ++i) {
    map->block_energy[i] = energy(-14.2);
    map->peak[i] = static_cast<float>(std::pow(10.0, -0.9 / 20.0));
  }
  return map;
}

struct ListTest : ViewTest {
  ListTest() : ViewTest(Shown) {
    app.recordings.set({"/m/a.wav"});
    app.selected.set(0);
    app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = four_parts(); });
    app.focused_part.set(0);
    app.scans.update([](auto& m) {
      m.insert_or_assign("/m/a.wav", state::ScanState{state::ScanState::Ready{the_scan()}});
    });
  }
  // The class of each row, in order.
  std::vector<std::string> row_classes() {
    static const std::regex row("<div class=\"(track(?: [^\"]*)?)\">");
    const std::string page = html();
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
};

// One row; `title` is the title cell, `loud` both loudness cells, `badge` the badge's class and
// text, `drop` the toggle's title and text.
std::string row(std::string_view cls, int num, std::string_view t, std::string_view len,
                std::string_view title, std::string_view loud, std::string_view badge,
                std::string_view drop) {
  return fmt::format(
      "<div class=\"{}\"><span class=\"num\">{}</span><span class=\"t\">{}</span>"
      "<span class=\"len\">{}</span>{}{}<span class=\"{}</span>"
      "<button class=\"drop-toggle\" title=\"{}</button></div>",
      cls, num, t, len, title, loud, badge, drop);
}

std::string title_cell(std::string_view cls, std::string_view text) {
  return fmt::format(
      "<div class=\"title-cell\"><span class=\"{}\">{}</span>"
      "<button class=\"rename\" title=\"Rename (T)\">\u270E</button></div>",
      cls, text);
}

const std::string kWaiting = "<span class=\"lufs dim\">\u2026</span><span class=\"peak\"></span>";
const std::string kSilent = "<span class=\"lufs dim\">silent</span><span class=\"peak\"></span>";
const std::string kLeaveOut = "Leave out of the export (X)\">\u2715";
const std::string kInclude = "Include in the export (X)\">\u21BA";

TEST(TrackListTest, RowsShowTheKeptAudioTitlesLoudnessBadgesAndToggles) {
  struct Case {
    const char* what;
    bool map;
    std::string loud0, loud1;
  };
  const Case cases[] = {
      {"no loudness yet", false, kWaiting, kWaiting},
      {"measured", true,
       "<span class=\"lufs\" title=\"Integrated loudness\">-20.0</span>"
       "<span class=\"peak\" title=\"True peak (dBTP)\">-1.0</span>",
       "<span class=\"lufs\" title=\"Integrated loudness\">-14.2</span>"
       "<span class=\"peak hot\" title=\"True peak (dBTP)\">-0.9</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListTest v;
    if (c.map) v.app.loudness.update([](auto& m) { m["/m/a.wav"] = loudness(); });
    const std::string silent_or_waiting = c.map ? kSilent : kWaiting;
    EXPECT_EQ(
        v.html(),
        "<div class=\"tracks\">" +
            row("track current", 1, "00:00.000", "0:18", title_cell("title empty", "Track 1"),
                c.loud0, "badge\">start", kLeaveOut) +
            row("track", 2, "00:22.000", "0:28", title_cell("title", "  Intro  "), c.loud1,
                "badge ok\">confirmed", kLeaveOut) +
            row("track dropped-row", 3, "00:50.000", "0:30", title_cell("title empty", "untitled"),
                silent_or_waiting, "badge todo\">suggested", kInclude) +
            row("track dropped-row", 4, "01:40.000", "0:00", title_cell("title empty", "untitled"),
                silent_or_waiting, "badge ok\">confirmed", kLeaveOut) +
            "</div>");
  }
}

TEST(TrackListTest, TheCurrentRowFollowsTheFocusedPart) {
  struct Case {
    size_t focus;
    std::vector<std::string> classes;
  };
  const Case cases[] = {
      {1, {"track", "track current", "track dropped-row", "track dropped-row"}},
      {2, {"track", "track", "track current dropped-row", "track dropped-row"}},
      {3, {"track", "track", "track dropped-row", "track current dropped-row"}},
  };
  ListTest v;
  for (const Case& c : cases) {
    v.app.focused_part.set(c.focus);
    EXPECT_EQ(v.row_classes(), c.classes) << c.focus;
  }
}

TEST(TrackListTest, NothingWithoutACurrentRecordingOrItsEntry) {
  ListTest v;
  v.app.cutlist.update([](core::Cutlist& l) { l.recordings.clear(); });
  EXPECT_EQ(v.html(), "<!---->");
  v.app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = {}; });
  EXPECT_THAT(v.html(), ::testing::StartsWith("<div class=\"tracks\"><div class=\"track current\">"
                                              "<span class=\"num\">1</span>"));
  v.app.selected.set(std::nullopt);
  EXPECT_EQ(v.html(), "<!---->");
}

TEST(TrackListTest, TheCurrentRowIsScrolledIntoViewWhenTheFocusChanges) {
  ListTest v;
  const std::string script =
      "requestAnimationFrame(() => document.querySelector('.track.current')?.scrollIntoView("
      "{block: 'nearest'}))";
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(script));
  v.app.focused_part.set(std::nullopt);
  v.app.position.set(1000);  // still part 0
  EXPECT_THAT(v.ops(), ::testing::Not(::testing::HasSubstr("scrollIntoView")));
  v.app.position.set(30'000);  // part 1
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(script));
}

TEST(TrackListTest, ARowClickPlaysItsPartButItsButtonsDoNot) {
  ListTest v;
  v.app.focused_part.set(std::nullopt);
  v.app.selected_split.set(std::nullopt);
  v.html();
  // Row 2 (part 1): its number plays it, which selects split 0.
  const auto rows = v.dom.find_class("num");
  ASSERT_EQ(rows.size(), 4u);
  v.bridge.fire(v.dom, rows[1], "click", ui::MouseEvent{});
  v.dom.flush();
  EXPECT_EQ(v.app.selected_split.peek(), std::optional<size_t>(0));
  EXPECT_EQ(v.app.position.peek(), 22'000u);  // the kept audio's start

  v.app.selected_split.set(std::nullopt);
  const auto toggles = v.dom.find_class("drop-toggle");
  const ui::EventPath toggled = v.bridge.fire(v.dom, toggles[1], "click", ui::MouseEvent{});
  v.dom.flush();
  EXPECT_TRUE(toggled.stopped);
  EXPECT_TRUE(v.app.cutlist.peek().recordings.at("a.wav").splits[0].track.drop);
  EXPECT_EQ(v.app.selected_split.peek(), std::nullopt);

  const auto renames = v.dom.find_class("rename");
  const ui::EventPath renamed = v.bridge.fire(v.dom, renames[2], "click", ui::MouseEvent{});
  v.dom.flush();
  EXPECT_TRUE(renamed.stopped);
  EXPECT_EQ(v.app.editing_title.peek(), std::optional<size_t>(2));
  EXPECT_EQ(v.app.selected_split.peek(), std::nullopt);
}

// A list of `parts` parts of 50 frames each: 1 to 2000 parts fill the 100 s.
core::RecordingEdit parts_of(size_t parts) {
  core::RecordingEdit e;
  for (size_t i = 1; i < parts; ++i) e.splits.push_back(split(i * 50, SplitState::Suggested));
  return e;
}

// The list in order, runs of rows by their numbers and spacers by their heights: "1-28 [27216px]".
std::string shape(const std::string& page) {
  static const std::regex item(
      R"(<span class="num">(\d+)</span>|<div class="track-spacer" style="height: (\d+)px">)");
  std::vector<std::string> parts;
  size_t run_from = 0, run_to = 0;
  const auto end_run = [&] {
    if (run_from == 0) return;
    parts.push_back(run_from == run_to ? fmt::format("{}", run_from)
                                       : fmt::format("{}-{}", run_from, run_to));
    run_from = 0;
  };
  for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched) {
      const size_t n = std::stoul((*it)[1]);
      if (run_from != 0 && n == run_to + 1) {
        run_to = n;
        continue;
      }
      end_run();
      run_from = run_to = n;
    } else {
      end_run();
      parts.push_back(fmt::format("[{}px]", (*it)[2].str()));
    }
  }
  end_run();
  return fmt::format("{}", fmt::join(parts, " "));
}

TEST(TrackListTest, ListsUpToThreeHundredRowsRenderEveryRow) {
  struct Case {
    size_t parts;
    std::string container, shape;
  };
  const Case cases[] = {
      {300, R"(<div class="tracks">)", "1-300"},
      {301, R"(<div class="tracks windowed">)", "1-28 [7644px]"},
  };
  for (const Case& c : cases) {
    ListTest v;
    v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["a.wav"] = parts_of(c.parts); });
    const std::string page = v.html();
    EXPECT_TRUE(page.starts_with(c.container)) << c.parts;
    EXPECT_EQ(shape(page), c.shape) << c.parts;
  }
}

// A long list renders the rows in view and twenty more on either side (28 px each, in a list 180
// px high until the page reports its height), spacers for the rest, and the current row and the
// row whose title is being typed wherever they are; the page's scroll moves the rows along.
TEST(TrackListTest, ALongListRendersTheRowsInViewBetweenSpacersAndScrollsToTheCurrentRow) {
  const std::string scroll_script = "scrollIntoView({block: 'nearest'})";
  ListTest v;
  v.app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = parts_of(1000); });
  EXPECT_EQ(shape(v.html()), "1-28 [27216px]");
  EXPECT_EQ(v.dom.find_class("track").size(), 28u);

  // Part 700 becomes current: its row is rendered where it lies, and the page is asked to
  // scroll it into view.
  v.ops();
  v.app.focused_part.set(700);
  EXPECT_EQ(shape(v.html()), "1-28 [18816px] 701 [8372px]");
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(scroll_script));
  EXPECT_EQ(v.dom.find_class("current").size(), 1u);

  // The page scrolled it into view, at the bottom edge of a list that shows 178 px.
  v.fire("tracks", "scroll", ui::ScrollEvent{701 * 28 - 178, 178});
  EXPECT_EQ(shape(v.html()), "[18872px] 675-722 [7784px]");

  // The title input of a row scrolled far away stays.
  v.app.editing_title.set(9);
  v.fire("tracks", "scroll", ui::ScrollEvent{500 * 28, 178});
  EXPECT_EQ(shape(v.html()), "[252px] 10 [13160px] 481-528 [4816px] 701 [8372px]");
  EXPECT_EQ(v.dom.find_class("title-input").size(), 1u);

  // Scrolled to the end, the last rows and no spacer after them.
  v.app.editing_title.set(std::nullopt);
  v.fire("tracks", "scroll", ui::ScrollEvent{1000 * 28 - 178, 178});
  EXPECT_EQ(shape(v.html()), "[19600px] 701 [7616px] 974-1000");
}

TEST(TitleEditorTest, TheEditorTakesTheTitleCellWithItsPlaceholder) {
  struct Case {
    size_t row;
    std::string input;
  };
  const Case cases[] = {
      {0, "<input class=\"title-input\" placeholder=\"Track 1 (Tab to accept)\" value=\"\">"},
      {1,
       "<input class=\"title-input\" placeholder=\"Intro (Tab to accept)\" value=\"  Intro  \">"},
      {2, "<input class=\"title-input\" placeholder=\"Title\" value=\"\">"},
  };
  for (const Case& c : cases) {
    ListTest v;
    v.app.editing_title.set(c.row);
    const std::string page = v.html();
    EXPECT_THAT(page, ::testing::HasSubstr(c.input)) << c.row;
    EXPECT_EQ(v.dom.find_class("rename").size(), 3u) << c.row;
    EXPECT_EQ(v.dom.find_class("title-cell").size(), 3u) << c.row;
  }
}

TEST(TitleEditorTest, KeysCommitWalkOrCancel) {
  struct Case {
    const char* what;
    size_t row;
    std::optional<std::string> typed;
    std::string key;
    bool shift;
    std::string stored;  // the row's title afterwards
    std::optional<size_t> next;
    bool prevented;
  };
  const Case cases[] = {
      {"Enter stores and walks on", 0, "  Opening ", "Enter", false, "Opening", 1, false},
      {"Enter on blank clears", 1, "   ", "Enter", false, "", 2, false},
      {"Tab on blank takes the label", 0, "  ", "Tab", false, "Track 1", 1, true},
      {"Tab keeps typed text", 1, "Song", "Tab", false, "Song", 2, true},
      {"Shift+Tab walks back", 1, "Song", "Tab", true, "Song", 0, true},
      {"Shift+Tab on the first closes", 0, "First", "Tab", true, "First", std::nullopt, true},
      {"Enter on the last closes", 3, "Last", "Enter", false, "Last", std::nullopt, false},
      {"Tab on the last closes", 3, std::nullopt, "Tab", false, "", std::nullopt, true},
      {"Escape keeps the title", 1, "Other", "Escape", false, "  Intro  ", std::nullopt, false},
      {"a letter only types", 1, std::nullopt, "a", false, "  Intro  ", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListTest v;
    v.app.editing_title.set(c.row);
    v.html();
    if (c.typed) v.fire("title-input", "input", ui::FormEvent{*c.typed});
    const ui::EventPath path = v.fire(
        "title-input", "keydown", ui::KeyEvent{c.key, "", {c.shift ? ui::Modifiers::shift : 0u}});
    EXPECT_TRUE(path.stopped);
    EXPECT_EQ(path.prevent_default, c.prevented);
    const core::RecordingEdit& e = v.app.cutlist.peek().recordings.at("a.wav");
    EXPECT_EQ(c.row == 0 ? e.head.title : e.splits[c.row - 1].track.title, c.stored);
    EXPECT_EQ(v.app.editing_title.peek(), c.next);
  }
}

TEST(TitleEditorTest, ABlurCommitsOnceAndNotAfterEscape) {
  ListTest v;
  v.app.editing_title.set(2);
  v.html();
  v.fire("title-input", "input", ui::FormEvent{"Typed"});
  v.fire("title-input", "blur", ui::FocusEvent{});
  EXPECT_EQ(v.app.cutlist.peek().recordings.at("a.wav").splits[1].track.title, "Typed");
  EXPECT_EQ(v.app.editing_title.peek(), std::nullopt);

  v.app.editing_title.set(0);
  v.html();
  v.fire("title-input", "input", ui::FormEvent{"Discarded"});
  v.fire("title-input", "keydown", ui::KeyEvent{"Escape", "Escape", {}});
  EXPECT_EQ(v.app.editing_title.peek(), std::nullopt);
  // The editor is gone; the same cells' handlers would store nothing more either way.
  EXPECT_EQ(v.first("title-input"), 0u);
  EXPECT_EQ(v.app.cutlist.peek().recordings.at("a.wav").head.title, "");
}

TEST(TitleEditorTest, LaterPropsChangeThePlaceholderButNotTheTypedText) {
  ListTest v;
  v.app.editing_title.set(0);
  v.html();
  v.fire("title-input", "input", ui::FormEvent{"Half"});
  // The stored title changes under the open editor (its label with it).
  v.app.cutlist.update(
      [](core::Cutlist& l) { l.recordings["a.wav"].head.title = "Stored elsewhere"; });
  EXPECT_THAT(v.html(), ::testing::HasSubstr("<input class=\"title-input\" placeholder=\"Stored "
                                             "elsewhere (Tab to accept)\" value=\"Half\">"));
  // Tab on a blank input takes the suggestion the editor opened with.
  v.fire("title-input", "input", ui::FormEvent{""});
  v.fire("title-input", "keydown", ui::KeyEvent{"Tab", "Tab", {}});
  EXPECT_EQ(v.app.cutlist.peek().recordings.at("a.wav").head.title, "Track 1");
}

}  // namespace
}  // namespace korvanta::views
