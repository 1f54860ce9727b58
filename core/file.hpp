// Files as the program reads and writes them, and the rules that keep every file of the user's
// from being replaced, written through a link or deleted by mistake, each stated below with its
// guarantee and the file systems where it weakens: the one owned descriptor (`Fd`, also for pipes
// and sockets) and the file over it (`File`, whose `create_temp` makes every temporary file and
// whose `write_all_direct` writes a large file past the page cache where the file system allows
// it), the byte sink that encoders write to (`ByteWriter`) and the buffered writer over a file
// (`BufferedWriter`); `rename_file`, the one way to rename, which can refuse to replace anything
// on every file system; `FileIdentity`, which tells the file at a name from one that took its
// place; `TempFile`, a temporary file that is renamed or removed only while its name still holds
// it; `claim_temp`, the temporary files that two running copies of the program may make at
// once; and `replace_file`, the one way a finished file takes the place of an old one: written
// whole under a temporary name, optionally forced to disk, and renamed over the final name (or,
// when the caller asks, onto a name that must still be free).
//
// Error texts: a file opened for reading names the operation and its path ("opening {}",
// "reading {}") over the system's message; a file created for writing gives the system's message
// alone ("No space left on device"), and its writer says which file it was. `replace_file` puts
// over each of its steps the context its caller chose for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvanta::core {

// An owned descriptor of any kind (a file, a pipe, a socket), closed when the object goes or is
// reset. `File` adds the reads and writes of files with their error texts.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor now, ignoring what the close reports (a reader at the other end of a
  // pipe then sees its end); Linux frees the descriptor even when close reports EINTR.
  void reset();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

class File {
 public:
  // Opens a regular file for reading. Never blocks: the file is opened without waiting for a
  // writer, so a FIFO or a device is refused with "opening {}: not a regular file" instead of
  // hanging; a directory fails with "opening {}: Is a directory".
  static Result<File> open(const std::filesystem::path& path);
  // The same, but absent when nothing exists at the path (or a folder on the way is missing).
  static Result<std::optional<File>> open_if_exists(const std::filesystem::path& path);
  // Creates a new, empty file for writing under a temporary name of the caller's (or under its
  // final name, for a file whose only content is that it exists, such as a marker whose time is
  // read). Whatever has the name goes first: a symbolic link, a FIFO, or a file that may be another name of a file
  // elsewhere (unlink removes the name itself, never what it points to or shares its bytes
  // with). The file is then created exclusively without following a link (O_EXCL, O_NOFOLLOW),
  // so nothing is written through a link, no open waits on a FIFO, and no other name sees the
  // bytes. A folder with the name stays and fails the call with "Is a directory". Errors are the
  // system's text alone; something that another program puts at the name between the removal
  // and the creation fails it with "File exists", and is not written to (O_EXCL holds on local
  // file systems and on NFS from version 3).
  static Result<File> create_temp(const std::filesystem::path& path);
  // Takes over an open descriptor (closed with the File); `name` is used in error texts.
  static File adopt(int fd, std::string name);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the descriptor; an error of that close is lost (call `close` to see it).
  ~File();

  // The file's length in bytes.
  Result<uint64_t> size() const;
  // Moves the position to an absolute byte offset (to read there, or to rewrite a header).
  Result<void> seek(uint64_t offset);
  // Reads up to out.size() bytes at the position; fewer only at the end of the file.
  Result<size_t> read(std::span<uint8_t> out);
  // Reads exactly out.size() bytes at the position; the end of the file is an error.
  Result<void> read_exact(std::span<uint8_t> out);
  // Writes all of `bytes` at the position, resuming writes that the system cut short.
  Result<void> write_all(std::span<const uint8_t> bytes);
  // Writes all of `bytes` at the position as write_all does, but past the system's page cache
  // where the file system allows it, for a large file that is forced to disk right after: the
  // cache gains such a file nothing, and finding the memory for tens of megabytes of it can take
  // far longer than the write (under a virtual machine that hands freed memory back to its host,
  // a second for 76 MB against a tenth of one). The bytes go to the disk with O_DIRECT in runs of
  // 4 MiB through an aligned buffer of the call's own. Through the cache as write_all writes
  // them: a run of less than 1 MiB; a file system that reports no alignment for direct writes
  // (statx) or refuses the flag; what lies before the first aligned offset and after the last;
  // and all that follows a direct write that the file system refused (EINVAL) or cut short off
  // the alignment. The descriptor is without O_DIRECT again when the call returns.
  Result<void> write_all_direct(std::span<const uint8_t> bytes);
  // Forces the file's data to disk.
  Result<void> sync();
  // Sets the file's permission bits (0755 for a program).
  Result<void> set_permissions(unsigned mode);
  // Closes now and reports what the close reports (a deferred write error can surface here);
  // later calls do nothing.
  Result<void> close();

