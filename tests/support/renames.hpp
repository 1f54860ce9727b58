// A file system that lacks the calls a refusing rename asks for first, played for one scope: the
// machines the tests run on (ext4, tmpfs) know renameat2 with RENAME_NOREPLACE and hard links,
// while FUSE mounts and SMB shares may answer either with an error.
#pragma once

#include <cerrno>

#include "core/file_internal.hpp"

namespace korvanta::testing {

// What renameat2 answers to RENAME_NOREPLACE and what link answers: the system's own call (0)
// or a failure with that error number.
struct RenameAnswers {
  const char* name;
  int noreplace_error = 0;
  int link_error = 0;
};

// The file systems a refusing rename must work on.
inline constexpr RenameAnswers kFileSystems[] = {
    {"ext4"},
    {"no RENAME_NOREPLACE", EINVAL},
    {"no renameat2", ENOSYS},
    {"no RENAME_NOREPLACE and no hard links (a FUSE mount)", EINVAL, EPERM},
    {"no renameat2 and no hard links (an SMB share)", ENOSYS, EOPNOTSUPP},
};

// Plays `answers` for as long as it lives (one at a time).
class PlayedRenames {
 public:
  explicit PlayedRenames(const RenameAnswers& answers) {
    noreplace_error_ = answers.noreplace_error;
    link_error_ = answers.link_error;
    real_ = core::file_internal::system_rename_calls();
    core::file_internal::rename_calls() = {
        [](const char* from, const char* to) {
          return noreplace_error_ != 0 ? fail(noreplace_error_) : real_.rename_noreplace(from, to);
        },
        [](const char* from, const char* to) {
          return link_error_ != 0 ? fail(link_error_) : real_.link(from, to);
        }};
  }
  ~PlayedRenames() {
    core::file_internal::rename_calls() = core::file_internal::system_rename_calls();
  }
  PlayedRenames(const PlayedRenames&) = delete;
  PlayedRenames& operator=(const PlayedRenames&) = delete;

 private:
  static int fail(int errnum) {
    errno = errnum;
    return -1;
  }
  static inline int noreplace_error_ = 0;
  static inline int link_error_ = 0;
  static inline core::file_internal::RenameCalls real_{};
};

}  // namespace korvanta::testing
