#include "app/views/file_name.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/cleaning.hpp"
#include "app/views/testing.hpp"
#include "core/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using state::App;
using state::ScanState;
using testing::ready_scan;
using testing::ViewTest;
using Names = std::vector<std::string>;

// The focus anchor the inputs give the focus back to, then the header of the current recording,
// keyed by its file name as the editor pane keys it.
ui::Node Pane() {
  const App& app = ui::use_context<App>();
  app.recordings.get();
  app.selected.get();
  const auto path = app.current();
  return ui::fragment(
      ui::el("div")
          .attr("class", "anchor")
          .on(ui::events::mounted, [app](const ui::MountedEvent& e) { app.focus.set(e.element); }),
      path ? ui::component(FileName, FileNameProps{*path}).key(file_name_text(*path))
           : ui::nothing());
}

std::string header(const std::string& stem, const std::string& ext) {
  return fmt::format(
      "<div class=\"anchor\"></div><div class=\"file-name\"><h1 class=\"title\">{}<span "
      "class=\"dim\">{}</span></h1><button class=\"rename\" title=\"Rename the file and its "
      "export folder (R)\">\u270E</button><span class=\"spacer\"></span><button "
      "class=\"primary\" disabled=\"\" title=\"Nothing is cut in this recording\">\u2702 Apply "
      "cuts</button></div>",
      stem, ext);
}

std::string input(const std::string& stem, const std::string& ext) {
  return fmt::format(
      "<div class=\"anchor\"></div><div class=\"file-name\"><input class=\"title-input "
      "name-input\" value=\"{}\"><span class=\"dim\">{}</span><span class=\"dim hint\">Enter "
      "renames the file "
      "and its export folder \u00B7 Esc cancels</span></div>",
      stem, ext);
}

TEST(FileNameTest, TheHeadingAndTheInputShowTheStemAndTheExtension) {
  struct Case {
    fs::path path;
    std::string stem, ext;
  };
  const Case cases[] = {
      {"/m/live set.mp3", "live set", ".mp3"},
      {"/m/a <b>&amp;.wav", "a &lt;b&gt;&amp;amp;", ".wav"},
      {"/m/notes", "notes", ""},
      {"/m/.hidden", ".hidden", ""},
      {"/m/two.dots.flac", "two.dots", ".flac"},
      {"/", "", ""},  // no stem at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    ViewTest v(Pane);
    v.app.recordings.set({c.path});
    v.app.selected.set(0);
    EXPECT_EQ(v.html(), header(c.stem, c.ext));
    v.fire("rename", "click", ui::MouseEvent{});
    EXPECT_TRUE(v.app.renaming.peek());
    EXPECT_EQ(v.html(), input(c.stem, c.ext));
  }
}

TEST(FileNameTest, PropsCompareThePathsComponentByComponent) {
  EXPECT_EQ(FileNameProps{"/m//a.wav"}, FileNameProps{"/m/a.wav"});
  EXPECT_EQ(FileNameProps{"/m/a.wav/"}, FileNameProps{"/m/a.wav"});
  EXPECT_NE(FileNameProps{"/m/a.wav"}, FileNameProps{"/n/a.wav"});
  EXPECT_NE(FileNameProps{"./a.wav"}, FileNameProps{"a.wav"});
}

// A folder of two recordings opened in the App, "take.wav" current, below the focus anchor.
struct RenameTest : ViewTest {
  testing::TempDir root;
  fs::path music = root / "music";

  RenameTest() : ViewTest(Pane) {
    fs::create_directory(music);
    testing::write_file(music / "other.wav", "");
    testing::write_file(music / "take.wav", "");
    app.open(music);
    app.selected.set(1);
    html();
    anchor = first("anchor");
  }
  uint64_t anchor = 0;

