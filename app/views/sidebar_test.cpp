/*
 * Checks the sidebar from outside: a test renders it in a ViewTest, writes the App's state cells
 * or fires events, then compares the page, the window title or the page operations. `html()` gives
 * the page with the writes so far applied, and `ops()` gives the operations since they were last
 * taken, so a test of one write's effect first calls `ops()` to drop the earlier ones. Small
 * helpers build the expected markup character for character and cut the matching part out of the
 * page. Analyses are keyed by full path, but cut list edits and export entries by file name.
 */
#include "app/views/sidebar.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/state/change_log.hpp"
#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using core::Split;
using core::Status;
using exporting::ExportStatus;
using state::ScanState;
using testing::ready_scan;
using testing::ViewTest;

// The confirmed splits come first and the suggested ones after them, at rising positions 1000
// apart. `edit(Status::Done, 2, 1)` gives confirmed splits at 1000 and 2000 and a suggested one at
// 3000. Without counts the edit has a status and no splits.
core::RecordingEdit edit(Status status, int confirmed = 0, int suggested = 0) {
  core::RecordingEdit e;
  e.status = status;
  uint64_t at = 1000;
  for (int i = 0; i < confirmed + suggested; ++i, at += 1000) {
    Split& s = e.splits.emplace_back();
    s.at = at;
    s.state = i < confirmed ? core::SplitState::Confirmed : core::SplitState::Suggested;
  }
  return e;
}

// One queue row as the page holds it; `label` is the state label's attributes and text.
std::string row(std::string_view dot, std::string_view dot_title, std::string_view name,
                std::string_view label, bool selected = false) {
  // `label` lands right after an opened class attribute, so it must bring the closing quote and
  // the tag's end itself, as in `item-meta busy">50%`; a title attribute fits between the two.
  // Nothing is escaped here, so callers pass names and titles as they read in HTML.
  return fmt::format(
      "<div class=\"{}\"><span class=\"{}\" title=\"{}\"></span>"
      "<span class=\"item-name\" title=\"{}\">{}</span>"
      "<button class=\"item-trash\" title=\"Move to the Trash…\">\U0001F5D1</button>"
      "<span class=\"{}</span></div>",
      selected ? "item selected" : "item", dot, dot_title, name, name, label);
}

// The rows of a queue that is not empty (so the hint's place is a placeholder).
std::string queue_of(const std::string& html) {
  const std::string open = "<div class=\"queue\">";
  const size_t from = html.find(open);
  // The end marker includes the placeholder that stands where the hint would be. With the hint
  // shown it is not found, and the result is a text that equals no expected row, so the comparison
  // fails with a readable message.
  const size_t to = html.find("</div><!----><div class=\"sidebar-foot\">");
  // Without these checks the subtraction below could wrap around, as `size_t` has no negative
  // values.
  if (from == std::string::npos || to == std::string::npos || to < from) return "<no rows>";
  return html.substr(from + open.size(), to - from - open.size());
}

// The footer's part of the page.
std::string footer_of(const std::string& html) {
  const std::string open = "<div class=\"sidebar-foot\">";
  const size_t from = html.find(open);
  if (from == std::string::npos || !html.ends_with("</div></aside>")) return "<no footer>";
  // The 14 is the length of `</div></aside>`, six characters and eight, which the check above has
  // found at the very end.
  return html.substr(from + open.size(), html.size() - from - open.size() - 14);
}

// With nothing done the button stays in the footer but is disabled. The attribute comes before the
// title because the comparison is exact, so the order of attributes counts.
std::string export_button(size_t done) {
  return fmt::format(
      "<button class=\"primary\"{} title=\"Export every file marked done (⌘Enter marks one)\">"
      "Export {} done file(s)<kbd>⇧⌘E</kbd></button>",
      done == 0 ? " disabled=\"\"" : "", done);
}

std::string running_line(size_t running) {
  return fmt::format("<span class=\"dim\">Exporting {} file(s)…</span><button>Cancel</button>",
                     running);
}

