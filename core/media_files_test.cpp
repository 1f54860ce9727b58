/*
 * Checks the recording filter, the listing order, the rename rules and the time labels. Path and
 * label rules are tested with tables of literal input and expected output and need no disk. The
 * listing and rename-check tests build real files, folders and links in a temporary directory of
 * their own. Some expectations depend on the platform: names that differ only in case must be
 * separate files, names may hold bytes that are not UTF-8, and error messages have the system's
 * wording.
 */
#include "core/media_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/temp_dir.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using korvanta::testing::TempDir;
using korvanta::testing::write_file;

TEST(MediaFiles, Extensions) {
  struct Case {
    const char* path;
    bool audio, video;
  };
  // A trailing slash is ignored, so "x.mp3/" still counts as audio, while a trailing space belongs
  // to the extension and spoils the match. "x." has an empty extension, which is in neither list.
  const Case cases[] = {
      {"/m/set.mp3", true, false}, {"/m/a.WAV", true, false},      {"x.M4V", false, true},
      {"x.MoV", false, true},      {"/m/clip.mp4", false, true},   {"x.mp4.txt", false, false},
      {"mov", false, false},       {".mov", false, false},         {"a..mov", false, true},
      {"x.", false, false},        {"x.mp3/", true, false},        {"/", false, false},
      {"x.\xFFmp3", false, false}, {"x.mp\xC3\xA9", false, false}, {"x.MP3 ", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_extension(c.path, kAudioExtensions), c.audio) << c.path;
    EXPECT_EQ(is_video_path(c.path), c.video) << c.path;
  }
}

TEST(MediaFiles, FileNameString) {
  EXPECT_EQ(file_name_string("/m/Set 1.mp3"), "Set 1.mp3");
  EXPECT_EQ(file_name_string("/m/b\xFF.mp3"), "b\xEF\xBF\xBD.mp3");
  EXPECT_EQ(file_name_string("/"), "");
  EXPECT_EQ(file_name_string(""), "");
}

TEST(MediaFiles, ListingKeepsRecordingsInLowerCasedNameOrder) {
  TempDir dir;
  // Of these, "c.txt" and "noext" fail on the extension and "._a.mp3" on its prefix. The directory
  // and the dangling link made below have a fitting extension but are not regular files.
  for (const char* name : {"B.mp3", "a.WAV", "c.txt", "._a.mp3", "clip.MOV", "zebra.mp4",
                           "\xC3\x89lan.mp3", "\xC3\xA9\x63lair.wav", "\xFFodd.mp3", "noext"})
    write_file(dir / name, "x");
  fs::create_directory(dir / "d.mp3");
  fs::create_symlink(dir / "B.mp3", dir / "link.mp3");
  fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");

  auto listed = list_media_files(dir.path());
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  for (const fs::path& p : *listed) {
    // The entries come back joined to the folder that was passed in, ready to be opened.
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(file_name_string(p));
  }
  // "Élan" lower-cases to "élan", after "éclair" (its c is written \x63 to end the escape before
  // it); a name that is not UTF-8 sorts as U+FFFD, last.
  const std::vector<std::string> want = {"a.WAV",           "B.mp3",
                                         "clip.MOV",        "link.mp3",
                                         "zebra.mp4",       "\xC3\xA9\x63lair.wav",
                                         "\xC3\x89lan.mp3", "\xEF\xBF\xBDodd.mp3"};
  EXPECT_EQ(names, want);
}

TEST(MediaFiles, ListingFailsOnlyWhenTheFolderCannotBeOpened) {
  TempDir dir;
  auto missing = list_media_files(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  // The extension is an accepted one, so the error can only come from the path not being a folder.
  write_file(dir / "file.mp3", "x");
  auto not_folder = list_media_files(dir / "file.mp3");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message(), "Not a directory");
}

TEST(MediaFiles, OrderIsStableAndPathsWithoutNamesComeFirst) {
  EXPECT_TRUE(file_name_order("/", "/x/a.mp3"));
  EXPECT_FALSE(file_name_order("/x/a.mp3", "/"));
  // Neither path comes before the other, which is how a comparison expresses equal keys; the
  // differing folders play no part.
  EXPECT_FALSE(file_name_order("/x/A.mp3", "/y/a.mp3"));
  EXPECT_FALSE(file_name_order("/y/a.mp3", "/x/A.mp3"));
  EXPECT_TRUE(file_name_order("/x/a.mp3", "/x/a.mp3x"));  // a prefix sorts first
  // Bytes decide the order: z is 0x7A, while à starts with 0xC3.
  EXPECT_TRUE(file_name_order("/x/Z.mp3", "/x/\xC3\xA0.mp3"));

  // Enough paths that a sort which is not stable would reorder the equal keys.
  std::vector<fs::path> paths, want_a, want_b;
  for (int i = 0; i < 40; ++i) {
    const fs::path a = fmt::format("/d{}/{}", i, i % 3 ? "a.mp3" : "A.MP3");
    const fs::path b = fmt::format("/e{}/{}", i, i % 2 ? "b.wav" : "B.wav");
    // Each round puts `b` ahead of `a`, so the sort has to separate two interleaved groups. Within
    // a group the keys are equal despite the mixed case, and only the numbered folders reveal
    // whether the order was kept.
    paths.insert(paths.end(), {b, a});
    want_a.push_back(a);
    want_b.push_back(b);
  }
  paths.push_back("/");
  // Neither "/" nor "c/.." has a file name. They are added last and must come out first, still in
  // this order.
  paths.push_back("c/..");
  std::vector<fs::path> want = {"/", "c/.."};
  want.insert(want.end(), want_a.begin(), want_a.end());
  want.insert(want.end(), want_b.begin(), want_b.end());

  // A copy is sorted because the unsorted list is needed again for the second route, which must
  // give the same result.
  std::vector<fs::path> sorted = paths;
  sort_by_file_name(sorted);
  EXPECT_EQ(sorted, want);
  std::stable_sort(paths.begin(), paths.end(), file_name_order);
  EXPECT_EQ(paths, want);
}

