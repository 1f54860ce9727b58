// Bytes as an open file without touching the disk (a memfd), for the fuzz targets of readers that
// take a `File`.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/file.hpp"

namespace korvanta::testing {

// The bytes in a memfd, its offset after them, for readers of a plain descriptor; -1 when the
// system refuses the memfd or a write to it. The caller closes it.
inline int memory_fd(const uint8_t* data, size_t size) {
  const int fd = memfd_create("korvanta-fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

// Absent when the system refuses the memfd or a write to it.
inline std::optional<core::File> memory_file(const uint8_t* data, size_t size) {
  const int fd = memory_fd(data, size);
  if (fd < 0) return std::nullopt;
  return core::File::adopt(fd, "fuzz input");
}

}  // namespace korvanta::testing