TEST(SidebarTest, EachRowShowsItsStatusDotAndItsStateLabel) {
  // An `edit` or `scan` left out means that no entry is written at all, which is different from an
  // entry with default values: the row must cope with a recording that neither map knows.
  struct Case {
    const char* name;
    std::optional<core::RecordingEdit> edit;
    std::optional<ScanState> scan;
    const char* dot;
    const char* dot_title;
    std::string label;  // class, then title and text
  };
  // Percentages are cut off, not rounded, so 0.999 shows 99%, and NaN shows 0%. With splits, a
  // label counts what is left to review, or else the tracks, one more than the splits: 2 confirmed
  // and 1 suggested make 4 tracks. Without splits it shows the length: 3,725,000 samples at 1000
  // per second are 3725 seconds, 1:02:05, and the hour is dropped when it is zero, as in 1:05.
  const Case cases[] = {
      {"waiting.wav", std::nullopt, std::nullopt, "dot", "to do", "item-meta\">…"},
      {"todo.wav", edit(Status::Todo), ScanState{ScanState::Loading{0.999f}}, "dot", "to do",
       "item-meta busy\">99%"},
      {"nan.wav", edit(Status::InProgress), ScanState{ScanState::Loading{std::nanf("")}},
       "dot active", "in progress", "item-meta busy\">0%"},
      {"failed.wav", edit(Status::Flagged), ScanState{ScanState::Failed{"bad \"header\""}},
       "dot flagged", "flagged", "item-meta bad\" title=\"bad &quot;header&quot;\">error"},
      {"review.wav", edit(Status::Done, 2, 1), ready_scan(44100, 44100 * 600), "dot done", "done",
       "item-meta todo\" title=\"4 tracks: 2 splits confirmed, 1 to review\">1 to review"},
      {"reviewed.wav", edit(Status::Exported, 3, 0), ready_scan(44100, 44100 * 600), "dot done",
       "done", "item-meta ok\" title=\"4 tracks: 3 splits confirmed, 0 to review\">4 tracks ✓"},
      {"hour.wav", edit(Status::InProgress), ready_scan(1000, 3'725'000), "dot active",
       "in progress", "item-meta\">1:02:05"},
      {"minute.wav", std::nullopt, ready_scan(48000, 48000 * 65), "dot", "to do",
       "item-meta\">1:05"},
  };
  ViewTest v(Sidebar);
  std::vector<fs::path> paths;
  std::string want;
  v.app.folder.set("/m");
  for (const Case& c : cases) {
    const fs::path path = fs::path("/m") / c.name;
    paths.push_back(path);
    // The edit goes in under the bare file name, while the analysis below goes in under the full
    // path. Swapping the keys would leave the row with its defaults, "to do" and "…".
    if (c.edit) v.app.cutlist.update([&](core::Cutlist& l) { l.recordings[c.name] = *c.edit; });
    if (c.scan) v.app.scans.update([&](auto& m) { m.insert_or_assign(path, *c.scan); });
    want += row(c.dot, c.dot_title, c.name, c.label);
  }
  v.app.recordings.set(paths);
  // The expected rows are joined in list order with nothing between them, so this also checks the
  // order and that no extra row appears.
  EXPECT_EQ(queue_of(v.html()), want);
}

TEST(SidebarTest, MarkupAndInvalidUtf8InANameShowAsText) {
  ViewTest v(Sidebar);
  // The name already contains the text `&amp;`, so its ampersand must be escaped again to
  // `&amp;amp;` for the page to show it as written. The byte 0xFF cannot occur in UTF-8 and
  // becomes U+FFFD.
  v.app.recordings.set({"/m/<b>&amp;\xff.mp3"});
  v.app.selected.set(0);
  EXPECT_EQ(queue_of(v.html()),
            row("dot", "to do", "&lt;b&gt;&amp;amp;\uFFFD.mp3", "item-meta\">…", true));
  // The window title is not HTML, so the markup characters stay as they are; only the invalid byte
  // is replaced.
  EXPECT_EQ(v.bridge.title(), "<b>&amp;\uFFFD.mp3 — Korvanta");
}

