// The settings files through the App that reads and writes them.
#include "app/state/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/state/testing.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::state {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// Checks that a stored width reaches the App as parsed, with its fraction and without clamping,
// and that whatever `load_sidebar_width` refuses leaves the default of 280. The row "50" shows the
// difference from `set_sidebar_width`, which would raise it to 180.
TEST(SettingsTest, TheSidebarWidthAtStart) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    double width;
  };
  // The invalid UTF-8 literal is split because a hex escape takes every hex digit after it:
  // "\xff2" would be one escape too large for a char, not the byte 0xff followed by "2".
  const Case cases[] = {
      {"blanks and a line end around it", " 312.6 \n", 312.6},
      {"small, kept unclamped", "50", 50.0},
      {"a word", "wide", 280.0},
      {"a number with a unit", "312px", 280.0},
      {"infinity", "inf", 280.0},
      {"not a number", "nan", 280.0},
      {"invalid UTF-8",
       "31\xff"
       "2",
       280.0},
      {"no file", std::nullopt, 280.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Written before the App is made, as the width is looked up at its start.
    if (c.file) write_file(dir / "sidebar-width", *c.file);
    TestApp t(dir.path());
    EXPECT_EQ(t.app.sidebar_width.peek(), c.width);
  }
}

// A FIFO where a setting belongs would stall the start for good: it counts as no file.
TEST(SettingsTest, AFifoInPlaceOfASettingIsNotWaitedOn) {
  TempDir dir;
  const testing::Fifo fifo(dir / "sidebar-width");
  // Called without an App, so the refusal shows as nullopt and not as the default width.
  EXPECT_EQ(fifo.without_blocking([&] { return load_sidebar_width(dir.path()); }), std::nullopt);
}

// What stands at a setting's name (a link to a file elsewhere, a FIFO, another name of a file
// elsewhere) is replaced by the setting: never written through, never waited on.
TEST(SettingsTest, WhatHoldsASettingsNameIsReplacedNotWrittenThrough) {
  for (const testing::Plant plant : testing::kPlants) {
    for (const bool width : {true, false}) {
      const std::string name = width ? "sidebar-width" : "last-folder";
      SCOPED_TRACE(name + " held by " + testing::plant_name(plant));
      TempDir dir;
      const testing::Planted planted(plant, dir / name);
      planted.run([&] {
        if (width) {
          save_sidebar_width(dir.path(), 312.6);
        } else {
          // The text read back equals `dir.path()` only because that path is already absolute and
          // has no "." or empty component for `save_last_folder` to drop.
          save_last_folder(dir.path(), dir.path());
        }
      });
      // An ASSERT, so that a FIFO still standing at the name ends the test here and is not opened
      // by `read_file` below.
      ASSERT_TRUE(testing::plain_file(dir / name));
      EXPECT_EQ(read_file(dir / name), width ? "313" : dir.path().string());
      planted.expect_outside_untouched();
      // The setting must be the only entry left: a ".sidebar-width.tmp" that was not renamed away
      // would show up here.
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{name});
    }
  }
}

