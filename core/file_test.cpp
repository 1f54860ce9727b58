#include "core/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/direct_writes.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/renames.hpp"
#include "tests/support/sync_log.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using testing::kFileSystems;
using testing::PlayedRenames;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FileOpen, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  const testing::Fifo fifo(dir / "fifo");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "folder", "opening " + (dir / "folder").string() + ": Is a directory"},
      {fifo.path(), "opening " + fifo.path().string() + ": not a regular file"},
      {"/dev/null", "opening /dev/null: not a regular file"},
      {dir / "gone", "opening " + (dir / "gone").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto opened = fifo.without_blocking([&] { return File::open(c.path); });
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message(), c.message);
  }

  // Only a missing file is no error when it may be missing.
  auto missing = File::open_if_exists(dir / "gone");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto refused = fifo.without_blocking([&] { return File::open_if_exists(fifo.path()); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause(), "not a regular file");

  // A regular file reads as before.
  write_file(dir / "a", "abc");
  auto a = File::open(dir / "a");
  ASSERT_TRUE(a);
  uint8_t buf[8];
  EXPECT_EQ(a->read(buf).value_or(0), 3u);
}

TEST(FileIdentity, ARenameKeepsItALinkHasItsOwnAndNothingHasNone) {
  TempDir dir;
  write_file(dir / "a", "one");
  const auto before = identity_of(dir / "a");
  ASSERT_TRUE(before);
  fs::create_directory(dir / "sub");
  fs::rename(dir / "a", dir / "sub" / "b");
  EXPECT_EQ(identity_of(dir / "sub" / "b"), before);
  fs::create_symlink(dir / "sub" / "b", dir / "link");
  EXPECT_NE(identity_of(dir / "link"), before);
  EXPECT_FALSE(identity_of(dir / "a"));
}

// Whether a file whose identity was taken long ago (an analysis) is still the one at a name: on a
// volume that keeps inode numbers they must match; on one that renumbers its files (FAT and exFAT
// after the kernel evicted the inode, FUSE) an unchanged file may come back with other numbers, so
// there only the size, the time, and a birth time that both report, tell.
TEST(FileIdentity, NumbersTellAFileFromAnotherOnlyWhereTheVolumeKeepsThem) {
  enum class Numbers { same, other_inode, other_device };
  enum class Birth { same, other, absent_now, absent_both };
  enum class Change { none, size, time };
  struct Case {
    bool kept;  // the volume keeps inode numbers
    Numbers numbers;
    Birth birth;
    Change change;
    bool same;
  };
  const Case cases[] = {
      {true, Numbers::same, Birth::same, Change::none, true},
      {true, Numbers::same, Birth::absent_now, Change::none, true},
      {true, Numbers::same, Birth::absent_both, Change::none, true},
      {true, Numbers::other_inode, Birth::same, Change::none, false},
      {true, Numbers::other_inode, Birth::absent_both, Change::none, false},
      {true, Numbers::other_device, Birth::absent_both, Change::none, false},
      {true, Numbers::same, Birth::other, Change::none, false},
      {true, Numbers::same, Birth::same, Change::size, false},
      {true, Numbers::same, Birth::same, Change::time, false},
      // An unchanged file read in again by FAT, exFAT or a FUSE file system.
      {false, Numbers::other_inode, Birth::absent_both, Change::none, true},
      {false, Numbers::other_inode, Birth::same, Change::none, true},
      {false, Numbers::other_inode, Birth::absent_now, Change::none, true},
      {false, Numbers::other_device, Birth::absent_both, Change::none, true},
      {false, Numbers::same, Birth::absent_both, Change::none, true},
      // What still tells another file there.
      {false, Numbers::other_inode, Birth::other, Change::none, false},
      {false, Numbers::same, Birth::other, Change::none, false},
      {false, Numbers::other_inode, Birth::absent_both, Change::size, false},
      {false, Numbers::other_inode, Birth::same, Change::time, false},
      {false, Numbers::same, Birth::absent_both, Change::time, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.kept ? "kept" : "renumbered") << ", numbers " << static_cast<int>(c.numbers)
                 << ", birth " << static_cast<int>(c.birth) << ", change "
                 << static_cast<int>(c.change));
    FileIdentity then;
    then.device = 2049;
    then.inode = 12;
    then.inode_kept = c.kept;
    then.birth = FileTime{1700000000, 5};
    then.size = 1000;
    then.modified = FileTime{1700000100, 7};
    FileIdentity now = then;
    if (c.numbers == Numbers::other_inode) now.inode = 13;
    if (c.numbers == Numbers::other_device) now.device = 2050;
    if (c.birth == Birth::other) now.birth = FileTime{1700000000, 6};
    if (c.birth == Birth::absent_now || c.birth == Birth::absent_both) now.birth.reset();
    if (c.birth == Birth::absent_both) then.birth.reset();
    if (c.change == Change::size) now.size = 1001;
    if (c.change == Change::time) now.modified.nsec = 8;
    EXPECT_EQ(same_file(then, now), c.same);
  }

  // A volume of one kind then and of another now is another volume.
  FileIdentity kept, renumbered;
  renumbered.inode_kept = false;
  EXPECT_FALSE(same_file(kept, renumbered));
  EXPECT_FALSE(same_file(renumbered, kept));
}

