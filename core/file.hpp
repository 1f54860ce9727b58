// Files as the program reads and writes them: the one owned descriptor (`Fd`, also for pipes and
// sockets) and the file over it (`File`), the byte sink
// that encoders write to (`ByteWriter`) and the buffered writer over a file (`BufferedWriter`),
// and `replace_file`, the one way a finished file takes the place of an old one: written whole
// under a temporary name, optionally forced to disk, and renamed over the final name (or, when
// the caller asks, onto a name that must still be free: `rename_file`).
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
  // Creates a file for writing, or truncates it. Errors are the system's text alone.
  static Result<File> create(const std::filesystem::path& path);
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
  // Forces the file's data to disk.
  Result<void> sync();
  // Closes now and reports what the close reports (a deferred write error can surface here);
  // later calls do nothing.
  Result<void> close();

  // The path shown in error texts; empty for a file made by `create`.
  const std::string& name() const { return name_; }

 private:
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

// Renames `from` to `to`, replacing what `to` names or, with Existing::refuse, failing when
// anything has that name (a dangling symbolic link and a folder included) so that nothing is
// ever replaced. A file system whose rename cannot refuse gets a hard link under the new name
// and then loses the old one. Errors are the system's text alone.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         Existing existing);

// The context that each step's failure gets; an empty text leaves the failure as it is (the
// system's text alone, or the error that `write` returned).
struct StepContexts {
  std::string create;  // creating the temporary file
  std::string write;   // `write`, the flush, the sync and the close of the temporary file
  std::string rename;  // the rename, and the sync of the folder after it
};

// Writes a file through a temporary one: creates (or truncates) `temp`, hands `write` a
// buffered writer over it, flushes, syncs when durable, closes, renames `temp` onto
// `final_path` as `existing` says (`rename_file`) and, when durable, syncs the folder of
// `final_path` so that the rename itself survives a power cut. On a failure `final_path` keeps
// what it held and `temp` is removed or kept as `keep` says, except that a final name refused
// because it is taken removes `temp` unless `keep` is always (a finished file with nowhere to
// go helps no one); a path that held a folder or anything but what this call created is never
// removed.
Result<void> replace_file(const std::filesystem::path& final_path,
                          const std::filesystem::path& temp,
                          const std::function<Result<void>(BufferedWriter&)>& write,
                          Durability durability, KeepTemp keep, const StepContexts& contexts,
                          Existing existing = Existing::replace);

}  // namespace korvanta::core