  // The path shown in error texts; empty for a file made by `create_temp`.
  const std::string& name() const { return name_; }
  // The descriptor, to hand to a child process; it stays this object's.
  int descriptor() const { return fd_.get(); }

 private:
  friend class TempFile;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // `what` over the system's text for `errnum`, with the name when the file has one.
  Error failure(std::string_view what, int errnum) const;

  Fd fd_;
  std::string name_;
};

// A sink that takes whole runs of bytes or fails; after a failure its state is unknown.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Result<void> write(std::span<const uint8_t> bytes) = 0;
};

// Collects small writes into one buffer and hands the file runs of its capacity; a run at least
// as large as the buffer goes to the file directly, in one write. `flush` must be called before
// the file is closed: dropping the writer loses what it holds.
class BufferedWriter final : public ByteWriter {
 public:
  // 8192 bytes: the writes of the exports and caches are a few bytes to a few kilobytes each,
  // and two pages per system call keep the call overhead small against the copying.
  static constexpr size_t kCapacity = 8192;

  explicit BufferedWriter(File& file, size_t capacity = kCapacity);

  Result<void> write(std::span<const uint8_t> bytes) override;
  Result<void> flush();

  // The free part of the buffer, for callers that read straight into it; flushes first when the
  // buffer is full. `commit` counts the bytes that were filled in.
  Result<std::span<uint8_t>> spare();
  void commit(size_t n) { used_ += n; }

  // The file under the buffer, to seek in after a `flush`.
  File& file() { return file_; }

 private:
  File& file_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
};

// How hard replace_file works for a file to survive a power cut.
enum class Durability {
  none,    // the system writes the data back when it likes
  synced,  // the file is forced to disk before the rename, its folder after it
};

// What a failure leaves of the temporary file.
enum class KeepTemp {
  never,          // removed on any failure
  when_complete,  // removed while incomplete; kept when everything but the rename succeeded
  always,         // kept whatever failed
};

// What a rename does when something already has the new name.
enum class Existing {
  replace,  // the renamed file takes its place
  refuse,   // it stays as it is, and the rename fails with the system's "File exists"
};

// Renames `from` (a file or a folder) to `to`, replacing what `to` names or, with
// Existing::refuse, failing with "File exists" when anything has that name (a dangling symbolic
// link and an empty folder included), so that nothing is ever replaced. Errors are the system's
// text alone.
//
// The refusal is the file system's own where it can give one: renameat2 with RENAME_NOREPLACE
// (ext4, XFS, Btrfs, tmpfs), else a hard link under the new name that loses the old one (a file
// on most file systems without the flag). Where neither can be had (folders there, and FUSE
// mounts and SMB shares without hard links) the name is checked and then renamed plainly: a
// file that another program puts at `to` between the check and the rename, a few microseconds,
// is replaced.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         Existing existing);

// --- Which file a name holds --------------------------------------------------------------------

// A time stamp of the file system, to the nanosecond.
struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What tells the file at a name from one that took its place or rewrote it since: the device
// and inode, the birth time where the file system reports one, the size and the modification
// time, and whether the volume keeps an inode's number while it is mounted. A rename keeps every
// one of them, so a file that only moved (the program's own renames included) still matches.
//
// A new file at the name differs by its birth time (reported by ext4, XFS, Btrfs and tmpfs) even
// when it was given the old one's freed inode, which ext4 does at once; a file written over in
// place differs by its size or its modification time. Where it weakens: without a birth time
// (NFS, most FUSE mounts, SMB shares) a new file with the freed inode, the old size and the old
// modification time (a copy that keeps times, a restore) passes for the old one; everywhere, so
// does a rewrite in place that keeps the size and sets the old time back, or lands within one
// tick of the file system's clock (a few milliseconds) of the previous write.
//
// Equality (`==`) asks for all of it, which suits a check made a moment after the identity was
// taken; `same_file` is the one for an identity taken long before, which a volume that renumbers
// its files may no longer match.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  // Whether the volume is of a kind known to keep an inode's number while it is mounted (ext2/3/4,
  // XFS, Btrfs, F2FS, JFS, ReiserFS, NILFS2, bcachefs, ZFS, tmpfs, ramfs, overlayfs), by its
  // statfs type. Others may give an unchanged file a new number: FAT and exFAT each time the
  // kernel reads the inode in again after evicting it (memory pressure is enough), FUSE file
  // systems (exfat-fuse, ntfs-3g, sshfs) when they forget it, SMB shares mounted without the
  // server's numbers; NFS, whose numbers are those of a volume that cannot be seen from here,
  // and any kind not named counts among them.
  bool inode_kept = true;
  std::optional<FileTime> birth;  // absent where the file system reports none
  uint64_t size = 0;
  FileTime modified;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether `now`, taken at a name, can be the file that `then` described, unchanged, however long
