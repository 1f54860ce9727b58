#include "core/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include "core/file_internal.hpp"
#include "core/text.hpp"

namespace korvanta::core {

namespace file_internal {

RenameCalls system_rename_calls() {
  return {[](const char* from, const char* to) {
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
          },
          [](const char* from, const char* to) { return ::link(from, to); }};
}

RenameCalls& rename_calls() {
  static RenameCalls calls = system_rename_calls();
  return calls;
}

DirectCalls system_direct_calls() {
  return {[](int fd) -> size_t {
            struct statx st {};
            if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) != 0) return 0;
            if (!(st.stx_mask & STATX_DIOALIGN)) return 0;
            if (st.stx_dio_mem_align == 0 || st.stx_dio_offset_align == 0) return 0;
            return std::max(st.stx_dio_mem_align, st.stx_dio_offset_align);
          },
          [](int fd, bool on) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0) return -1;
            return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT);
          },
          [](int fd, const void* data, size_t n) { return ::write(fd, data, n); }};
}

DirectCalls& direct_calls() {
  static DirectCalls calls = system_direct_calls();
  return calls;
}

}  // namespace file_internal

namespace {

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `path` itself (a link at it not followed) is the file with this device and inode.
bool name_holds(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode;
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
  const file_internal::RenameCalls& calls = file_internal::rename_calls();
  if (calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
  // EINVAL: the file system does not know the flag (ENOSYS: nor the kernel the call), or a
  // folder was to go into itself, which the plain rename below reports as such.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A hard link fails on any name that is taken, just as the flag would.
  if (calls.link(from.c_str(), to.c_str()) == 0) {
    // The file has its new name; an old name that cannot be removed only costs a stray link.
    ::unlink(from.c_str());
    return 0;
  }
  // EPERM: no hard links on this file system, or `from` is a folder; EOPNOTSUPP: none here.
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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

namespace {

// `File::create_temp`'s steps: the new file's descriptor, or -1 with errno set.
int create_temp_fd(const std::filesystem::path& path) {
  // unlink answers EISDIR for a folder, which stays.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

Result<File> File::create_temp(const std::filesystem::path& path) {
  const int fd = create_temp_fd(path);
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

namespace {
// A direct write hands the disk runs of this size from an aligned buffer of the call's own.
constexpr size_t kDirectRun = size_t{4} << 20;
// Below this the page cache costs too little to be worth going around.
constexpr size_t kDirectLeast = size_t{1} << 20;
constexpr size_t kPage = 4096;
}  // namespace

Result<void> File::write_all_direct(std::span<const uint8_t> bytes) {
  if (!fd_) return failure("writing", EBADF);
  const file_internal::DirectCalls& calls = file_internal::direct_calls();
  const size_t align = bytes.size() < kDirectLeast ? 0 : calls.alignment(fd_.get());
  if (align == 0 || kDirectRun % align != 0) return write_all(bytes);
  const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (at < 0) return write_all(bytes);
  // What lies before the first aligned offset goes through the cache.
  const size_t head = std::min(bytes.size(), (align - static_cast<size_t>(at) % align) % align);
  KORVANTA_TRY(write_all(bytes.first(head)));
  bytes = bytes.subspan(head);
  const std::unique_ptr<uint8_t, decltype(&std::free)> run(
      static_cast<uint8_t*>(std::aligned_alloc(std::max(align, kPage), kDirectRun)), &std::free);
  if (!run || calls.set_direct(fd_.get(), true) != 0) return write_all(bytes);
  int err = 0;
  while (bytes.size() >= align) {
    const size_t n = std::min(kDirectRun, bytes.size() / align * align);
    std::memcpy(run.get(), bytes.data(), n);
    const ssize_t w = calls.write(fd_.get(), run.get(), n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // EINVAL: the file system takes no direct write here after all; the cache takes the rest.
      if (errno != EINVAL) err = errno;
      break;
    }
    if (w == 0) {
      err = EIO;
      break;
    }
    bytes = bytes.subspan(static_cast<size_t>(w));
    if (static_cast<size_t>(w) % align != 0) break;  // cut short off the alignment
  }
  if (calls.set_direct(fd_.get(), false) != 0 && err == 0) err = errno;
  if (err != 0) return failure("writing", err);
  // The tail, shorter than the alignment, or all that the direct writes left.
  return write_all(bytes);
}

Result<void> File::sync() {
  if (!fd_) return failure("writing", EBADF);
  if (::fsync(fd_.get()) != 0) return failure("writing", errno);
  return ok();
}

Result<void> File::set_permissions(unsigned mode) {
  if (!fd_) return failure("writing", EBADF);
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return failure("writing", errno);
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

// --- FileIdentity ----------------------------------------------------------------------------------

namespace {

// Whether a volume of this statfs type keeps an inode's number while it is mounted (the kinds
// that `FileIdentity::inode_kept` names).
bool keeps_inode_numbers(uint64_t type) {
  constexpr uint64_t kKept[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
      0x3153464A,  // JFS
      0x52654973,  // ReiserFS
      0x3434,      // NILFS2
      0xCA451A4E,  // bcachefs
      0x2FC12FC1,  // ZFS
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0x794C7630,  // overlayfs
  };
  return std::find(std::begin(kKept), std::end(kKept), type) != std::end(kKept);
}

// The identity of what `path` names, or of what it leads to with `follow`; the error number when
// it cannot be had. The file's metadata and its volume's type are read through one descriptor,
// so that both are of the same file.
std::variant<FileIdentity, int> identity_at(const std::filesystem::path& path, bool follow) {
  const int fd = open_retrying(path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  const Fd held(fd);
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return errno;
  struct statfs volume {};
  const bool kept = ::fstatfs(fd, &volume) == 0 &&
                    keeps_inode_numbers(static_cast<uint64_t>(volume.f_type) & 0xFFFFFFFF);
  const auto time_of = [](const statx_timestamp& t) { return FileTime{t.tv_sec, t.tv_nsec}; };
  FileIdentity id;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  id.inode_kept = kept;
  if ((st.stx_mask & STATX_BTIME) != 0) id.birth = time_of(st.stx_btime);
  id.size = st.stx_size;
  id.modified = time_of(st.stx_mtime);
  return id;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  auto id = identity_at(path, false);
  if (const auto* found = std::get_if<FileIdentity>(&id)) return *found;
  return std::nullopt;
}

Result<FileIdentity> identity_followed(const std::filesystem::path& path) {
  auto id = identity_at(path, true);
  if (const auto* found = std::get_if<FileIdentity>(&id)) return *found;
  return system_error("", std::get<int>(id));
}

bool same_file(const FileIdentity& then, const FileIdentity& now) {
  if (then.size != now.size || then.modified != now.modified) return false;
  if (then.birth && now.birth && *then.birth != *now.birth) return false;
  if (then.inode_kept != now.inode_kept) return false;
  return !then.inode_kept || (then.device == now.device && then.inode == now.inode);
}

// --- TempFile --------------------------------------------------------------------------------------

bool name_taken(const Error& e) { return e.cause() == kNameTaken; }

Result<TempFile> TempFile::create(const std::filesystem::path& path) {
  const int fd = create_temp_fd(path);
  if (fd < 0) {
    // The name was cleared, and another program made a file there before this one.
    if (errno == EEXIST) return Error(std::string(kNameTaken));
    return system_error("", errno);
  }
  File file(fd, "");
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error("", errno);
  Fd kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!kept) return system_error("", errno);
  return TempFile(std::move(file), std::move(kept), path, st.st_dev, st.st_ino);
}

bool TempFile::held() const { return name_holds(path_, device_, inode_); }

int TempFile::rename_errno(const std::filesystem::path& to, Existing existing) {
  if (!held()) return -1;
  const int err = core::rename_errno(path_, to, existing);
  if (err == 0) kept_.reset();
  return err;
}

Result<void> TempFile::rename_to(const std::filesystem::path& to, Existing existing) {
  const int err = rename_errno(to, existing);
  if (err < 0) return Error(std::string(kNameTaken));
  if (err > 0) return system_error("", err);
  return ok();
}

void TempFile::remove() {
  if (held()) ::unlink(path_.c_str());
  kept_.reset();
}

// --- ClaimedTemp -----------------------------------------------------------------------------------

namespace {

int flock_retrying(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Whether `file_name` is "{name}.XXXXXX{suffix}" with six ASCII letters or digits, as mkostemps
// picks them.
bool claimed_name(std::string_view file_name, std::string_view name, std::string_view suffix) {
  constexpr size_t kRandom = 6;
  if (file_name.size() != name.size() + 1 + kRandom + suffix.size() ||
      !file_name.starts_with(name) || file_name[name.size()] != '.' ||
      !file_name.ends_with(suffix)) {
    return false;
  }
  const std::string_view random = file_name.substr(name.size() + 1, kRandom);
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

ClaimedTemp::ClaimedTemp(ClaimedTemp&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

ClaimedTemp& ClaimedTemp::operator=(ClaimedTemp&& other) noexcept {
  if (this != &other) {
    remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ClaimedTemp::~ClaimedTemp() { remove(); }

void ClaimedTemp::remove() {
  // The name goes while the lock still keeps other installations off the file.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  (void)file_.close();
}

Result<void> ClaimedTemp::rename_to(const std::filesystem::path& to, Existing existing) {
  KORVANTA_TRY(rename_file(path_, to, existing));
  path_.clear();
  return ok();
}

Result<ClaimedTemp> claim_temp(const std::filesystem::path& dir, std::string_view name,
                               std::string_view suffix) {
  for (;;) {
    std::string path = (dir / fmt::format("{}.XXXXXX{}", name, suffix)).string();
    const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return system_error("", errno);
    ClaimedTemp claimed(File::adopt(fd, ""), std::move(path));
    // A file system without flock: the file is this installation's by its name alone.
    if (flock_retrying(fd, LOCK_EX) != 0) return claimed;
    // Another installation's `remove_unheld_temps` may have locked and removed the file between
    // its creation and this lock; then it has no name left, and another is made.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error("", errno);
    if (st.st_nlink > 0) return claimed;
    claimed.path_.clear();
  }
}

void remove_unheld_temps(const std::filesystem::path& dir, std::string_view name,
                         std::string_view suffix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path p = it->path();
    if (!claimed_name(p.filename().native(), name, suffix)) continue;
    const int fd = open_retrying(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    const Fd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) continue;
    // Removed by its name only while that name is still the file locked here.
    if (name_holds(p, st.st_dev, st.st_ino)) ::unlink(p.c_str());
  }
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
  Result<TempFile> created = TempFile::create(temp);
  if (!created) return with_context(std::move(created).error(), contexts.create);
  TempFile& made = *created;
  // From here on the temporary file is ours to remove, while its name holds it.
  const Result<void> written = [&]() -> Result<void> {
    File& file = made.file();
    BufferedWriter w(file);
    KORVANTA_TRY(write(w));
    KORVANTA_TRY(w.flush());
    if (durability == Durability::synced) KORVANTA_TRY(file.sync());
    return file.close();
  }();
  if (!written) {
    if (keep != KeepTemp::always) made.remove();
    return with_context(written.error(), contexts.write);
  }
  if (const int err = made.rename_errno(final_path, existing); err != 0) {
    if (err < 0) return with_context(Error(std::string(kNameTaken)), contexts.rename);
    // A finished file whose name was taken meanwhile has nowhere to go.
    const bool taken = existing == Existing::refuse && err == EEXIST;
    if (keep == KeepTemp::never || (taken && keep != KeepTemp::always)) made.remove();
    return with_context(system_error("", err), contexts.rename);
  }
  if (durability == Durability::synced) {
    if (auto synced = sync_folder(parent_or_dot(final_path)); !synced)
      return with_context(synced.error(), contexts.rename);
  }
  return ok();
}

}  // namespace korvanta::core
