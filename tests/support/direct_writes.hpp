// Direct writes as the tests see them: how much of a file the page cache holds, whether the file
// system of a folder takes direct writes at all, and file systems that answer the calls of a
// direct write otherwise than the machine's own, played for one scope.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/file_internal.hpp"

namespace korvanta::testing {

// The bytes of the file at `path` that the page cache holds, in whole pages.
inline size_t cached_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<size_t>(st.st_size);
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t cached = 0;
  if (size > 0) {
    // Mapping a file reads none of it; mincore tells which of its pages are in memory.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
    std::vector<unsigned char> pages((size + page - 1) / page);
    ::mincore(map, size, pages.data());
    for (const unsigned char p : pages) cached += (p & 1u) ? page : 0;
    ::munmap(map, size);
  }
  ::close(fd);
  return cached;
}

// Whether the file system of `folder` reports an alignment for direct writes (it does so for
// regular files only: a probe is made and removed).
inline bool takes_direct_writes(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / ".direct-write-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool takes = core::file_internal::system_direct_calls().alignment(fd) != 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return takes;
}

// How a file system answers a direct write: with the machine's own calls (0), or with no
// alignment reported, the flag refused, or its direct writes refused from the given one on.
struct DirectAnswers {
  const char* name;
  bool reports_alignment = true;
  int flag_error = 0;
  int write_error = 0;
  size_t writes_before_error = 0;  // direct writes that succeed before `write_error`
};

// Plays `answers` for as long as it lives (one at a time). A file system that takes no direct
// write at all is played as one that reports 512 bytes.
class PlayedDirectWrites {
 public:
  explicit PlayedDirectWrites(const DirectAnswers& answers) {
    answers_ = answers;
    writes_ = 0;
    direct_on_ = false;
    real_ = core::file_internal::system_direct_calls();
    core::file_internal::direct_calls() = {
        [](int fd) -> size_t {
          if (!answers_.reports_alignment) return 0;
          const size_t own = real_.alignment(fd);
          return own != 0 ? own : 512;
        },
        [](int fd, bool on) {
          if (on && answers_.flag_error != 0) return fail(answers_.flag_error);
          const int r = real_.set_direct(fd, on);
          if (r == 0) direct_on_ = on;
          return r;
        },
        [](int fd, const void* data, size_t n) -> ssize_t {
          if (answers_.write_error != 0 && writes_ >= answers_.writes_before_error)
            return fail(answers_.write_error);
          ++writes_;
          return real_.write(fd, data, n);
        }};
  }
  ~PlayedDirectWrites() {
    core::file_internal::direct_calls() = core::file_internal::system_direct_calls();
  }
  PlayedDirectWrites(const PlayedDirectWrites&) = delete;
  PlayedDirectWrites& operator=(const PlayedDirectWrites&) = delete;

  // Direct writes that reached the file system, and whether O_DIRECT was left on.
  size_t writes() const { return writes_; }
  bool direct_left_on() const { return direct_on_; }

 private:
  static int fail(int errnum) {
    errno = errnum;
    return -1;
  }
  static inline DirectAnswers answers_{};
  static inline size_t writes_ = 0;
  static inline bool direct_on_ = false;
  static inline core::file_internal::DirectCalls real_{};
};

}  // namespace korvanta::testing
