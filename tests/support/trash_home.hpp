// A home of the tests' own for the real Trash. GLib reads XDG_DATA_HOME and HOME once per process,
// the first time any code asks for them, and keeps what it read; so the tests that move files to
// the Trash share one home per process, set before GLib first looks. Under ctest every test runs
// in a process of its own and the home is that test's alone; when the tests run by hand in one
// process, each use empties the Trash first. The home is removed when the process ends.
#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/env.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

class TrashHome {
 public:
  // The process's home, with an empty Trash; none when GLib had read other folders before the
  // first use (the test must then stop rather than fill the user's own Trash).
  static std::optional<TrashHome> take() {
    static TempDir dir;
    static const bool fixed = [] {
      const std::filesystem::path data = dir / "data";
      std::filesystem::create_directories(data);
      // Set only while GLib reads them: it keeps the values, and the rest of the process sees
      // the variables it started with.
      Env env;
      env.set("XDG_DATA_HOME", data.c_str());
      env.set("HOME", dir.path().c_str());
      return std::string(g_get_user_data_dir()) == data.string() &&
             std::string(g_get_home_dir()) == dir.path().string();
    }();
    if (!fixed) return std::nullopt;
    TrashHome home(dir.path());
    std::filesystem::remove_all(home.trash());
    return home;
  }

  const std::filesystem::path& path() const { return path_; }    // HOME
  std::filesystem::path data() const { return path_ / "data"; }  // XDG_DATA_HOME
  std::filesystem::path trash() const { return data() / "Trash"; }
  // Where a file of this name lands, and its record.
  std::filesystem::path trashed(const std::string& name) const { return trash() / "files" / name; }
  std::filesystem::path info(const std::string& name) const {
    return trash() / "info" / (name + ".trashinfo");
  }

 private:
  explicit TrashHome(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace korvanta::testing
