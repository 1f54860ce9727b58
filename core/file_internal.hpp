// The system calls under `rename_file` and `File::write_all_direct` that a file system may lack
// or answer differently, as tables that the tests replace to play such a file system (the
// machines the tests run on support them all); not part of the interface of core/file.hpp.
#pragma once

#include <sys/types.h>

#include <cstddef>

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

struct DirectCalls {
  // The alignment that a direct write asks of its memory and of its file offset, the larger of
  // the two as statx reports them (STATX_DIOALIGN); 0 when the file system reports none.
  size_t (*alignment)(int fd);
  // Turns O_DIRECT on or off for the descriptor (fcntl F_SETFL): 0, or -1 with errno set.
  int (*set_direct)(int fd, bool on);
  // write(2) while O_DIRECT is on.
  ssize_t (*write)(int fd, const void* data, size_t n);
};

DirectCalls& direct_calls();
DirectCalls system_direct_calls();

}  // namespace korvanta::core::file_internal