TEST(MediaFiles, RenameTarget) {
  struct Case {
    const char* path;
    const char* name;
    std::optional<fs::path> target;
  };
  // Only the last extension survives a rename: "a.b.wav" loses "a.b" and keeps ".wav". The slash,
  // colon and question mark each become an underscore. ".hidden" counts as a name without
  // extension, so nothing is appended.
  const Case cases[] = {
      {"/m/Set.mp3", "Set", std::nullopt},
      {"/m/Set.mp3", "  Set. ", std::nullopt},  // sanitises to the current name
      {"/m//Set.mp3", "Set", std::nullopt},     // compared component by component
      {"/m/Set.mp3", "Set 2", fs::path("/m/Set 2.mp3")},
      {"/m/Set.mp3", "set", fs::path("/m/set.mp3")},  // a change of letter case is a rename
      {"/m/Set.MP3", "Set", std::nullopt},            // the extension is kept as written
      {"/m/Set", "Set", std::nullopt},
      {"/m/Set", "New", fs::path("/m/New")},  // no extension, none added
      {"/m/.hidden", "x", fs::path("/m/x")},
      {"/m/a.b.wav", "a/b: c?", fs::path("/m/a_b_ c_.wav")},
      {"/m/Set.mp3", "...", fs::path("/m/untitled.mp3")},
      {"Set.mp3", "Set 2", fs::path("Set 2.mp3")},
      {"/m/x.\xFF", "y", fs::path("/m/y.\xEF\xBF\xBD")},
  };
  for (const Case& c : cases) EXPECT_EQ(rename_target(c.path, c.name), c.target) << c.path;
}

TEST(MediaFiles, RenameIsFreeOnlyWhenNothingElseIsThere) {
  TempDir dir;
  write_file(dir / "take1.mp3", "mine");
  // The folder has to exist for the path through "sub/.." below to resolve. It also serves as a
  // target that is taken by something other than a file.
  fs::create_directory(dir / "sub");

  EXPECT_TRUE(rename_is_free(dir / "take1.mp3", dir / "Take2.mp3"));
  EXPECT_TRUE(rename_is_free(dir / "take1.mp3", dir / "take1.mp3"));
  // The spelling differs but the file is the same, so nothing would be replaced.
  EXPECT_TRUE(rename_is_free(dir / "take1.mp3", dir / "sub" / ".." / "take1.mp3"));

  // On this case-sensitive file system "Take1.mp3" is another file, which a rename would replace.
  write_file(dir / "Take1.mp3", "theirs");
  EXPECT_FALSE(rename_is_free(dir / "take1.mp3", dir / "Take1.mp3"));
  EXPECT_FALSE(rename_is_free(dir / "take1.mp3", dir / "sub"));
  fs::create_symlink(dir / "gone.mp3", dir / "dangling.mp3");
  // The link's target does not exist, yet the link holds the name and a rename would replace it.
  EXPECT_FALSE(rename_is_free(dir / "take1.mp3", dir / "dangling.mp3"));
}

TEST(TimeLabels, Table) {
  struct Case {
    double seconds;
    const char* time;
    const char* time_ms;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows on both sides of a boundary pin the rounding: 3599.9994 s gives 3599999 ms and stays
  // below the hour, 3599.9995 s gives 3600000 ms and changes the layout. Infinity stops at 2^64 -
  // 1 ms, which is 5124095576030 hours and a rest of 1551615 ms, or 25:51.615.
  const Case cases[] = {
      {0.0, "0:00", "00:00.000"},
      {0.0005, "0:00", "00:00.001"},  // half a millisecond rounds away from zero
      {0.0004999, "0:00", "00:00.000"},
      {59.999, "0:59", "00:59.999"},  // seconds are cut, not rounded
      {61.5, "1:01", "01:01.500"},
      {600.0, "10:00", "10:00.000"},
      {3599.4, "59:59", "59:59.400"},
      {3599.9994, "59:59", "59:59.999"},
      {3599.9995, "1:00:00", "1:00:00.000"},  // rounds up to the hour
      {3600.0, "1:00:00", "1:00:00.000"},
      {3723.5, "1:02:03", "1:02:03.500"},
      {36000.0 * 10, "100:00:00", "100:00:00.000"},
      {-5.0, "0:00", "00:00.000"},
      {-0.0, "0:00", "00:00.000"},
      {nan, "0:00", "00:00.000"},
      {-inf, "0:00", "00:00.000"},
      {inf, "5124095576030:25:51", "5124095576030:25:51.615"},  // the largest millisecond count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_time(c.seconds), c.time) << c.seconds;
    EXPECT_EQ(format_time_ms(c.seconds), c.time_ms) << c.seconds;
  }
}

}  // namespace
}  // namespace korvanta::core
