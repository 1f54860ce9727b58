/*
 * Drives the dialog through `ViewTest`, with `App.paste` as the switch that opens it. One group of
 * tests compares the complete HTML for a given text; the other finds element ids in the operation
 * log, fires events at them through the bridge, flushes, and then checks `paste` and the stored
 * titles. `three_kept` supplies the recording that both groups count and write titles against.
 */
#include "app/views/paste_dialog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using testing::ViewTest;

// Four parts, the third left out: three kept tracks.
core::RecordingEdit three_kept() {
  // The first part is `e.head` and each split describes the part that follows it, so `splits[1]`
  // is the third of the four parts.
  core::RecordingEdit e;
  for (uint64_t at : {1000u, 2000u, 3000u}) e.splits.emplace_back().at = at;
  e.splits[1].track.drop = true;
  return e;
}

struct PasteTest : ViewTest {
  // With `entry` false the recording is selected but the cutlist knows nothing of it, which gives
  // the case of 0 kept tracks. The cutlist key is the file name, not the path. `titles` needs the
  // entry, because `at` throws without it.
  explicit PasteTest(bool entry = true) : ViewTest(PasteDialog) {
    app.recordings.set({"/m/a.wav"});
    app.selected.set(0);
    if (entry) app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = three_kept(); });
  }
  std::string titles() const {
    const core::RecordingEdit& e = app.cutlist.peek().recordings.at("a.wav");
    // Joins the head's title and those of the three splits with bars, so four untitled parts read
    // "|||".
    std::string out = e.head.title;
    for (const auto& s : e.splits) out += "|" + s.track.title;
    return out;
  }
};

std::string dialog(const std::string& text, const std::string& match, const std::string& preview,
                   bool disabled) {
  // `match` starts inside the class attribute and closes it itself, as in `match ok">3 titles…`,
  // so one argument covers both the class and the line of text.
  return fmt::format(
      "<div class=\"modal-backdrop\"><div class=\"modal\"><h2>Paste tracklist</h2>"
      "<p class=\"dim\">One title per line. Track numbers, timestamps and durations are removed. "
      "Titles go to the kept tracks in order.</p>"
      "<textarea rows=\"10\" placeholder=\"1. Intro\n2. First song (4:12)\n\u2026\" "
      "value=\"{}\"></textarea>"
      "<div class=\"{}</div><ol class=\"preview\">{}</ol>"
      "<div class=\"modal-actions\"><button>Cancel</button>"
      "<button class=\"primary\"{}>Apply titles<kbd>\u2318Enter</kbd></button></div></div></div>",
      text, match, preview, disabled ? " disabled=\"\"" : "");
}

TEST(PasteDialogTest, ClosedWhilePasteIsAbsent) {
  PasteTest v;
  // An empty comment is what `ui::nothing()` renders to; the same mark stands for an absent note
  // in the cases below.
  EXPECT_EQ(v.html(), "<!---->");
}