  // Opens the input and types `text`; the id of the input.
  uint64_t type(const std::string& text) {
    app.renaming.set(true);
    html();
    const uint64_t id = first("name-input");
    bridge.fire(dom, id, "input", ui::FormEvent{text});
    dom.flush();
    return id;
  }
  ui::EventPath key(uint64_t id, const char* key) {
    return bridge.fire(dom, id, "keydown", ui::KeyEvent{key, "", {}});
  }
  // Whether the operations since the last take give the focus back to the anchor (the page
  // gets one focus request per batch, however often it was asked).
  bool refocused() {
    return bridge.take_ops().find(fmt::format("[\"focus\",{}]", anchor)) != std::string::npos;
  }
  Names tree() const {
    Names out;
    for (const auto& e : fs::directory_iterator(music))
      if (e.path().filename() != core::Cutlist::kFileName)
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Every way out of the input: what is renamed, renaming ending once and the focus going back.
TEST(FileNameTest, FinishingRenamesANonBlankNameAndAlwaysRefocuses) {
  struct Case {
    const char* what;
    std::string typed;
    const char* event;  // a key, or "blur"
    Names tree;
    std::optional<std::string> error;
  };
  const Names unchanged = {"other.wav", "take.wav"};
  const Case cases[] = {
      {"Enter", "live", "Enter", {"live.wav", "other.wav"}, std::nullopt},
      {"spaces around the name, which the rename trims",
       "  live  ",
       "Enter",
       {"live.wav", "other.wav"},
       std::nullopt},
      {"a blur commits", "live", "blur", {"live.wav", "other.wav"}, std::nullopt},
      {"Escape cancels", "live", "Escape", unchanged, std::nullopt},
      {"only spaces", " \u00A0 ", "Enter", unchanged, std::nullopt},
      {"the unchanged stem", "take", "Enter", unchanged, std::nullopt},
      {"a taken name", "other", "Enter", unchanged,
       "There is already a file named \u201Cother.wav\u201D."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenameTest v;
    const uint64_t id = v.type(c.typed);
    v.bridge.take_ops();
    const uint64_t writes = v.app.renaming.writes();
    if (std::string(c.event) == "blur") {
      v.bridge.fire(v.dom, id, "blur", ui::FocusEvent{});
    } else {
      const ui::EventPath path = v.key(id, c.event);
      EXPECT_TRUE(path.stopped);
      EXPECT_FALSE(path.prevent_default);
    }
    v.dom.flush();
    EXPECT_FALSE(v.app.renaming.peek());
    EXPECT_EQ(v.app.renaming.writes() - writes, 1u);
    EXPECT_TRUE(v.refocused());
    EXPECT_EQ(v.tree(), c.tree);
    EXPECT_EQ(v.app.error.peek(), c.error);
    // The header shows the current name: the new one after a rename, else the old one.
    const std::string stem = c.tree == unchanged ? "take" : "live";
    EXPECT_THAT(v.html(), ::testing::HasSubstr(fmt::format("<h1 class=\"title\">{}<", stem)));
  }
}

// Renaming that has ended already (here by selecting another recording, as a press of Enter
// ends it before its input goes) makes the input's late blur do nothing: it would otherwise
// rename the recording that is current now.
TEST(FileNameTest, ABlurAfterRenamingEndedDoesNothing) {
  RenameTest v;
  const uint64_t id = v.type("live");
  v.app.select(0);  // ends renaming; the input is still on the page until the next render
  const uint64_t writes = v.app.renaming.writes();
  v.bridge.take_ops();
  EXPECT_FALSE(v.bridge.fire(v.dom, id, "blur", ui::FocusEvent{}).handlers.empty());
  v.dom.flush();
  EXPECT_EQ(v.app.renaming.writes(), writes);
  EXPECT_FALSE(v.refocused());
  EXPECT_EQ(v.tree(), (Names{"other.wav", "take.wav"}));
}

// A click on the pencil that arrives after its recording stopped being current (the list was
// replaced, the page not yet told) opens nothing: the flag would guard the keyboard with no input
// to clear it.
TEST(FileNameTest, ThePencilWithoutACurrentRecordingDoesNothing) {
  RenameTest v;
  const uint64_t pencil = v.first("rename");
  v.app.recordings.set({});
  v.app.selected.set(std::nullopt);
  EXPECT_FALSE(v.bridge.fire(v.dom, pencil, "click", ui::MouseEvent{}).handlers.empty());
  EXPECT_FALSE(v.app.renaming.peek());
}

// Other keys are typed as usual but never reach the grid; a reopened input starts from the stem.
TEST(FileNameTest, OtherKeysStayInTheInputAndReopeningStartsFromTheStem) {
  RenameTest v;
  const uint64_t id = v.type("half typed");
  for (const char* key : {"a", "Tab", "ArrowUp", " "}) {
    const ui::EventPath path = v.key(id, key);
    EXPECT_TRUE(path.stopped) << key;
    EXPECT_FALSE(path.prevent_default) << key;
  }
  v.dom.flush();
  EXPECT_TRUE(v.app.renaming.peek());
  v.key(id, "Escape");
  v.dom.flush();
  v.bridge.take_ops();
  v.app.renaming.set(true);
  const std::string ops = v.ops();
  EXPECT_THAT(ops, ::testing::Not(::testing::HasSubstr("half typed")));
  // The input takes the focus when it appears.
  EXPECT_THAT(ops, ::testing::HasSubstr(fmt::format("[\"focus\",{}]", v.first("name-input"))));
  EXPECT_THAT(v.html(), ::testing::HasSubstr("value=\"take\""));
}

TEST(ApplyCutsTest, TheButtonFollowsCanApplyAndTheJobShowsItsPercent) {
  const std::string enabled =
      "<button class=\"primary\" title=\"Save a copy without the cut silence and left-out tracks, "
      "and open it. The original stays; \u2318Z right after removes the copy.\">\u2702 Apply "
      "cuts</button>";
  const std::string disabled =
      "<button class=\"primary\" disabled=\"\" title=\"Nothing is cut in this recording\">\u2702 "
      "Apply cuts</button>";
  const auto progress = [](int percent) {
    return fmt::format(
        "<span class=\"applying dim\">Applying cuts\u2026 {0}%</span><div class=\"progress "
        "small\"><div style=\"width: {0}%\"></div></div>",
        percent);
  };
  core::RecordingEdit all_out;  // both tracks left out: a cut, which Apply cuts then refuses
  all_out.head.drop = true;
  all_out.splits.emplace_back().at = 8'000;
  all_out.splits.back().track.drop = true;
  core::RecordingEdit nothing_cut;
  nothing_cut.splits.emplace_back().at = 8'000;
  struct Case {
    const char* what;
    bool analysed;
    std::optional<core::RecordingEdit> edit;
    std::optional<float> job;  // the running job's progress
    std::string html;
  };
  const Case cases[] = {
      {"not analysed", false, all_out, std::nullopt, disabled},
      {"no cut-list entry", true, std::nullopt, std::nullopt, disabled},
      {"nothing cut", true, nothing_cut, std::nullopt, disabled},
      {"tracks left out", true, all_out, std::nullopt, enabled},
      {"a job that reported nothing", true, all_out, 0.0f, progress(0)},
      {"NaN", true, all_out, std::nanf(""), progress(0)},
      {"negative", true, all_out, -0.25f, progress(0)},
      {"just below 1", true, all_out, 0.999f, progress(99)},
      {"done", true, all_out, 1.0f, progress(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(ApplyCuts);
    const fs::path path = "/m/take.wav";
    v.app.recordings.set({path});
    v.app.selected.set(0);
    if (c.analysed) v.app.scans.set({{path, ready_scan(8000, 16'000)}});
    if (c.edit) v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["take.wav"] = *c.edit; });
    if (c.job)
      v.app.cleaning.set(cleaning::CleanJob{nullptr, path, "/m/take (cleaned).wav", {}, *c.job});
    EXPECT_EQ(v.html(), c.html);
    EXPECT_EQ(cleaning::can_apply(v.app), c.html == enabled);
  }
}

// The click runs Apply cuts itself: with every track left out it refuses in `App.error`.
TEST(ApplyCutsTest, AClickAppliesTheCuts) {
  ViewTest v(ApplyCuts);
  const fs::path path = "/m/take.wav";
  v.app.recordings.set({path});
  v.app.selected.set(0);
  v.app.scans.set({{path, ready_scan(8000, 16'000)}});
  core::RecordingEdit all_out;
  all_out.head.drop = true;
  v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["take.wav"] = all_out; });
  v.html();
  v.fire("primary", "click", ui::MouseEvent{});
  EXPECT_EQ(v.app.error.peek(),
            std::optional<std::string>("Every track is left out: there is nothing to keep."));
  EXPECT_FALSE(v.app.cleaning.peek());
}

// A click leaves the page's focus on the button, which a started job then replaces by its
// progress: either way the focus goes back to the anchor, so that the ⌘Z that removes the copy
// reaches the key map.
TEST(ApplyCutsTest, AClickGivesTheFocusBack) {
  core::RecordingEdit all_out;
  all_out.head.drop = true;
  core::RecordingEdit silence_cut;
  silence_cut.silences.push_back({0, 4'000, false});
  struct Case {
    const char* what;
    core::RecordingEdit edit;
    bool started;
  };
  const Case cases[] = {{"refused", all_out, false}, {"started", silence_cut, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenameTest v;
    const fs::path path = v.music / "take.wav";
    v.app.scans.set({{path, ready_scan(8000, 16'000)}});
    v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["take.wav"] = c.edit; });
    v.html();
    v.bridge.take_ops();
    v.fire("primary", "click", ui::MouseEvent{});
    EXPECT_EQ(v.app.cleaning.peek().has_value(), c.started);
    EXPECT_TRUE(v.refocused());
  }
}

}  // namespace
}  // namespace korvanta::views
