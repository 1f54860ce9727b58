#include "core/file.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fifo.hpp"
#include "tests/support/sync_log.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::core {
namespace {

// Set while a test plays a file system whose rename cannot refuse to replace: renameat2 then
// answers RENAME_NOREPLACE with EINVAL, as such a file system does.
std::atomic<bool> g_rename_cannot_refuse{false};

}  // namespace
}  // namespace korvanta::core

// Every renameat2 of the test executable comes here first.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
  if (korvanta::core::g_rename_cannot_refuse && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
  return real(from_dir, from, to_dir, to, flags);
}

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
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

TEST(RenameFile, RefusingLeavesWhateverHasTheNameOnEveryFileSystem) {
  enum class Target { none, file, dangling_link, folder };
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
      {"a folder", Existing::refuse, Target::folder, "File exists"},
      {"a file, replaced", Existing::replace, Target::file, ""},
  };
  for (const bool cannot_refuse : {false, true}) {
    g_rename_cannot_refuse = cannot_refuse;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (cannot_refuse ? ", by a link" : ""));
      TempDir dir;
      const fs::path from = dir / "new", to = dir / "taken";
      write_file(from, "new");
      if (c.target == Target::file) write_file(to, "older");
      if (c.target == Target::dangling_link) fs::create_symlink(dir / "gone", to);
      if (c.target == Target::folder) fs::create_directory(to);
      const auto r = rename_file(from, to, c.existing);
      EXPECT_EQ(r ? "" : r.error().message(), c.error);
      if (c.error.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
        EXPECT_EQ(read_file(to), "new");
        continue;
      }
      EXPECT_EQ(read_file(from), "new");
      switch (c.target) {
        case Target::file:
          EXPECT_EQ(read_file(to), "older");
          break;
        case Target::dangling_link:
          EXPECT_TRUE(fs::is_symlink(to));
          break;
        default:
          EXPECT_TRUE(fs::is_directory(to));
      }
    }
  }
  g_rename_cannot_refuse = false;
}

TEST(ReplaceFile, ATakenNameIsNeverReplacedAndItsTemporaryFileGoesUnlessAlwaysKept) {
  const StepContexts named{"creating t", "writing t", "renaming to f"};
  for (const bool cannot_refuse : {false, true}) {
    g_rename_cannot_refuse = cannot_refuse;
    for (const KeepTemp keep : {KeepTemp::never, KeepTemp::when_complete, KeepTemp::always}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(keep) << (cannot_refuse ? " link" : ""));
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
  g_rename_cannot_refuse = false;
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

}  // namespace
}  // namespace korvanta::core
