// The system calls under `rename_file` that a file system may lack, as a table that the tests
// replace to play such a file system (the machines the tests run on support both); not part of
// the interface of core/file.hpp.
#pragma once

namespace korvanta::core::file_internal {

struct RenameCalls {
  // renameat2 with RENAME_NOREPLACE: 0, or -1 with errno set.
  int (*rename_noreplace)(const char* from, const char* to);
  // link(2): 0, or -1 with errno set.
  int (*link)(const char* from, const char* to);
};

// The calls in use: the system's own unless a test put others in their place.
RenameCalls& rename_calls();

// The system's own calls.
RenameCalls system_rename_calls();

}  // namespace korvanta::core::file_internal
