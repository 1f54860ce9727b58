/*
 * Runs the folder lookups against a controlled environment and compares the paths they give. Every
 * test sets the variables its lookup depends on before calling it, because a value from the user's
 * own session would otherwise decide the result. The music tests also write a "user-dirs.dirs"
 * file into a temporary folder and point the configuration lookup at it, so they cover finding the
 * file as well as parsing it.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/env.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::platform {
namespace {

// Both lookups share one helper, so one table serves them, with the same XDG value given to both
// variables. With XDG unset and HOME "/h", the data folder is "/h/.local/share" and the
// configuration folder "/h/.config"; an XDG value of "/x" is taken as it is, with nothing
// appended.
TEST(FoldersTest, XdgVariableThenHomeThenNone) {
  // A null pointer stands for an unset variable, which is a different case from the empty string.
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> data;
    std::optional<std::string> config;
  };
  const Case cases[] = {
      {"/x", "/h", "/x", "/x"},
      {nullptr, "/h", "/h/.local/share", "/h/.config"},
      {"", "/h", "/h/.local/share", "/h/.config"},  // empty counts as unset
      {nullptr, "", std::nullopt, std::nullopt},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    // Keeps "no folder" apart from a folder with an empty path, and lets a failure print plain
    // strings.
    const auto str = [](const std::optional<std::filesystem::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(str(local_data_folder()), c.data);
    EXPECT_EQ(str(config_folder()), c.config);
  }
}

// An entry that cannot be used leads to the same result as no entry: the home folder. The cases
// without a home show that only an entry relative to it depends on it.
TEST(FoldersTest, MusicFolderFromUserDirsElseHome) {
  struct Case {
    const char* name;
    const char* home;
    std::optional<std::string> dirs;  // the file's text; none: no file
    std::optional<std::string> music;
  };
  const Case cases[] = {
      {"relative to home", "/h", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/h/Musik"},
      {"absolute", "/h", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
      {"home itself", "/h", "XDG_MUSIC_DIR=\"$HOME\"\n", "/h"},
      {"among others, blanks and comments", "/h",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_MUSIC_DIR = \"$HOME/My Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "/h/My Music"},
      {"the last entry wins", "/h", "XDG_MUSIC_DIR=\"/a\"\nXDG_MUSIC_DIR=\"/b\"\n", "/b"},
      {"an escaped quote", "/h", "XDG_MUSIC_DIR=\"$HOME/a\\\"b\"\n", "/h/a\"b"},
      {"a relative path is ignored", "/h", "XDG_MUSIC_DIR=\"Music\"\n", "/h"},
      {"unquoted is ignored", "/h", "XDG_MUSIC_DIR=$HOME/Music\n", "/h"},
      {"$HOMEX is not $HOME", "/h", "XDG_MUSIC_DIR=\"$HOMEX/Music\"\n", "/h"},
      {"a longer key is another key", "/h", "XDG_MUSIC_DIRS=\"/m\"\n", "/h"},
      {"no entry", "/h", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "/h"},
      {"no file", "/h", std::nullopt, "/h"},
      {"absolute without a home", nullptr, "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
      {"relative without a home", nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"nothing at all", nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir config;
    // Without text no file is written, so the configuration folder exists but is empty.
    if (c.dirs) testing::write_file(config / "user-dirs.dirs", *c.dirs);
    testing::Env env;
    env.set("XDG_CONFIG_HOME", config.path().c_str());
    env.set("HOME", c.home);
    const auto music = music_folder();
    EXPECT_EQ(music ? std::optional<std::string>(music->string()) : std::nullopt, c.music);
  }
}

// The table above always sets XDG_CONFIG_HOME; this covers the other way to the file, through
// HOME, which here also replaces the "$HOME" inside the entry.
TEST(FoldersTest, UserDirsAreReadFromTheHomeConfigFolderWithoutXdgConfigHome) {
  testing::TempDir home;
  std::filesystem::create_directories(home / ".config");
  testing::write_file(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  testing::Env env;
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", home.path().c_str());
  EXPECT_EQ(music_folder(), home / "Tunes");
}

}  // namespace
}  // namespace korvanta::platform
