// A read-only file handle with positioned reads, for the parts of the audio engine that read a
// file's bytes themselves (the MP3 frame index, the byte windows that feed the MP3 decoder).
//
// Every failure is an Error whose outer text names the operation and the path ("opening {}",
// "reading {}") over the system's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"

namespace korvanta::audio {

class File {
 public:
  // Opens a regular file for reading; a directory fails with "opening {}: Is a directory".
  static Result<File> open(const std::filesystem::path& path);
  // Takes over an open descriptor (closed with the File); `name` is used in error texts.
  static File adopt(int fd, std::string name);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // The file's length in bytes.
  Result<uint64_t> size() const;
  // Moves the read position to an absolute byte offset.
  Result<void> seek(uint64_t offset);
  // Reads up to out.size() bytes at the read position; fewer only at the end of the file.
  Result<size_t> read(std::span<uint8_t> out);
  // Reads exactly out.size() bytes at the read position; the end of the file is an error.
  Result<void> read_exact(std::span<uint8_t> out);

  const std::string& name() const { return name_; }

 private:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;
  std::string name_;
};

}  // namespace korvanta::audio