TEST(SidebarTest, TheFolderLineAndTheHint) {
  const std::string hint =
      "<div class=\"hint\">Open a folder containing MP3 or WAV recordings, or MP4/MOV videos "
      "(\u2318O), or a YouTube link (\u2318U).</div>";
  struct Case {
    std::optional<fs::path> folder;
    std::vector<fs::path> recordings;
    std::string folder_line;  // empty: none
    bool hint;
  };
  // The root folder "/" has no last component, so it gets no folder line, just like no folder at
  // all. A trailing slash does not hide the name: "/music/live/" shows "live". The hint depends on
  // the list alone and stays while an open folder has no recordings.
  const Case cases[] = {
      {std::nullopt, {}, "", true},
      {"/", {}, "", true},
      {"/music/live/", {}, "<div class=\"folder\" title=\"live\">live</div>", true},
      {"/music/<set>",
       {"/music/<set>/a.wav"},
       "<div class=\"folder\" title=\"&lt;set&gt;\">&lt;set&gt;</div>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder->native() : "no folder");
    ViewTest v(Sidebar);
    v.app.folder.set(c.folder);
    v.app.recordings.set(c.recordings);
    const std::string html = v.html();
    const std::string head =
        "<aside class=\"sidebar\">"
        "<div class=\"sidebar-edge\" title=\"Drag to resize · double-click to fit the longest "
        "name\"></div>"
        "<div class=\"sidebar-head\"><span class=\"brand\">Korvanta</span>"
        "<div class=\"head-actions\"><button title=\"Open a folder of recordings (\u2318O)\">"
        "Open folder\u2026</button><button title=\"Download a YouTube video's audio and open it "
        "(\u2318U)\">URL\u2026</button></div></div><!----><!---->";
    EXPECT_EQ(html.substr(0, head.size()), head);
    // The `min` keeps `substr` from throwing when the page is shorter than the expected head, so
    // that the checks below still run and report.
    const std::string rest = html.substr(std::min(head.size(), html.size()));
    // An absent folder line leaves a placeholder comment in its place, so exactly one of the two
    // must follow the head.
    EXPECT_EQ(rest.starts_with("<!---->"), c.folder_line.empty()) << rest;
    if (!c.folder_line.empty()) {
      EXPECT_TRUE(rest.starts_with(c.folder_line)) << rest;
    }
    EXPECT_TRUE(html.ends_with((c.hint ? hint : "<!---->") + "<div class=\"sidebar-foot\">" +
                               export_button(0) + "</div></aside>"))
        << html;
  }
}

TEST(SidebarTest, TheTitleAndTheScrollFollowEveryWriteOfTheSelection) {
  // The scroll runs in the page in the next animation frame. The `?.` makes it do nothing when no
  // row is selected, which is why the same script may also be sent for an index past the end of
  // the list.
  const std::string scroll =
      "[\"eval\",0,\"requestAnimationFrame(() => "
      "document.querySelector('.item.selected')?.scrollIntoView({block: 'nearest'}))\"]";
  ViewTest v(Sidebar);
  EXPECT_EQ(v.bridge.title(), "Korvanta");
  v.ops();
  v.app.recordings.set({"/m/a.wav", "/m/concert.mp3"});
  v.app.selected.set(1);
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(scroll));
  EXPECT_EQ(v.bridge.title(), "concert.mp3 — Korvanta");
  v.app.selected.set(2);  // past the end
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(scroll));
  EXPECT_EQ(v.bridge.title(), "Korvanta");
  v.app.selected.set(std::nullopt);
  v.ops();
  EXPECT_EQ(v.bridge.title(), "Korvanta");

  // A rename replaces the list and writes the same index again: the title follows.
  v.app.selected.set(1);
  v.ops();
  // Replacing the list sends no scroll and leaves the old title, even though index 1 now names
  // another file. Code that renames a recording therefore has to write the selection as well.
  v.app.recordings.set({"/m/a.wav", "/m/encore.mp3"});
  EXPECT_THAT(v.ops(), ::testing::Not(::testing::HasSubstr("eval")));
  EXPECT_EQ(v.bridge.title(), "concert.mp3 — Korvanta");  // the list alone does not
  // The index is the same as before, yet the write must still take effect. If the cell skipped
  // writes of an equal value, the title would stay "concert.mp3" after the rename.
  v.app.selected.set(1);
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(scroll));
  EXPECT_EQ(v.bridge.title(), "encore.mp3 — Korvanta");
}