// A commit (second argument true) keeps the clamped width unrounded in the cell and rounds only
// the text in the file: 312.6 stays 312.6 but is written as "313", and 1200 becomes 900 in both.
TEST(SettingsTest, ACommittedWidthIsWrittenClampedAndRoundedWithoutLineEnd) {
  struct Case {
    double width;
    double stored;
    const char* file;
  };
  // 312.5 pins the `std::round` in `save_sidebar_width`: formatting with "{:.0f}" alone rounds a
  // tie to the even number and would write "312".
  const Case cases[] = {
      {312.6, 312.6, "313"}, {312.5, 312.5, "313"}, {312.4, 312.4, "312"},
      {1200, 900, "900"},    {50, 180, "180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TempDir dir;
    const fs::path settings = dir / "config" / "korvanta";  // made with its parents
    TestApp t(settings);
    // Set first, so that the check below proves that the commit ends the drag.
    t.app.sidebar_drag.set(true);
    t.app.set_sidebar_width(c.width, true);
    EXPECT_EQ(t.app.sidebar_width.peek(), c.stored);
    EXPECT_FALSE(t.app.sidebar_drag.peek());
    EXPECT_EQ(read_file(settings / "sidebar-width"), c.file);
    // A second App on the same folder starts with the rounded width, so 312.4 comes back as 312.
    EXPECT_EQ(TestApp(settings).app.sidebar_width.peek(), std::stod(c.file));
  }
}

TEST(SettingsTest, AWidthWhileDraggingIsClampedButNotWritten) {
  TempDir dir;
  TestApp t(dir.path());
  t.app.sidebar_drag.set(true);
  t.app.set_sidebar_width(1200, false);
  EXPECT_EQ(t.app.sidebar_width.peek(), 900.0);
  EXPECT_TRUE(t.app.sidebar_drag.peek());
  EXPECT_FALSE(fs::exists(dir / "sidebar-width"));
}

TEST(SettingsTest, WithoutASettingsFolderNothingIsReadOrWritten) {
  testing::Env env;
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  ASSERT_FALSE(settings_folder());
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(settings_folder(), fs::path("/cfg/korvanta"));

  // Run in an empty working folder, so that a write to a relative name would show.
  TempDir cwd;
  // The working folder belongs to the whole process, so it is put back before `cwd` goes away. The
  // checks in between are EXPECTs, which carry on after a failure and so still reach that step.
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  {
    // The block ends the App before the folder is inspected, so a write made while it is destroyed
    // would be noticed too.
    TestApp t(std::nullopt);
    EXPECT_EQ(t.app.sidebar_width.peek(), 280.0);
    t.app.set_sidebar_width(300, true);
    EXPECT_EQ(t.app.sidebar_width.peek(), 300.0);
    save_last_folder(std::nullopt, cwd.path());
    EXPECT_FALSE(load_last_folder(std::nullopt));
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(SettingsTest, TheLastFolderOnlyWhileItNamesAFolder) {
  TempDir dir;
  const fs::path settings = dir / "settings";
  fs::create_directories(dir / "music");
  write_file(dir / "song.mp3", "");
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<fs::path> loaded;
  };
  const Case cases[] = {
      {"a folder", (dir / "music").string() + "\n", dir / "music"},
      {"a file", (dir / "song.mp3").string(), std::nullopt},
      {"a path that does not exist", (dir / "gone").string(), std::nullopt},
      {"nothing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder; otherwise "nothing" would read the path left by the
    // case before it and give nullopt for the wrong reason.
    fs::remove_all(settings);
    fs::create_directories(settings);
    if (c.file) write_file(settings / "last-folder", *c.file);
    EXPECT_EQ(load_last_folder(settings), c.loaded);
  }
}

TEST(SettingsTest, TheLastFolderIsWrittenAbsoluteWithoutLineEnd) {
  TempDir dir;
  const fs::path settings = dir / "settings";
  fs::create_directories(dir / "music");
  // `settings` does not exist yet: the save makes it.
  save_last_folder(settings, dir / "music");
  EXPECT_EQ(read_file(settings / "last-folder"), (dir / "music").string());

  const fs::path before = fs::current_path();
  // A relative name is completed from the working folder as the system reports it, with links
  // resolved, so the comparison below needs a `dir.path()` that does not lead through a link.
  fs::current_path(dir.path());
  save_last_folder(settings, "music");
  EXPECT_EQ(read_file(settings / "last-folder"), (dir / "music").string());
  EXPECT_EQ(load_last_folder(settings), dir / "music");
  fs::current_path(dir / "music");
  save_last_folder(settings, ".");  // the folder itself, not ".../music/."
  fs::current_path(before);
  EXPECT_EQ(read_file(settings / "last-folder"), (dir / "music").string());
}

}  // namespace
}  // namespace korvanta::state
