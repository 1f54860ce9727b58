// A FIFO with no writer, the kind of path that makes a plain open() wait forever, and a guard
// that runs code given such a path: when the code has not returned after a few seconds it counts
// as blocked, and the guard opens both ends of the FIFO so that the code can finish.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace korvanta::testing {

class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
  }
  ~Fifo() { std::filesystem::remove(path_); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // What `f()` returns; a failure of the test when it had to be released.
  template <typename F>
  auto without_blocking(F f) const {
    auto result = std::async(std::launch::async, std::move(f));
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on the FIFO " << path_;
      // A reader waits for a writer and a writer for a reader: open both ends, and drain what a
      // writer sends until the code is done.
      const int in = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int out = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      char drained[4096];
      while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (in >= 0) (void)!::read(in, drained, sizeof drained);
      }
      if (out >= 0) ::close(out);
      if (in >= 0) ::close(in);
    }
    return result.get();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace korvanta::testing
