// Child processes: external programs (ffmpeg, yt-dlp, xdg-open) started from an argument vector,
// never through a shell, with their output read through pipes.
//
// A started program always runs in a process group of its own, with stdin on /dev/null, every
// signal at its default disposition and an empty signal mask: a worker thread that blocks signals,
// or a process that ignores SIGPIPE, passes neither on. Every pipe is made close-on-exec, so a
// child started by another thread at the same moment never inherits this child's pipe ends (which
// would hide the end of its output until that other child ends).
//
// Every started child is reaped exactly once: by `wait`, or by the handle's destructor, which
// kills the group first when the owner never waited. No zombie is left behind on any path, and
// nothing here ignores or catches SIGCHLD.
//
// Threads: a `Child` belongs to one owner thread, which spawns it, takes its pipes, waits for it,
// moves it and destroys it. `kill_group` is the one call that any thread may make at any time while
// the handle exists, also while the owner blocks in `wait` or reads the pipes: it is synchronised
// with the reaping inside the handle, so it never signals a process id that the system may already
// have given to another process. A thread that must be able to kill a child whose owner might drop
// it meanwhile keeps the handle in a slot under a mutex of its own and calls `kill_group` under it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"

namespace korvanta::platform {

// The pipes of a child are the owned descriptors that every library shares.
using core::Fd;

// Where a child's stdout or stderr goes.
enum class Output : uint8_t { Null, Pipe };

struct Command {
  // The program as a path (absolute, or relative to the working folder), looked up on PATH only
  // with `search_path`. It is also the child's argv[0].
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1] onwards, handed over byte for byte
  Output out = Output::Null;
  Output err = Output::Null;
  bool search_path = false;
  // A descriptor of the caller's that the child gets as its descriptor `kPassedFd`, so that it
  // can open exactly that file as "/proc/self/fd/3" whatever its name holds; -1 for none. The
  // caller's descriptor stays as it was, close-on-exec, and open.
  int pass_fd = -1;
};

// The number of `Command::pass_fd` in the child.
inline constexpr int kPassedFd = 3;

// How a child ended: with an exit code, or killed by a signal (then it has no code).
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;  // when `code` is absent

  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit code: 1", or "signal: 9" for a child ended by a signal.
std::string exit_status_text(const ExitStatus& status);

class Child {
 public:
  // Starts the command. Failing to start (a missing program, one that is not executable, no
  // process or pipe to be had) gives the system's text of the cause, such as "No such file or
  // directory"; nothing is left to reap then.
  static Result<Child> spawn(const Command& command);

  // A child that was never waited for is killed with its group and reaped; this returns as soon
  // as the child has ended, which after SIGKILL is at once. Its pipes still held here are closed.
  ~Child();
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;  // ends the child held before, as the destructor does
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const;

  // The read ends of the piped outputs; empty when the output went to /dev/null or was taken.
  Fd take_stdout();
  Fd take_stderr();

  // Sends SIGKILL to the child's whole process group (the child and whatever it started), while
  // the child has not yet been reaped; afterwards it does nothing. Errors are ignored: a group
  // whose members have all ended has nothing left to kill. Any thread (see the top of the file).
  void kill_group();

  // Blocks until the child ends and reaps it, retrying when interrupted by a signal; later calls
  // answer the same status. An error means the child could not be waited for (someone else reaped
  // it); it then counts as reaped and is never signalled again.
  Result<ExitStatus> wait();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  void finish();  // kill and reap when still needed

  std::unique_ptr<State> state_;
};

// The line splitting of `LineReader` on bytes already read: a line ends at a line feed, which is
// removed with a carriage return right before it; the bytes after the last line feed are a last
// line of their own when there are any. Lines may be any length and hold any bytes.
class LineSplitter {
 public:
  void append(std::string_view bytes);
  // Takes the next complete line, if one has arrived.
  bool pop(std::string& line);
  // At the end of the input: takes what is left after the last line feed, if anything.
  bool pop_rest(std::string& line);

 private:
  std::string pending_;  // bytes not yet handed out start at `start_`
  size_t start_ = 0;
};

// Reads a pipe (or any descriptor) line by line through an 8 KiB buffer, to its end, splitting as
// `LineSplitter` does. A read error ends the input as its end does. The descriptor is not owned.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or false at the end of the input.
  bool next(std::string& line);

  // The same, but each read waits at most `timeout` for bytes: `waiting` when none came, and the
  // call can be made again (a line begun stays buffered).
  enum class Next { line, end, waiting };
  Next next_within(std::string& line, std::chrono::milliseconds timeout);

 private:
  int fd_;
  bool ended_ = false;
  LineSplitter lines_;
};

// Everything a descriptor gives until its end or a read error.
std::string read_to_end(int fd);

// Opens a folder or an https link in the desktop's own program for it, through `xdg-open`
// (found on PATH), detached: this returns at once, and the child is reaped by a thread of its
// own. Every failure is ignored, a missing xdg-open among them. A target that starts with "-" is
// never handed over, since xdg-open would read it as an option; pass absolute paths.
void xdg_open(std::string_view target);

}  // namespace korvanta::platform
