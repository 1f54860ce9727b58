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

// Absent when the system refuses the memfd or a write to it.
inline std::optional<core::File> memory_file(const uint8_t* data, size_t size) {
  const int fd = memfd_create("korvanta-fuzz", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  return core::File::adopt(fd, "fuzz input");
}

}  // namespace korvanta::testing
