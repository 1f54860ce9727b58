/*
 * Runs trash through GIO with the Trash that TrashHome provides: a successful move must leave the
 * content and its record there, a failed one must return GIO's message with the path and the
 * cause.
 */
#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/support/trash_home.hpp"

namespace korvanta::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TrashHome;
using testing::write_file;

TEST(TrashTest, MovesTheFileIntoTheTrashWithItsRecord) {
  const auto home = TrashHome::take();
  ASSERT_TRUE(home);
  TempDir dir;
  const fs::path file = dir / "a b.mp3";
  write_file(file, "sound");

  ASSERT_TRUE(trash(file)) << trash(file).error().message();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(home->trashed("a b.mp3")), "sound");
  const std::string info = read_file(home->info("a b.mp3"));
  // The record percent-encodes the path, so the space becomes %20, while the trashed file keeps
  // its plain name.
  EXPECT_NE(info.find("Path=" + (dir.path() / "a%20b.mp3").string() + "\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
}

TEST(TrashTest, APathThatCannotBeMovedGivesGiosText) {
  const auto home = TrashHome::take();
  ASSERT_TRUE(home);
  TempDir dir;
  write_file(dir / "a.mp3", "");
  struct Case {
    const char* name;
    fs::path path;
    const char* cause;
  };
  // a.mp3 is a regular file, so a path beneath it fails with ENOTDIR instead of ENOENT.
  const Case cases[] = {
      {"a missing file", dir / "gone.mp3", "No such file or directory"},
      {"a path under a file", dir / "a.mp3" / "x.mp3", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> r = trash(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Error trashing file " + c.path.string() + ": " + c.cause);
  }
  EXPECT_TRUE(fs::exists(dir / "a.mp3"));
  // Both failures come before GIO creates the folder that holds trashed files.
  EXPECT_FALSE(fs::exists(home->trash() / "files"));
}

}  // namespace
}  // namespace korvanta::platform
