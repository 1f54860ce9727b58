// Writing output files: a byte sink that writes whole runs or fails (`Writer`), a file created
// for writing (`OutputFile`) and the buffered writer that every exported or rendered file goes
// through (`BufferedWriter`, 8192 bytes).
//
// Errors are the system's message alone ("No space left on device"); callers add the context
// that names the file ("writing {}", "creating {}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace korvanta::audio {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes`, or fails; after a failure the sink is in an unknown state.
  virtual Result<void> write(std::span<const uint8_t> bytes) = 0;
};

// A file opened for writing, created or truncated. Closed (errors ignored) when dropped.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<void> write_all(std::span<const uint8_t> bytes);
  // Moves the write position to an absolute byte offset (to rewrite a header).
  Result<void> seek(uint64_t offset);
  // Forces the data to disk.
  Result<void> sync();
  // Closes the file and reports what the close reports; later calls do nothing.
  Result<void> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Collects small writes into one buffer and hands the file runs of its capacity; a run at least
// as large as the buffer goes to the file directly. `flush` must be called before the file is
// closed: dropping the writer loses what it holds.
class BufferedWriter final : public Writer {
 public:
  static constexpr size_t kCapacity = 8192;

  explicit BufferedWriter(OutputFile& file, size_t capacity = kCapacity);

  Result<void> write(std::span<const uint8_t> bytes) override;
  Result<void> flush();

  // The free part of the buffer, for callers that read straight into it; flushes first when the
  // buffer is full. `commit` counts the bytes that were filled in.
  Result<std::span<uint8_t>> spare();
  void commit(size_t n) { used_ += n; }

 private:
  OutputFile& file_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
};

// The system's message for an error number, as an Error without context.
Error io_error(int errnum);

}  // namespace korvanta::audio
