#include "core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/text.hpp"

namespace korvanta::core {

namespace {

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens for reading without waiting on a FIFO that has no writer, and refuses anything but a
// regular file. `missing_ok`: nothing at the path gives an empty optional.
Result<std::optional<File>> open_reading(const std::filesystem::path& path, bool missing_ok) {
  const std::string name = path.string();
  const std::string what = fmt::format("opening {}", name);
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (missing_ok && errno == ENOENT) return std::optional<File>();
    return system_error(what, errno);
  }
  File file = File::adopt(fd, name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(what, errno);
  // A directory opens read-only on Linux and only its reads fail; say so right away.
  if (S_ISDIR(st.st_mode)) return system_error(what, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file").context(what);
  // Reads of a regular file never wait anyway; clear the flag so that nothing depends on it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(what, errno);
  return std::optional<File>(std::move(file));
}

Error with_context(Error e, const std::string& context) {
  if (!context.empty()) e.context(context);
  return e;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error("", errno);
  File dir = File::adopt(fd, "");
  KORVANTA_TRY(dir.sync());
  return dir.close();
}

// `rename_file`, with the error number as its result (0 on success).
int rename_errno(const std::filesystem::path& from, const std::filesystem::path& to,
                 Existing existing) {
  if (existing == Existing::replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system does not know the flag (ENOSYS: nor the kernel the call). A hard
  // link fails on any name that is taken, just as the flag would.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // The file has its new name; an old name that cannot be removed only costs a stray link.
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

// --- Fd --------------------------------------------------------------------------------------------

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// --- File ------------------------------------------------------------------------------------------

Result<File> File::open(const std::filesystem::path& path) {
  std::optional<File> file = KORVANTA_TRY(open_reading(path, false));
  return std::move(*file);
}

Result<std::optional<File>> File::open_if_exists(const std::filesystem::path& path) {
  return open_reading(path, true);
}

Result<File> File::create(const std::filesystem::path& path) {
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return system_error("", errno);
  return File(fd, "");
}

File File::adopt(int fd, std::string name) { return File(fd, std::move(name)); }

File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

Error File::failure(std::string_view what, int errnum) const {
  return system_error(name_.empty() ? std::string() : fmt::format("{} {}", what, name_), errnum);
}

Result<uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return failure("reading", errno);
  return static_cast<uint64_t>(st.st_size);
}

Result<void> File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return failure("reading", EINVAL);
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return failure("reading", errno);
  return ok();
}

Result<size_t> File::read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd_.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("reading", errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<void> File::read_exact(std::span<uint8_t> out) {
  const size_t n = KORVANTA_TRY(read(out));
  if (n < out.size()) {
    Error e("unexpected end of file");
    if (!name_.empty()) e.context(fmt::format("reading {}", name_));
    return e;
  }
  return ok();
}

Result<void> File::write_all(std::span<const uint8_t> bytes) {
  if (!fd_) return failure("writing", EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("writing", errno);
    }
    if (n == 0) return failure("writing", EIO);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return ok();
}

Result<void> File::sync() {
  if (!fd_) return failure("writing", EBADF);
  if (::fsync(fd_.get()) != 0) return failure("writing", errno);
  return ok();
}

Result<void> File::close() {
  if (!fd_) return ok();
  // Linux releases the descriptor even when close reports an error; never retry it.
  const int r = ::close(fd_.release());
  if (r != 0 && errno != EINTR) return failure("writing", errno);
  return ok();
}

// --- BufferedWriter --------------------------------------------------------------------------------

BufferedWriter::BufferedWriter(File& file, size_t capacity)
    : file_(file), buf_(capacity == 0 ? 1 : capacity) {}

Result<void> BufferedWriter::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return ok();
  if (bytes.size() <= buf_.size() - used_) {
    std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return ok();
  }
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

Result<std::span<uint8_t>> BufferedWriter::spare() {
  if (used_ == buf_.size()) KORVANTA_TRY(flush());
  return std::span<uint8_t>(buf_).subspan(used_);
}

// --- replace_file ----------------------------------------------------------------------------------

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         Existing existing) {
  if (const int err = rename_errno(from, to, existing); err != 0) return system_error("", err);
  return ok();
}

Result<void> replace_file(const std::filesystem::path& final_path,
                          const std::filesystem::path& temp,
                          const std::function<Result<void>(BufferedWriter&)>& write,
                          Durability durability, KeepTemp keep, const StepContexts& contexts,
                          Existing existing) {
  Result<File> created = File::create(temp);
  if (!created) return with_context(std::move(created).error(), contexts.create);
  // From here on the temporary file is ours to remove.
  const Result<void> written = [&]() -> Result<void> {
    File& file = *created;
    BufferedWriter w(file);
    KORVANTA_TRY(write(w));
    KORVANTA_TRY(w.flush());
    if (durability == Durability::synced) KORVANTA_TRY(file.sync());
    return file.close();
  }();
  if (!written) {
    if (keep != KeepTemp::always) ::unlink(temp.c_str());
    return with_context(written.error(), contexts.write);
  }
  if (const int err = rename_errno(temp, final_path, existing); err != 0) {
    // A finished file whose name was taken meanwhile has nowhere to go.
    const bool taken = existing == Existing::refuse && err == EEXIST;
    if (keep == KeepTemp::never || (taken && keep != KeepTemp::always)) ::unlink(temp.c_str());
    return with_context(system_error("", err), contexts.rename);
  }
  if (durability == Durability::synced) {
    if (auto synced = sync_folder(parent_or_dot(final_path)); !synced)
      return with_context(synced.error(), contexts.rename);
  }
  return ok();
}

}  // namespace korvanta::core