// The kind of volume is read from the one that holds what the identity describes: the folder's
// own for a link not followed, the target's for a link followed.
TEST(FileIdentity, SaysWhetherItsVolumeKeepsInodeNumbers) {
  TempDir dir;
  write_file(dir / "a", "one");
  fs::create_symlink("/proc/self/status", dir / "to-proc");
  const auto shm = fs::path("/dev/shm") / fs::path(dir.path()).filename();
  write_file(shm, "two");
  struct Case {
    fs::path path;
    bool follow;
    bool kept;
  };
  const Case cases[] = {
      {dir / "a", false, true},            // the test folder's disk (ext4 or tmpfs here)
      {shm, true, true},                   // tmpfs
      {"/proc/self/status", true, false},  // a kind not known to keep them
      {dir / "to-proc", false, true},
      {dir / "to-proc", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.follow ? ", followed" : ""));
    const std::optional<FileIdentity> id =
        c.follow ? std::optional(identity_followed(c.path).value()) : identity_of(c.path);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->inode_kept, c.kept);
  }
  fs::remove(shm);
}

// The names of a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClaimTemp, WhatNoOneHoldsIsRemovedAndNothingElse) {
  TempDir dir, outside;
  auto held = claim_temp(dir.path(), "ffmpeg", ".part");
  ASSERT_TRUE(held) << held.error().message();
  const std::string held_name = held->path().filename();
  EXPECT_EQ(held->path().parent_path(), dir.path());
  EXPECT_TRUE(held_name.starts_with("ffmpeg.") && held_name.ends_with(".part") &&
              held_name.size() == std::string("ffmpeg.XXXXXX.part").size())
      << held_name;
  ASSERT_TRUE(held->file().write_all(bytes_of("half an asset")));

  // Left by an installation that was killed, and what only looks like it.
  write_file(dir / "ffmpeg.k3J9aQ.part", "left behind");
  const std::vector<std::string> others = {"deno.k3J9aQ.part",    "ffmpeg.k3J9a-.part",
                                           "ffmpeg.k3J9a.part",   "ffmpeg.k3J9aQ.unzipped",
                                           "ffmpeg.k3J9aQ.partx", "ffmpeg.part"};
  for (const std::string& name : others) write_file(dir / name, "x");
  fs::create_directory(dir / "ffmpeg.F0lder.part");
  write_file(outside / "mine", "the user's");
  fs::create_symlink(outside / "mine", dir / "ffmpeg.L1nked.part");

  remove_unheld_temps(dir.path(), "ffmpeg", ".part");
  std::vector<std::string> want = others;
  want.insert(want.end(), {held_name, "ffmpeg.F0lder.part", "ffmpeg.L1nked.part"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
  EXPECT_EQ(read_file(held->path()), "half an asset");
  EXPECT_EQ(read_file(outside / "mine"), "the user's");

  // A claim renamed into place stays there; one dropped goes.
  ASSERT_TRUE(held->rename_to(dir / "ffmpeg", Existing::replace));
  { const ClaimedTemp done = std::move(*held); }
  EXPECT_EQ(read_file(dir / "ffmpeg"), "half an asset");
  fs::path dropped;
  {
    auto claimed = claim_temp(dir.path(), "ffmpeg", ".part");
    ASSERT_TRUE(claimed);
    dropped = claimed->path();
    EXPECT_TRUE(fs::exists(dropped));
  }
  EXPECT_FALSE(fs::exists(dropped));
}

// What one replace_file call leaves: the error (empty on success) and the two files' contents
// ("-" for no file).
struct Outcome {
  std::string error, final_text, temp_text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{" << o.error << " | " << o.final_text << " | " << o.temp_text << "}";
}

std::string contents(const fs::path& p) {
  if (fs::is_directory(p)) return "folder";
  return fs::exists(p) ? read_file(p) : "-";
}

TEST(ReplaceFile, EachFailureLeavesWhatItsRuleSays) {
  enum class Fault { none, write, rename };
  struct Case {
    Fault fault;
    KeepTemp keep;
    Outcome outcome;
  };
  const StepContexts named{"creating t", "writing t", "renaming to f"};
  const Case cases[] = {
      {Fault::none, KeepTemp::never, {"", "new", "-"}},
      {Fault::write, KeepTemp::never, {"writing t: disk full", "old", "-"}},
      {Fault::write, KeepTemp::when_complete, {"writing t: disk full", "old", "-"}},
      {Fault::write, KeepTemp::always, {"writing t: disk full", "old", "ne"}},
      {Fault::rename, KeepTemp::never, {"renaming to f: Is a directory", "folder", "-"}},
      {Fault::rename, KeepTemp::when_complete, {"renaming to f: Is a directory", "folder", "new"}},
      {Fault::rename, KeepTemp::always, {"renaming to f: Is a directory", "folder", "new"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path final_path = dir / "f", temp = dir / "t";
    if (c.fault == Fault::rename) {
      fs::create_directories(final_path / "inside");
    } else {
      write_file(final_path, "old");
    }
    const auto r = replace_file(
        final_path, temp,
        [&](BufferedWriter& w) -> Result<void> {
          if (c.fault != Fault::write) return w.write(bytes_of("new"));
          KORVANTA_TRY(w.write(bytes_of("ne")));
          KORVANTA_TRY(w.flush());
          return Error("disk full");
        },
        Durability::none, c.keep, named);
    const Outcome got{r ? "" : r.error().message(), contents(final_path), contents(temp)};
    EXPECT_EQ(got, c.outcome) << static_cast<int>(c.fault) << " " << static_cast<int>(c.keep);
  }
}

// What a path holds, in short: "-" for nothing, "link" for a symbolic link, "folder" and what its
// file "inside" holds for a folder, else the file's bytes.
std::string held(const fs::path& p) {
  const fs::file_status st = fs::symlink_status(p);
  if (!fs::exists(st)) return "-";
  if (fs::is_symlink(st)) return "link";
  if (fs::is_directory(st)) return "folder " + held(p / "inside");
  return read_file(p);
}

TEST(RenameFile, RefusingNeverReplacesOnAnyFileSystemAndWorksOnEvery) {
  enum class Target { none, file, dangling_link, empty_folder, inside_itself };
  struct Case {
    const char* name;
    Existing existing;
    Target target;
    std::string error;  // empty: renamed
  };
  const Case cases[] = {
      {"a free name", Existing::refuse, Target::none, ""},
      {"a file", Existing::refuse, Target::file, "File exists"},
      {"a dangling link", Existing::refuse, Target::dangling_link, "File exists"},
      {"an empty folder", Existing::refuse, Target::empty_folder, "File exists"},
      {"a folder into itself", Existing::refuse, Target::inside_itself, "Invalid argument"},
      {"a file, replaced", Existing::replace, Target::file, ""},
  };
  for (const testing::RenameAnswers& system : kFileSystems) {
    const PlayedRenames playing(system);
    for (const bool folder : {false, true}) {
      for (const Case& c : cases) {
        if (c.target == Target::inside_itself && !folder) continue;
        if (c.existing == Existing::replace && folder) continue;
        SCOPED_TRACE(::testing::Message() << system.name << ": " << (folder ? "a folder" : "a file")
                                          << " onto " << c.name);
        TempDir dir;
        const fs::path from = dir / "new";
        const fs::path to = c.target == Target::inside_itself ? from / "sub" : dir / "taken";
        if (folder) {
          fs::create_directory(from);
          write_file(from / "inside", "new");
        } else {
          write_file(from, "new");
        }
        if (c.target == Target::file) write_file(to, "older");
        if (c.target == Target::dangling_link) fs::create_symlink(dir / "gone", to);
        if (c.target == Target::empty_folder) fs::create_directory(to);
        const std::string source = held(from), target = held(to);

        const auto r = rename_file(from, to, c.existing);
        EXPECT_EQ(r ? "" : r.error().message(), c.error);
        if (c.error.empty()) {
          EXPECT_EQ(held(from), "-");
          EXPECT_EQ(held(to), source);
        } else {
          EXPECT_EQ(held(from), source);
          if (c.target != Target::inside_itself) {
            EXPECT_EQ(held(to), target);
          }
        }
      }
    }
  }
}

TEST(ReplaceFile, ATakenNameIsNeverReplacedAndItsTemporaryFileGoesUnlessAlwaysKept) {
  const StepContexts named{"creating t", "writing t", "renaming to f"};
  for (const testing::RenameAnswers& system : kFileSystems) {
    const PlayedRenames playing(system);
    for (const KeepTemp keep : {KeepTemp::never, KeepTemp::when_complete, KeepTemp::always}) {
      SCOPED_TRACE(::testing::Message() << system.name << ", " << static_cast<int>(keep));
      TempDir dir;
      write_file(dir / "f", "older");
      const auto r = replace_file(
          dir / "f", dir / "t", [](BufferedWriter& w) { return w.write(bytes_of("new")); },
          Durability::synced, keep, named, Existing::refuse);
      const Outcome got{r ? "" : r.error().message(), contents(dir / "f"), contents(dir / "t")};
      EXPECT_EQ(got, (Outcome{"renaming to f: File exists", "older",
                              keep == KeepTemp::always ? "new" : "-"}));
    }
  }
  // A free name is written as by a replacing call.
  TempDir dir;
  ASSERT_TRUE(replace_file(
      dir / "f", dir / "t", [](BufferedWriter& w) { return w.write(bytes_of("new")); },
      Durability::synced, KeepTemp::when_complete, {}, Existing::refuse));
  EXPECT_EQ((Outcome{"", contents(dir / "f"), contents(dir / "t")}), (Outcome{"", "new", "-"}));
}

TEST(ReplaceFile, ATemporaryNameInTheWayIsLeftAlone) {
  TempDir dir;
  fs::create_directories(dir / "t" / "inside");
  write_file(dir / "f", "old");
  const auto r =
      replace_file(dir / "f", dir / "t", [](BufferedWriter& w) { return w.write(bytes_of("new")); },
                   Durability::synced, KeepTemp::never, {"creating t", "", ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "creating t: Is a directory");
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "t" / "inside"));

  // Without contexts a failure is the system's text alone.
  const auto bare = replace_file(dir / "f", dir / "t", [](BufferedWriter&) { return ok(); },
                                 Durability::none, KeepTemp::never, {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "Is a directory");
}

// Whatever holds the temporary name goes first: the write never reaches the file behind a link,
// never waits on a FIFO, and never shares its bytes with another name of the file.
TEST(ReplaceFile, WhatHoldsTheTemporaryNameIsRemovedNotWrittenThrough) {
  for (const testing::Plant plant : testing::kPlants) {
    SCOPED_TRACE(testing::plant_name(plant));
    TempDir dir;
    const testing::Planted planted(plant, dir / "t");
    const auto r = planted.run([&] {
      return replace_file(dir / "f", dir / "t",
                          [](BufferedWriter& w) { return w.write(bytes_of("new")); },
                          Durability::none, KeepTemp::always, {});
    });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(testing::plain_file(dir / "f"));
    EXPECT_EQ(read_file(dir / "f"), "new");
    planted.expect_untouched();
  }
}

// Two running copies of the program save one folder's cut list through the same temporary name:
// A writes and waits, B starts (its creation takes the name from A's file) and writes half, then A
// finishes, its write whole or failed, and then B. The final name only ever holds a file that its
// writer finished, and each answer tells what became of that writer's own bytes.
TEST(ReplaceFile, TwoWritersAtOneTemporaryNameNeverPublishAHalfWrittenFile) {
  for (const bool a_fails : {false, true}) {
    SCOPED_TRACE(a_fails ? "A's write fails" : "A's write is whole");
    TempDir dir;
    const fs::path final_path = dir / "f", temp = dir / "t";
    write_file(final_path, "old");
    std::latch a_written(1), b_half(1), a_done(1);
    Result<void> b = Error("not run");
    std::thread writer_b([&] {
      a_written.wait();
      b = replace_file(final_path, temp,
                       [&](BufferedWriter& w) -> Result<void> {
                         KORVANTA_TRY(w.write(bytes_of("B, half")));
                         KORVANTA_TRY(w.flush());
                         b_half.count_down();
                         a_done.wait();
                         return w.write(bytes_of(" and the rest"));
                       },
                       Durability::synced, KeepTemp::when_complete, {"", "", "renaming to f"});
    });
    const auto a = replace_file(final_path, temp,
                                [&](BufferedWriter& w) -> Result<void> {
                                  KORVANTA_TRY(w.write(bytes_of("all of A")));
                                  KORVANTA_TRY(w.flush());
                                  a_written.count_down();
                                  b_half.wait();
                                  if (a_fails) return Error("disk full");
                                  return ok();
                                },
                                Durability::synced, KeepTemp::when_complete,
                                {"", "writing t", "renaming to f"});
    const std::string after_a = contents(final_path);
    a_done.count_down();
    writer_b.join();

    EXPECT_EQ(after_a, "old");
    EXPECT_EQ(a ? "" : a.error().message(),
              a_fails ? "writing t: disk full" : "renaming to f: " + std::string(kNameTaken));
    EXPECT_TRUE(!a && name_taken(a.error()) == !a_fails);
    EXPECT_EQ(b ? "" : b.error().message(), "");
    EXPECT_EQ(contents(final_path), "B, half and the rest");
    EXPECT_EQ(contents(temp), "-");
  }
}

// A temporary file written and closed, then another copy of the program removes its name and
// makes its own file there, half written. Nothing of this one's is left at the name, but the file
// is still this object's: its number cannot have passed to the newcomer (ext4 gives a freed
// inode's number to the next new file at once), so neither the rename nor the removal takes the
// newcomer for it.
TEST(TempFile, AFileClosedAndThenOvertakenIsNeverTakenForTheOneMadeAtItsNameSince) {
  for (const bool renaming : {true, false}) {
    SCOPED_TRACE(renaming ? "renamed" : "removed after a failed write");
    TempDir dir;
    const fs::path final_path = dir / "f", temp = dir / "t";
    write_file(final_path, "old");
    auto made = TempFile::create(temp);
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(made->file().write_all(bytes_of("all of mine")));
    ASSERT_TRUE(made->file().close());

    ASSERT_EQ(::unlink(temp.c_str()), 0);
    const int other = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    const Fd other_file(other);
    ASSERT_EQ(::write(other, "{\"half", 6), 6);

    if (renaming) {
      const auto renamed = made->rename_to(final_path, Existing::replace);
      EXPECT_EQ(renamed ? "ok" : renamed.error().message(), kNameTaken);
    } else {
      made->remove();
    }
    EXPECT_EQ(contents(final_path), "old");
    EXPECT_EQ(contents(temp), "{\"half");
  }
}

TEST(ReplaceFile, ADurableWriteSyncsTheFileThenItsFolder) {
  TempDir dir;
  const std::string real = fs::canonical(dir.path()).string();
  const auto write = [](BufferedWriter& w) { return w.write(bytes_of("new")); };
  {
    testing::SyncLog log;
    ASSERT_TRUE(replace_file(dir / "f", dir / "t", write, Durability::synced, KeepTemp::never, {}));
    EXPECT_EQ(log.paths(), (std::vector<std::string>{real + "/t", real}));
  }
  {
    testing::SyncLog log;
    ASSERT_TRUE(replace_file(dir / "g", dir / "t", write, Durability::none, KeepTemp::never, {}));
    EXPECT_TRUE(log.paths().empty());
  }
  EXPECT_EQ(read_file(dir / "f"), "new");
  EXPECT_EQ(read_file(dir / "g"), "new");
}

// A direct write lands every byte where write_all would, whatever the file system answers, and
// leaves the descriptor as it found it.
TEST(WriteAllDirect, EveryByteLandsOnEveryFileSystem) {
  const testing::DirectAnswers file_systems[] = {
      {"the machine's own"},
      {"no alignment reported (tmpfs)", false},
      {"O_DIRECT refused", true, EINVAL},
      {"every direct write refused", true, 0, EINVAL},
      {"direct writes refused after the first", true, 0, EINVAL, 1},
  };
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {0, 4093, kMiB - 1, kMiB + 513, 9 * kMiB + 7};
  std::string bytes(9 * kMiB + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7919) % 26);
  TempDir dir;
  for (const auto& answers : file_systems) {
    for (const size_t size : sizes) {
      for (const size_t before : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(::testing::Message()
                     << answers.name << ", " << size << " bytes after " << before);
        const testing::PlayedDirectWrites played(answers);
        const std::string head(before, '<');
        const std::string_view run = std::string_view(bytes).substr(0, size);
        auto file = File::create_temp(dir / "f");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->write_all(bytes_of(head)));
        const auto written = file->write_all_direct(bytes_of(run));
        ASSERT_TRUE(written.has_value()) << written.error().message();
        EXPECT_FALSE(played.direct_left_on());
        ASSERT_TRUE(file->write_all(bytes_of(">")));  // where the position was left
        ASSERT_TRUE(file->close());
        EXPECT_TRUE(read_file(dir / "f") == head + std::string(run) + ">");
      }
    }
  }
}

TEST(WriteAllDirect, ADiskErrorIsReportedAndTheFlagCleared) {
  TempDir dir;
  const testing::PlayedDirectWrites played({"a full disk", true, 0, ENOSPC, 1});
  auto file = File::create_temp(dir / "f");
  ASSERT_TRUE(file.has_value());
  const auto written = file->write_all_direct(bytes_of(std::string(9 << 20, 'x')));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "No space left on device");
  EXPECT_FALSE(played.direct_left_on());
}

// Where the file system takes direct writes, a large run leaves no more than its unaligned tail
// in the page cache.
TEST(WriteAllDirect, ALargeRunLeavesOnlyItsTailInThePageCache) {
  TempDir dir;
  if (!testing::takes_direct_writes(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " takes no direct writes";
  const testing::PlayedDirectWrites played({"the machine's own"});
  const std::string bytes((9 << 20) + 7, 'x');
  auto file = File::create_temp(dir / "f");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all_direct(bytes_of(bytes)));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_GT(played.writes(), 0u);
  EXPECT_LE(testing::cached_bytes(dir / "f"), 4096u);
  EXPECT_TRUE(read_file(dir / "f") == bytes);
}

}  // namespace
}  // namespace korvanta::core