TEST(SidebarTest, TheEdgeTheRowsAndTheTrashButton) {
  ViewTest v(Sidebar);
  v.app.recordings.set({"/m/a.wav", "/m/a much longer name.wav"});
  v.app.selected.set(0);
  // Renders the rows first, so that the elements looked up and clicked below exist.
  v.html();

  const ui::EventPath press = v.fire("sidebar-edge", "mousedown");
  EXPECT_TRUE(press.prevent_default);
  EXPECT_TRUE(v.app.sidebar_drag.peek());
  // The double-click ends the drag that the press began; otherwise the edge would go on following
  // the mouse after the width was fitted.
  v.fire("sidebar-edge", "dblclick");
  EXPECT_FALSE(v.app.sidebar_drag.peek());
  // The width follows the longest name: "a much longer name.wav" has 22 characters, at 7.2 each
  // plus a fixed 150, which makes 308.4.
  EXPECT_DOUBLE_EQ(v.app.sidebar_width.peek(), 7.2 * 22 + 150);

  // The trash button stops there: the row is not selected, the recording awaits confirmation.
  const auto trash = v.dom.find_class("item-trash");
  ASSERT_EQ(trash.size(), 2u);
  // The button belongs to the second row while the first is selected. Had the click gone on to its
  // row, the selection would have become 1, so the check for 0 below shows that it stopped.
  EXPECT_TRUE(v.bridge.fire(v.dom, trash[1], "click", ui::MouseEvent{}).stopped);
  v.dom.flush();
  EXPECT_EQ(v.app.confirm_delete.peek(), fs::path("/m/a much longer name.wav"));
  EXPECT_EQ(v.app.selected.peek(), 0u);

  const auto names = v.dom.find_class("item-name");
  ASSERT_EQ(names.size(), 2u);
  // The click lands on the name inside the row and reaches the row's own handler, as nothing stops
  // it on the way.
  EXPECT_FALSE(v.bridge.fire(v.dom, names[1], "click", ui::MouseEvent{}).prevent_default);
  v.dom.flush();
  EXPECT_EQ(v.app.selected.peek(), 1u);
  EXPECT_EQ(v.dom.find_class("selected").size(), 1u);
  EXPECT_EQ(v.dom.find_class("selected")[0], v.dom.find_class("item")[1]);
}

// Rows are keyed by the full path: a re-sort moves their nodes, and a progress step changes the
// text of one label and nothing else.
TEST(SidebarTest, ARowKeepsItsNodesAcrossAReSortAndAProgressStepTouchesOnlyItsLabel) {
  ViewTest v(Sidebar);
  v.app.recordings.set({"/m/a.wav", "/m/b.wav", "/m/c.wav"});
  v.app.scans.set({{"/m/b.wav", ScanState{ScanState::Loading{0.25f}}}});
  v.html();
  const auto before = v.dom.find_class("item");
  v.ops();
  v.app.recordings.set({"/m/c.wav", "/m/b.wav", "/m/a.wav"});
  const std::string moved = v.ops();
  const auto after = v.dom.find_class("item");
  ASSERT_EQ(after.size(), 3u);
  // Comparing element ids shows that the same three nodes now stand in reverse order; rows that
  // were rebuilt with the right text would have new ids.
  EXPECT_EQ(after, (std::vector<uint64_t>{before[2], before[1], before[0]}));
  EXPECT_THAT(moved, ::testing::Not(::testing::HasSubstr("create")));

  v.app.scans.update([](auto& m) { m.at("/m/b.wav") = ScanState{ScanState::Loading{0.5f}}; });
  // `MatchesRegex` must match the whole text, so this allows one operation and no other.
  EXPECT_THAT(v.ops(), ::testing::MatchesRegex(R"(\[\["set_text",[0-9]+,"50%"\]\])"));
  // The same as the tick writes it, its key noted.
  state::write_entry(v.app.scans, *v.app.scans_log, "/m/b.wav",
                     [](auto& m) { m.at("/m/b.wav") = ScanState{ScanState::Loading{0.75f}}; });
  EXPECT_THAT(v.ops(), ::testing::MatchesRegex(R"(\[\["set_text",[0-9]+,"75%"\]\])"));
}

