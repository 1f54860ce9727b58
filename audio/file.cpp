/*
 * Gives one POSIX descriptor a single owner and turns failed opens, stats, seeks and reads into
 * errors that carry the file's name. A descriptor of -1 marks a moved-from object, which has
 * nothing left to close. Seeking and reading share the descriptor's own offset, so each read
 * continues where the last call left it.
 */
#include "audio/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvanta::audio {

Result<File> File::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_error(fmt::format("opening {}", name), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause of the fstat failure is kept first.
    const int err = errno;
    ::close(fd);
    return system_error(fmt::format("opening {}", name), err);
  }
  // A directory opens read-only on Linux and only its reads fail; say so right away.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return system_error(fmt::format("opening {}", name), EISDIR);
  }
  return File(fd, name);
}

File File::adopt(int fd, std::string name) { return File(fd, std::move(name)); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return system_error(fmt::format("reading {}", name_), errno);
  return static_cast<uint64_t>(st.st_size);
}

Result<void> File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    // An offset above INT64_MAX never reaches lseek, so errno says nothing about it and EINVAL is
    // reported.
    return system_error(fmt::format("reading {}", name_), offset > INT64_MAX ? EINVAL : errno);
  }
  return ok();
}

Result<size_t> File::read(std::span<uint8_t> out) {
  size_t done = 0;
  // One call may return less than asked before the end of the file, so only a zero return ends the
  // loop early.
  while (done < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(fmt::format("reading {}", name_), errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<void> File::read_exact(std::span<uint8_t> out) {
  const size_t n = KORVANTA_TRY(read(out));
  if (n < out.size()) {
    return Error("unexpected end of file").context(fmt::format("reading {}", name_));
  }
  return ok();
}

}  // namespace korvanta::audio
