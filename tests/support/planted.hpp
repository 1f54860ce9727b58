// What a folder from elsewhere (unpacked from an archive, on a shared drive) may hold under a
// temporary name that the program writes to: a symbolic link to a file outside the folder, a
// FIFO, or a second hard link of a file outside the folder. A write under such a name must
// neither change the file outside nor wait on the FIFO.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/fifo.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

enum class Plant { symlink, fifo, hard_link };

inline constexpr Plant kPlants[] = {Plant::symlink, Plant::fifo, Plant::hard_link};

inline const char* plant_name(Plant p) {
  switch (p) {
    case Plant::symlink:
      return "a symbolic link to a file outside";
    case Plant::fifo:
      return "a FIFO";
    case Plant::hard_link:
      return "a hard link of a file outside";
  }
  return "";
}

// `plant` at `at`, pointing at (or linked with) a file of its own outside the folder.
class Planted {
 public:
  Planted(Plant plant, std::filesystem::path at) : plant_(plant), at_(std::move(at)) {
    const std::filesystem::path outside = outside_dir_ / "victim.txt";
    write_file(outside, kOutsideBytes);
    switch (plant) {
      case Plant::symlink:
        std::filesystem::create_symlink(outside, at_);
        break;
      case Plant::fifo:
        fifo_.emplace(at_);
        break;
      case Plant::hard_link:
        std::filesystem::create_hard_link(outside, at_);
        break;
    }
  }

  // What `f()` returns; a test failure when it waited on the FIFO and had to be released.
  template <typename F>
  auto run(F f) const {
    if (fifo_) return fifo_->without_blocking(std::move(f));
    return f();
  }

  // Checks what the write left: the file outside as it was, nothing under the temporary name.
  void expect_untouched() const {
    expect_outside_untouched();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(at_)))
        << plant_name(plant_) << " left at " << at_;
  }
  // The file outside as it was.
  void expect_outside_untouched() const {
    EXPECT_EQ(read_file(outside_dir_ / "victim.txt"), kOutsideBytes) << plant_name(plant_);
  }

 private:
  static constexpr const char* kOutsideBytes = "the user's own file\n";
  Plant plant_;
  std::filesystem::path at_;
  TempDir outside_dir_;
  std::optional<Fifo> fifo_;
};

// A regular file, not a link to one.
inline bool plain_file(const std::filesystem::path& p) {
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(p));
}

}  // namespace korvanta::testing