// ago `then` was taken: the same size and modification time, the same birth time where both
// report one, and the same device and inode where both were taken on a volume that keeps inode
// numbers (a volume of one kind then and another now is another volume). Where it weakens,
// beyond what `FileIdentity` says: on a volume that does not keep inode numbers (FAT, exFAT,
// FUSE, SMB, NFS, any kind not known), the numbers are not compared, so another file that took
// the name with the old size and modification time passes unless both report a birth time that
// tells them apart; that is, as much passes there as a check of the size and the time alone lets
// through.
bool same_file(const FileIdentity& then, const FileIdentity& now);

// The identity of what `path` names itself (a symbolic link is not followed); absent when
// nothing can be found there.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The identity of the file that `path` leads to, a symbolic link followed, as the file is read
// through it. Errors are the system's text alone.
Result<FileIdentity> identity_followed(const std::filesystem::path& path);

// --- A temporary file that is moved or removed only while its name holds it --------------------

// The cause of the failure of `TempFile::rename_to` when the name no longer holds the file.
inline constexpr std::string_view kNameTaken = "another program wrote at its temporary name";

// Whether `e` is that failure: the temporary file is gone from its name, so trying again later
// with a new one may succeed.
bool name_taken(const Error& e);

// A temporary file made as `File::create_temp` makes it, with what tells it from any file that
// later holds its name: its device and inode. Another program that can write in the folder may
// remove the name and put something else there at any time: a link or a FIFO, or a file of its
// own, as a second running copy of this program does when it saves the same cut list (its
// `create_temp` removes what holds the name first). So the name is renamed, and removed, only
// while it still holds this file; a name that holds anything else is left as it is. The object
// keeps a descriptor of the file of its own until the file is renamed or removed (or the object
// goes), also after `file()` is closed: a file without a name and without a descriptor is freed,
// and ext4 gives its inode number to the next new file at once, which would then pass for it.
//
// Where it weakens: the check and the rename (or the unlink) are two steps. What another program
// puts at the name between them, a few microseconds, is renamed (or removed) in this file's
// place; a second copy of the program saving the same cut list in that moment has its file, not
// yet written, renamed onto the cut list, and its own rename then fails with `kNameTaken`.
struct StepContexts;

class TempFile {
 public:
  // `File::create_temp`, whose errors it gives, but for the name found taken again between the
  // removal of what held it and the creation (another copy of the program made its own file
  // there): that is the same overtaking as one during the write, and fails with `kNameTaken`.
  static Result<TempFile> create(const std::filesystem::path& path);

  File& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Whether the name still holds this file (a link at the name is not followed).
  bool held() const;
  // Renames the name onto `to` (`rename_file`) while it holds this file; otherwise fails with
  // `kNameTaken` and changes nothing. Other errors are the system's text alone, and leave the
  // file as it was, still this object's. The file may be closed.
  Result<void> rename_to(const std::filesystem::path& to, Existing existing);
  // Removes the name while it holds this file, and otherwise leaves it; failures are ignored. The
  // file may be closed. The object holds the file no longer.
  void remove();

