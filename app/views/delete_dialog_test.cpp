/*
 * The dialog is driven through simulated events with a Trash that refuses every file, so that a
 * confirmed delete leaves two traces: the path that was handed over and the error in the app's
 * state. One test compares the whole markup for different cut list entries, the other sends one
 * event per case and checks what was trashed, whether the dialog closed and whether the key was
 * stopped.
 */
#include "app/views/delete_dialog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using testing::ViewTest;

struct DeleteTest : ViewTest {
  DeleteTest() : ViewTest(DeleteDialog) {
    // Notes the path before it refuses, so a test can tell a delete that was tried from one that
    // never started.
    trash = [this](const fs::path& p) -> Result<void> {
      trashed.push_back(p);
      return Error("the Trash is full");
    };
  }
  // The paths in the order they were asked for; none of these files is moved.
  std::vector<fs::path> trashed;
};

// `middle` is raw HTML: the sentence about splits, or the empty comment that `ui::nothing()`
// leaves in its place.
std::string dialog(const std::string& name, const std::string& middle) {
  return fmt::format(
      "<div class=\"modal-backdrop\"><div class=\"modal\" tabindex=\"0\">"
      "<h2>Move to the Trash?</h2><p class=\"delete-name\">{}</p>"
      "<p class=\"dim\">The file goes to the system Trash, so you can still restore it from "
      "there.{} Tracks you already exported are not touched.</p>"
      "<div class=\"modal-actions\"><button>Cancel<kbd>Esc</kbd></button>"
      "<button class=\"danger\">Move to Trash<kbd>Enter</kbd></button></div></div></div>",
      name, middle);
}

TEST(DeleteDialogTest, TheNameAndTheSentenceAboutSplits) {
  const std::string splits = " Its splits and titles in Korvanta are removed.";
  struct Case {
    const char* what;
    std::optional<core::RecordingEdit> entry;
    std::string middle;
  };
  // An entry alone doesn't bring the sentence: this one has a title but an empty list of splits.
  core::RecordingEdit titled;
  titled.head.title = "Only a title";
  core::RecordingEdit split;
  split.splits.emplace_back().at = 100;
  const Case cases[] = {
      {"no entry", std::nullopt, "<!---->"},
      {"titles without splits", titled, "<!---->"},
      {"a suggested split", split, splits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTest v;
    EXPECT_EQ(v.html(), "<!---->");
    if (c.entry)
      v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["concert.mp3"] = *c.entry; });
    // The entry is keyed by the bare file name, so the folders in this path must be dropped both
    // for the lookup and for the name shown.
    v.app.confirm_delete.set(fs::path("/music/live/concert.mp3"));
    EXPECT_EQ(v.html(), dialog("concert.mp3", c.middle));
  }
}

TEST(DeleteDialogTest, EnterConfirmsAndOtherWaysCancel) {
  struct Case {
    const char* what;
    std::string target;  // a class, or "Cancel"
    std::string event;
    ui::EventData data;
    bool deleted;
    bool closed;
  };
  const Case cases[] = {
      {"Enter in the box", "modal", "keydown", ui::KeyEvent{"Enter", "Enter", {}}, true, true},
      {"Move to Trash", "danger", "click", ui::MouseEvent{}, true, true},
      {"Escape", "modal", "keydown", ui::KeyEvent{"Escape", "Escape", {}}, false, true},
      {"Cancel", "Cancel", "click", ui::MouseEvent{}, false, true},
      {"Enter on a focused Cancel", "Cancel", "keydown", ui::KeyEvent{"Enter", "Enter", {}}, false,
       false},
      {"the backdrop", "modal-backdrop", "click", ui::MouseEvent{}, false, true},
      {"a click in the box", "modal", "click", ui::MouseEvent{}, false, false},
      {"another key", "modal", "keydown", ui::KeyEvent{" ", "Space", {}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTest v;
    v.app.confirm_delete.set(fs::path("/music/concert.mp3"));
    const std::string ops = v.ops();
    std::smatch m;
    // "Cancel" has no class to search for, so it is found as the first button created. The match
    // points into `ops`, which therefore has to be a named string that outlives `m`.
    ASSERT_TRUE(std::regex_search(ops, m, std::regex("\\[\"create\",(\\d+),\"button\"\\]")));
    const uint64_t cancel = std::stoull(m[1]);
    const uint64_t target = c.target == "Cancel" ? cancel : v.first(c.target);
    // The box has the focus from its mount.
    EXPECT_THAT(ops, ::testing::HasSubstr(fmt::format("[\"focus\",{}]", v.first("modal"))));
    const ui::EventPath path = v.bridge.fire(v.dom, target, c.event, c.data);
    v.dom.flush();
    // The box stops every key, even one it ignores, and the button stops its own Enter. The
    // default action has to stay, since the browser's click from Enter on a focused "Cancel" is
    // what cancels.
    if (c.event == "keydown") {
      EXPECT_TRUE(path.stopped);
      EXPECT_FALSE(path.prevent_default);
    }
    EXPECT_EQ(v.trashed,
              c.deleted ? std::vector<fs::path>{"/music/concert.mp3"} : std::vector<fs::path>{});
    // Enter on "Cancel" leaves the dialog open here because the test fires the key alone, without
    // the click a browser would add.
    EXPECT_EQ(v.app.confirm_delete.peek().has_value(), !c.closed);
    // The refusal shows once the dialog has closed.
    EXPECT_EQ(v.app.error.peek(),
              c.deleted ? std::optional<std::string>(
                              "Could not move concert.mp3 to the Trash: the Trash is full")
                        : std::nullopt);
  }
}

}  // namespace
}  // namespace korvanta::views