// Each write of the analyses reaches exactly the rows whose entries it added, changed, removed or
// moved, one write after the other (a row not listed and an unchanged entry leave the rows alone),
// whether the writes name their keys in the cell's log or not.
TEST(SidebarTest, TheRowsFollowEveryKindOfWriteOfTheAnalyses) {
  using Scans = std::map<fs::path, ScanState>;
  const auto loading = [](float f) { return ScanState{ScanState::Loading{f}}; };
  // A step either changes the map in one go through `write`, or leaves that null and lists
  // `entries`, which are written one by one. Either way the page is read once afterwards, so
  // several entry writes have to be handled together.
  struct Step {
    const char* what;
    std::function<void(Scans&)> write;
    std::vector<std::string> labels;  // of a.wav, b.wav, c.wav
    // Else writes of one entry each before the flush (none: removed), noted in the cell's log as
    // the tick notes its writes, or not.
    struct Entry {
      fs::path key;
      std::optional<ScanState> value;
      bool noted = true;
    };
    std::vector<Entry> entries = {};
  };
  const std::string waiting = "item-meta\">…";
  const auto busy = [](int percent) { return fmt::format("item-meta busy\">{}%", percent); };
  // The last step puts the map back to exactly what it was after the last unnoted write: 15%, 85%
  // and 30%. The noted steps in between showed "…", 90% and 35%. A view that compared the map with
  // a copy kept from that earlier write would find no difference and leave those labels standing,
  // so noted writes must update the copy too.
  const Step steps[] = {
      {"one entry changes",
       [&](Scans& m) { m.at("/m/b.wav") = loading(0.5f); },
       {waiting, busy(50), waiting}},
      {"entries before and after it are added",
       [&](Scans& m) {
         m.emplace("/m/a.wav", loading(0.1f));
         m.emplace("/m/c.wav", loading(0.2f));
       },
       {busy(10), busy(50), busy(20)}},
      {"an entry of a recording not listed",
       [&](Scans& m) { m.emplace("/n/x.wav", loading(1)); },
       {busy(10), busy(50), busy(20)}},
      {"the first is removed and the last changes",
       [&](Scans& m) {
         m.erase("/m/a.wav");
         m.at("/m/c.wav") = ScanState{ScanState::Failed{"bad"}};
       },
       {waiting, busy(50), "item-meta bad\" title=\"bad\">error"}},
      {"an entry moves to another path (a rename)",
       [&](Scans& m) {
         // Adding a.wav with `emplace` works only because the step before removed it; `emplace`
         // leaves an existing entry unchanged.
         m.erase("/m/b.wav");
         m.emplace("/m/a.wav", loading(0.5f));
       },
       {busy(50), waiting, "item-meta bad\" title=\"bad\">error"}},
      {"the map is replaced",
       [&](Scans& m) {
         m = {{"/m/b.wav", loading(0.75f)}};
       },
       {waiting, busy(75), waiting}},
      {"nothing changes", [](Scans&) {}, {waiting, busy(75), waiting}},
      {"one noted entry changes",
       nullptr,
       {waiting, busy(80), waiting},
       {{"/m/b.wav", loading(0.8f)}}},
      {"noted entries are added before and after it, and one not listed",
       nullptr,
       {busy(10), busy(80), busy(20)},
       {{"/m/c.wav", loading(0.2f)}, {"/n/x.wav", loading(0.3f)}, {"/m/a.wav", loading(0.1f)}}},
      {"an unnoted write between noted ones",
       nullptr,
       {busy(15), busy(85), busy(30)},
       {{"/m/a.wav", loading(0.15f)},
        {"/m/b.wav", loading(0.85f), false},
        {"/m/c.wav", loading(0.3f)}}},
      {"a noted entry is removed, another written twice",
       nullptr,
       {waiting, busy(85), busy(35)},
       {{"/m/a.wav", std::nullopt}, {"/m/c.wav", loading(0.25f)}, {"/m/c.wav", loading(0.35f)}}},
      {"a noted entry changes again",
       nullptr,
       {waiting, busy(90), busy(35)},
       {{"/m/b.wav", loading(0.9f)}}},
      {"an unnoted write takes back what the noted ones changed since the last walk",
       [&](Scans& m) {
         m.emplace("/m/a.wav", loading(0.15f));
         m.at("/m/b.wav") = loading(0.85f);
         m.at("/m/c.wav") = loading(0.3f);
       },
       {busy(15), busy(85), busy(30)}},
  };
  ViewTest v(Sidebar);
  v.app.recordings.set({"/m/a.wav", "/m/b.wav", "/m/c.wav"});
  v.app.scans.set({{"/m/b.wav", loading(0.25f)}});
  v.html();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.write) v.app.scans.update(step.write);
    for (const Step::Entry& e : step.entries) {
      const auto write = [&](Scans& m) {
        if (e.value) {
          m.insert_or_assign(e.key, *e.value);
        } else {
          m.erase(e.key);
        }
      };
      if (e.noted) {
        // Naming the key in the log lets a reader go straight to that entry. The plain update in
        // the other branch names none, so the change has to be found from the map itself.
        state::write_entry(v.app.scans, *v.app.scans_log, e.key, write);
      } else {
        v.app.scans.update(write);
      }
    }
    EXPECT_EQ(queue_of(v.html()), row("dot", "to do", "a.wav", step.labels[0]) +
                                      row("dot", "to do", "b.wav", step.labels[1]) +
                                      row("dot", "to do", "c.wav", step.labels[2]));
  }
}