 private:
  friend Result<void> replace_file(const std::filesystem::path&, const std::filesystem::path&,
                                   const std::function<Result<void>(BufferedWriter&)>&, Durability,
                                   KeepTemp, const StepContexts&, Existing);
  TempFile(File file, Fd kept, std::filesystem::path path, uint64_t device, uint64_t inode)
      : file_(std::move(file)),
        kept_(std::move(kept)),
        path_(std::move(path)),
        device_(device),
        inode_(inode) {}
  // `rename_to` with the error number as its result: 0 on success, -1 when the name holds
  // another file.
  int rename_errno(const std::filesystem::path& to, Existing existing);

  File file_;
  Fd kept_;  // the file's own descriptor, open until it is renamed or removed
  std::filesystem::path path_;
  uint64_t device_;
  uint64_t inode_;
};

// --- Temporary files of one installation ---------------------------------------------------------

// A temporary file that this process alone writes, for files that two running copies of the
// program may make at once under the same final name (the tool installer's): made by
// `claim_temp` under a name that no one else is given, and locked (`flock` on its descriptor)
// while the object lives, so that `remove_unheld_temps`, here or in another process, leaves it
// alone. Dropped without `rename_to`, it is removed, then unlocked.
class ClaimedTemp {
 public:
  ClaimedTemp(ClaimedTemp&& other) noexcept;
  ClaimedTemp& operator=(ClaimedTemp&& other) noexcept;
  ClaimedTemp(const ClaimedTemp&) = delete;
  ClaimedTemp& operator=(const ClaimedTemp&) = delete;
  ~ClaimedTemp();

  // Open for reading and writing; `name` empty, so errors are the system's text alone.
  File& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Renames the file onto `to` (`rename_file`), still locked; after that it is no longer
  // removed. Errors are the system's text alone, and leave the file as it was.
  Result<void> rename_to(const std::filesystem::path& to, Existing existing);

 private:
  friend Result<ClaimedTemp> claim_temp(const std::filesystem::path&, std::string_view,
                                        std::string_view);
  ClaimedTemp(File file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  void remove();

  File file_;
  std::filesystem::path path_;  // empty once renamed or moved from
};

// Creates "{name}.XXXXXX{suffix}" in `dir`, the six characters random letters and digits
// ("ffmpeg.k3J9aQ.unzipped"), exclusively and empty, and locks it. Errors are the system's text
// alone. Where it weakens: on a file system that refuses `flock` (some network shares) the file
// is not locked, and another process's `remove_unheld_temps` may take it.
Result<ClaimedTemp> claim_temp(const std::filesystem::path& dir, std::string_view name,
                               std::string_view suffix);

// Removes every regular file in `dir` named "{name}.XXXXXX{suffix}" that no `ClaimedTemp` holds
// (one left by an installation that was killed or quit); one that a running installation holds,
// in this process or another, stays, and so does anything else under such a name (a link, a
// folder). Failures are ignored. On a file system that refuses `flock` nothing is removed.
void remove_unheld_temps(const std::filesystem::path& dir, std::string_view name,
                         std::string_view suffix);

// The context that each step's failure gets; an empty text leaves the failure as it is (the
// system's text alone, or the error that `write` returned).
struct StepContexts {
  std::string create;  // creating the temporary file
  std::string write;   // `write`, the flush, the sync and the close of the temporary file
  std::string rename;  // the rename, and the sync of the folder after it
};

// Writes a file through a temporary one: creates `temp` (`TempFile`), hands `write` a buffered
// writer over it, flushes, syncs when durable, closes, renames `temp` onto `final_path` as
// `existing` says (`TempFile::rename_to`) and, when durable, syncs the folder of `final_path` so
// that the rename itself survives a power cut. On a failure `final_path` keeps what it held and
// `temp` is removed or kept as `keep` says, except that a final name refused because it is taken
// removes `temp` unless `keep` is always (a finished file with nowhere to go helps no one); a
// path that held a folder or anything but what this call created is never removed.
//
// Two writers at one temporary name (two running copies of the program saving one folder's cut
// list): the later one's creation removes the earlier one's file from the name; the earlier one
// then fails with `kNameTaken` (under `contexts.rename`), removes nothing and renames nothing, and
// the later one finishes, so the last complete write wins and the final name never holds a file
// that its writer did not finish, but for the window that `TempFile` states.
Result<void> replace_file(const std::filesystem::path& final_path,
                          const std::filesystem::path& temp,
                          const std::function<Result<void>(BufferedWriter&)>& write,
                          Durability durability, KeepTemp keep, const StepContexts& contexts,
                          Existing existing = Existing::replace);

}  // namespace korvanta::core