TEST(PasteDialogTest, CountsNotesAndPreviewFollowTheText) {
  struct Case {
    const char* what;
    bool entry;
    std::string text;
    std::string match;
    std::string preview;
  };
  std::string nine, eight_items;
  for (int i = 1; i <= 9; ++i) nine += fmt::format("{}. Song {}\n", i, i);
  for (int i = 1; i <= 8; ++i) eight_items += fmt::format("<li>Song {}</li>", i);
  // Each `match` ends with two slots, first the note on extra titles and then the one on too few;
  // a slot without its note holds `<!---->`.
  const Case cases[] = {
      {"empty", true, "", "match todo\">0 titles for 3 kept tracks<!----><!---->", ""},
      {"empty without an entry", false, "", "match ok\">0 titles for 0 kept tracks<!----><!---->",
       ""},
      {"fewer", true, "1. Intro (0:30)\n2. Song",
       "match todo\">2 titles for 3 kept tracks<!----> \u2014 the last tracks keep their titles",
       "<li>Intro</li><li>Song</li>"},
      {"as many", true, "A\nB\nC", "match ok\">3 titles for 3 kept tracks<!----><!---->",
       "<li>A</li><li>B</li><li>C</li>"},
      {"more", true, "A\nB\nC\nD",
       "match todo\">4 titles for 3 kept tracks \u2014 the extra titles will be ignored<!---->",
       "<li>A</li><li>B</li><li>C</li><li>D</li>"},
      {"beyond the preview", true, nine,
       "match todo\">9 titles for 3 kept tracks \u2014 the extra titles will be ignored<!---->",
       eight_items + "<li class=\"dim\">\u2026</li>"},
      {"lines that clean to nothing", true, "\n   \n- \n12:34\n",
       "match todo\">0 titles for 3 kept tracks<!----><!---->", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasteTest v(c.entry);
    v.app.paste.set(c.text);
    // The button is disabled exactly when no title is found, which is also when the preview is
    // empty, so one value gives both.
    EXPECT_EQ(v.html(), dialog(c.text, c.match, c.preview, c.preview.empty()));
  }
}

// The id of the element created with `tag` in `ops`; 0 when none was.
uint64_t created(const std::string& ops, const std::string& tag) {
  std::smatch m;
  // The search stops at the first match, so for a tag created several times, such as "button", the
  // id is that of the earliest.
  if (!std::regex_search(ops, m, std::regex("\\[\"create\",(\\d+),\"" + tag + "\"\\]"))) return 0;
  return std::stoull(m[1]);
}

TEST(PasteDialogTest, TheTextAreaTakesTheFocusAndKeysStayInIt) {
  PasteTest v;
  v.app.paste.set("");
  const std::string ops = v.ops();
  const uint64_t area = created(ops, "textarea");
  ASSERT_NE(area, 0u);
  EXPECT_THAT(ops, ::testing::HasSubstr(fmt::format("[\"focus\",{}]", area)));

  v.bridge.fire(v.dom, area, "input", ui::FormEvent{"1. A\n2. B"});
  v.dom.flush();
  EXPECT_EQ(v.app.paste.peek(), std::optional<std::string>("1. A\n2. B"));
  // Enter alone is a new line for the text area; a click in the box keeps the dialog.
  for (const char* key : {"Enter", "a", "ArrowUp"}) {
    // The key must not travel beyond the dialog, but its default action has to survive, or the
    // text area would not receive the character.
    const ui::EventPath path = v.bridge.fire(v.dom, area, "keydown", ui::KeyEvent{key, "", {}});
    EXPECT_TRUE(path.stopped) << key;
    EXPECT_FALSE(path.prevent_default) << key;
  }
  v.fire("modal", "click", ui::MouseEvent{});
  EXPECT_TRUE(v.app.paste.peek());
  // Typing has changed `paste` alone; titles are written on applying.
  EXPECT_EQ(v.titles(), "|||");

  // ⌘ is Control or Meta; each time the dialog opens afresh.
  uint64_t open = area;
  for (const uint32_t command : {ui::Modifiers::control, ui::Modifiers::meta}) {
    v.app.paste.set("1. A\n2. B");
    // In the first pass the dialog is still open, so no text area is created and the old id stays
    // valid. Applying closes it, and the second pass picks up the id of a new one.
    if (const uint64_t again = created(v.ops(), "textarea")) open = again;
    v.bridge.fire(v.dom, open, "keydown", ui::KeyEvent{"Enter", "Enter", {command}});
    v.dom.flush();
    EXPECT_EQ(v.app.paste.peek(), std::nullopt);
    EXPECT_EQ(v.titles(), "A|B||") << command;  // the left-out third part gets none
    // Puts back the untitled entry; otherwise the second pass would find "A|B||" left over from
    // the first and prove nothing.
    v.app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = three_kept(); });
  }
}

TEST(PasteDialogTest, ClosingChangesNoTitleAndApplyingWithoutTitlesChangesNone) {
  struct Case {
    const char* what;
    std::string text;
    std::string target;  // a class, "textarea" or "Cancel" (the first button)
    std::string event;
    ui::EventData data;
  };
  // The first three cases end in `close` directly. The last one goes through `apply` with a text
  // whose lines clean to nothing, so it closes as well and leaves the titles alone.
  const Case cases[] = {
      {"Escape", "1. A", "textarea", "keydown", ui::KeyEvent{"Escape", "Escape", {}}},
      {"Cancel", "1. A", "Cancel", "click", ui::MouseEvent{}},
      {"the backdrop", "1. A", "modal-backdrop", "click", ui::MouseEvent{}},
      {"command Enter without titles", "\n - \n", "textarea", "keydown",
       ui::KeyEvent{"Enter", "Enter", {ui::Modifiers::control}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasteTest v;
    v.app.paste.set(c.text);
    const std::string ops = v.ops();
    uint64_t target = created(ops, c.target == "Cancel" ? "button" : "textarea");
    // Any other target is a class name, looked up in the rendered tree in place of the text area's
    // id found above.
    if (c.target != "Cancel" && c.target != "textarea") target = v.first(c.target);
    v.bridge.fire(v.dom, target, c.event, c.data);
    v.dom.flush();
    EXPECT_EQ(v.app.paste.peek(), std::nullopt);
    EXPECT_EQ(v.titles(), "|||");
  }
}

}  // namespace
}  // namespace korvanta::views