TEST(SidebarTest, TheFooterCountsRunningExportsEverywhereAndDoneRecordingsOfTheList) {
  using S = ExportStatus;
  struct Case {
    const char* what;
    std::vector<Status> listed;  // a.wav, b.wav, ... with these review statuses
    std::map<std::string, ExportStatus> exports;
    std::string footer;
  };
  const Case cases[] = {
      {"no recordings", {}, {}, export_button(0)},
      {"none done", {Status::Todo, Status::InProgress, Status::Flagged}, {}, export_button(0)},
      // Exported does not count; neither does a Done entry of a file that is not listed.
      {"done ones",
       {Status::Done, Status::Exported, Status::Done, Status::Todo},
       {{"a.wav", {S::Exported{"/m/a", 3}}}, {"b.wav", {S::Failed{"disk full"}}}},
       export_button(2)},
      {"one running", {Status::Done}, {{"a.wav", {S::Exporting{0, 5, 0}}}}, running_line(1)},
      {"several running, one of another folder",
       {Status::Done, Status::Todo, Status::Todo},
       {{"a.wav", {S::Queued{}}},
        {"b.wav", {S::Measuring{}}},
        {"c.wav", {S::Cancelled{}}},
        {"elsewhere.wav", {S::InstallingFfmpeg{0.5f}}},
        {"gone.wav", {S::Exported{"/n/gone", 1}}}},
       running_line(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(Sidebar);
    std::vector<fs::path> paths;
    // This callback also fills `paths`, so the list can be set only after it.
    v.app.cutlist.update([&](core::Cutlist& l) {
      for (size_t i = 0; i < c.listed.size(); ++i) {
        const std::string name = fmt::format("{}.wav", static_cast<char>('a' + i));
        paths.push_back(fs::path("/m") / name);
        l.recordings[name] = edit(c.listed[i]);
      }
      // Every case carries this unlisted Done entry, so even the one without recordings shows that
      // it is not counted.
      l.recordings["gone.wav"] = edit(Status::Done);
    });
    v.app.recordings.set(paths);
    v.app.exports.set(c.exports);
    EXPECT_EQ(footer_of(v.html()), c.footer);
  }
}

TEST(SidebarTest, AnExportEntryGivesTheRowItsLabelUntilItEndsOrIsCancelled) {
  using S = ExportStatus;
  struct Case {
    const char* what;
    std::optional<ExportStatus> status;
    std::string label;  // class, then title and text
  };
  // The analysis label of the row: two confirmed splits.
  const std::string analysis =
      "item-meta ok\" title=\"3 tracks: 2 splits confirmed, 0 to review\">3 tracks ✓";
  // Queued, running and failed exports hide the analysis label; an exported or cancelled one lets
  // it show again. The fractions given for installing and exporting do not appear in the text. The
  // dot stays "done" throughout, as it follows the review status and not the export.
  const Case cases[] = {
      {"no entry", std::nullopt, analysis},
      {"queued", ExportStatus{S::Queued{}}, "item-meta busy\">queued"},
      {"measuring", ExportStatus{S::Measuring{}}, "item-meta busy\">measuring…"},
      {"installing", ExportStatus{S::InstallingFfmpeg{0.42f}},
       "item-meta busy\">installing ffmpeg…"},
      // The index of the track being written, from 0, as the export thread reports it.
      {"first track", ExportStatus{S::Exporting{0, 5, 0.75f}}, "item-meta busy\">exporting 0/5"},
      {"last track", ExportStatus{S::Exporting{4, 5, 0}}, "item-meta busy\">exporting 4/5"},
      {"failed", ExportStatus{S::Failed{"writing \"a\": disk full"}},
       "item-meta bad\" title=\"writing &quot;a&quot;: disk full\">export failed"},
      {"exported", ExportStatus{S::Exported{"/m/live", 3}}, analysis},
      {"cancelled", ExportStatus{S::Cancelled{}}, analysis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(Sidebar);
    v.app.cutlist.update(
        [](core::Cutlist& l) { l.recordings["live.wav"] = edit(Status::Done, 2); });
    v.app.scans.set({{"/m/live.wav", ready_scan(1000, 60'000)}});
    v.app.recordings.set({"/m/live.wav"});
    if (c.status) v.app.exports.set({{"live.wav", *c.status}});
    EXPECT_EQ(queue_of(v.html()), row("dot done", "done", "live.wav", c.label));
  }
}

// Recordings whose names read the same as text share the export entry under that name, which is
// the export of one of them or of neither (the App cannot tell): no row of theirs shows it.
TEST(SidebarTest, RowsWhoseNamesReadTheSameShowNoExportStatus) {
  using S = ExportStatus;
  ViewTest v(Sidebar);
  v.app.recordings.set({"/m/x\xFE.wav", "/m/x\xFF.wav", "/m/y.wav"});
  v.app.exports.set({{"x\uFFFD.wav", {S::Queued{}}}, {"y.wav", {S::Exporting{0, 2, 0}}}});
  const std::string rows = queue_of(v.html());
  EXPECT_THAT(rows, ::testing::Not(::testing::HasSubstr(">queued</span>")));
  EXPECT_THAT(rows, ::testing::HasSubstr(">exporting 0/2</span>"));
}

// The sidebar beside a grid that takes the focus back, so that `App::refocus` shows as a focus
// operation.
ui::Node SidebarBesideAGrid() {
  const state::App& app = ui::use_context<state::App>();
  return ui::fragment(
      ui::el("div")
          .attr("class", "grid")
          .on(ui::events::mounted, [app](const ui::MountedEvent& e) { app.focus.set(e.element); }),
      ui::component(Sidebar));
}

TEST(SidebarTest, CancelEndsTheRunningExportsAndTheButtonExportsTheDoneOnes) {
  using S = ExportStatus;
  ViewTest v(SidebarBesideAGrid);
  v.app.recordings.set({"/m/a.wav", "/m/b.wav"});
  const std::string focus = fmt::format("[\"focus\",{}]", v.first("grid"));
  v.ops();
  v.app.exports.set({{"a.wav", {S::Exporting{1, 3, 0}}},
                     {"b.wav", {S::Exported{"/m/b", 2}}},
                     {"other.wav", {S::Queued{}}}});
  // The one button this makes is the footer's "Cancel".
  std::smatch made;
  // The operations need a named string, because `made` keeps iterators into it and reads them
  // again below.
  const std::string ops = v.ops();
  ASSERT_TRUE(std::regex_search(ops, made, std::regex(R"(\["create",(\d+),"button"\])")));
  const ui::EventPath cancel =
      v.bridge.fire(v.dom, std::stoull(made[1]), "click", ui::MouseEvent{});
  v.dom.flush();
  EXPECT_FALSE(cancel.prevent_default);
  EXPECT_FALSE(cancel.stopped);
  EXPECT_THAT(v.ops(), ::testing::HasSubstr(focus));
  EXPECT_EQ(v.exporter.worker.cancel->load(), 1u);
  // Cancelling reaches every export still going, including the queued one of a file not listed
  // here, but a finished one keeps its result.
  EXPECT_EQ(v.app.exports.peek(),
            (std::map<std::string, ExportStatus>{{"a.wav", {S::Cancelled{}}},
                                                 {"b.wav", {S::Exported{"/m/b", 2}}},
                                                 {"other.wav", {S::Cancelled{}}}}));
  const std::string html = v.html();
  EXPECT_EQ(footer_of(html), export_button(0));
  EXPECT_EQ(queue_of(html), row("dot", "to do", "a.wav", "item-meta\">…") +
                                row("dot", "to do", "b.wav", "item-meta\">…"));

  // Marked done and analysed, b.wav is queued by the footer's button.
  v.app.cutlist.update([](core::Cutlist& l) { l.recordings["b.wav"] = edit(Status::Done); });
  v.app.scans.set({{"/m/b.wav", ready_scan(1000, 60'000)}});
  // The earlier Exported entry of b.wav does not keep it out: its review status decides, so it can
  // be exported again.
  EXPECT_EQ(footer_of(v.html()), export_button(1));
  v.ops();
  const ui::EventPath click = v.fire("primary", "click", ui::MouseEvent{});
  EXPECT_FALSE(click.prevent_default);
  EXPECT_FALSE(click.stopped);
  EXPECT_THAT(v.bridge.take_ops(), ::testing::HasSubstr(focus));
  const auto job = v.exporter.jobs.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name, "b.wav");
  // The generation equals the value the single cancel above left in the worker's counter.
  EXPECT_EQ(job->generation, 1u);
  // The new export is the one running; the two cancelled entries from before are still in the map
  // but do not count.
  EXPECT_EQ(footer_of(v.html()), running_line(1));
  EXPECT_EQ(v.app.error.peek(), std::nullopt);
}

// A status event of one recording's export renders that row's label alone; the footer's count
// stays, so nothing else changes.
TEST(SidebarTest, AnExportStepTouchesOnlyItsRowsLabel) {
  using S = ExportStatus;
  ViewTest v(Sidebar);
  v.app.recordings.set({"/m/a.wav", "/m/b.wav", "/m/c.wav"});
  // Two exports are running before and after each step below, so the footer's count stays at 2 and
  // needs no operation.
  v.app.exports.set({{"b.wav", {S::Exporting{0, 200, 0}}}, {"c.wav", {S::Queued{}}}});
  v.ops();
  v.app.exports.update([](auto& m) { m.at("b.wav") = ExportStatus{S::Exporting{1, 200, 0}}; });
  EXPECT_THAT(v.ops(), ::testing::MatchesRegex(R"(\[\["set_text",[0-9]+,"exporting 1/200"\]\])"));
  state::write_entry(v.app.exports, *v.app.exports_log, "b.wav", [](auto& m) {
    m.at("b.wav") = ExportStatus{S::Exporting{2, 200, 0}};
  });
  EXPECT_THAT(v.ops(), ::testing::MatchesRegex(R"(\[\["set_text",[0-9]+,"exporting 2/200"\]\])"));
}

}  // namespace
}  // namespace korvanta::views
