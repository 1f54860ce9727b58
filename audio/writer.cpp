/*
 * Puts bytes into a file through a raw descriptor, with a buffer in front that turns small writes
 * into larger ones. OutputFile owns the descriptor, and -1 marks one that was moved from or
 * closed. BufferedWriter only refers to its OutputFile, which must outlive it, and bytes reach the
 * file through write_all, either on a flush or directly for large runs.
 */
#include "audio/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvanta::audio {

Error io_error(int errnum) {
  char buf[256];
  return Error(strerror_r(errnum, buf, sizeof buf));  // GNU form: returns the text
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return io_error(errno);
  return OutputFile(fd);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing a descriptor it no
// longer owns.
OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::write_all(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return io_error(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    // Bytes remain at this point, so treating zero as progress would loop forever.
    if (n == 0) return io_error(EIO);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return ok();
}

Result<void> OutputFile::seek(uint64_t offset) {
  if (fd_ < 0) return io_error(EBADF);
  // off_t is signed; a larger offset would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return io_error(EINVAL);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return io_error(errno);
  return ok();
}

Result<void> OutputFile::sync() {
  if (fd_ < 0) return io_error(EBADF);
  if (::fsync(fd_) != 0) return io_error(errno);
  return ok();
}

Result<void> OutputFile::close() {
  if (fd_ < 0) return ok();
  // Linux releases the descriptor even when close reports an error; never retry it.
  const int r = ::close(std::exchange(fd_, -1));
  if (r != 0 && errno != EINTR) return io_error(errno);
  return ok();
}

// A capacity of 0 becomes 1, so spare always has at least one byte to offer.
BufferedWriter::BufferedWriter(OutputFile& file, size_t capacity)
    : file_(file), buf_(capacity == 0 ? 1 : capacity) {}

Result<void> BufferedWriter::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return ok();
  if (bytes.size() <= buf_.size() - used_) {
    std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return ok();
  }
  // Older bytes must reach the file before a direct write, or the output would be out of order.
  // With 8000 of 8192 bytes used, 192 more still fit, but 200 flush the 8000 first and are then
  // buffered.
  KORVANTA_TRY(flush());
  if (bytes.size() >= buf_.size()) return file_.write_all(bytes);
  std::memcpy(buf_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return ok();
}

Result<void> BufferedWriter::flush() {
  if (used_ == 0) return ok();
  // What was handed over is gone either way: a failed flush is not repeated by a later one.
  const size_t n = std::exchange(used_, 0);
  return file_.write_all(std::span<const uint8_t>(buf_).first(n));
}

// The span points into the buffer at used_, so fill and commit it before the next write or flush.
// Committing more than its size would make the free-space subtraction in write wrap.
Result<std::span<uint8_t>> BufferedWriter::spare() {
  if (used_ == buf_.size()) KORVANTA_TRY(flush());
  return std::span<uint8_t>(buf_).subspan(used_);
}

}  // namespace korvanta::audio
