#include "platform/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvanta::platform {
namespace {

// The posix_spawn attribute objects, destroyed on every path.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// Both ends close-on-exec: the child gets its end through dup2, which clears the flag on the copy.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return 0;
}

// Connects descriptor `target` of the child to the pipe's write end, or to /dev/null.
int route_output(posix_spawn_file_actions_t& actions, Output output, int target, Fd& read_end,
                 Fd& write_end) {
  if (output == Output::Null) {
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  }
  if (const int e = make_pipe(read_end, write_end)) return e;
  return posix_spawn_file_actions_adddup2(&actions, write_end.get(), target);
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) return fmt::format("exit code: {}", *status.code);
  return fmt::format("signal: {}", status.signal);
}

// --- Child -----------------------------------------------------------------------------------

struct Child::State {
  pid_t pid = -1;
  std::mutex mutex;
  bool reaped = false;  // --- guarded by mutex: kill_group reads it from any thread
  // --- owner thread only
  std::optional<Result<ExitStatus>> result;
  Fd out;
  Fd err;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    finish();
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() { finish(); }

Result<Child> Child::spawn(const Command& command) {
  auto state = std::make_unique<State>();
  Fd out_write;
  Fd err_write;
  FileActions files;
  SpawnAttributes attributes;
  posix_spawn_file_actions_t& actions = files.actions;
  posix_spawnattr_t& attr = attributes.attr;

  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!e) e = route_output(actions, command.out, 1, state->out, out_write);
  if (!e) e = route_output(actions, command.err, 2, state->err, err_write);
  // The passed descriptor goes through a copy above kPassedFd, so that neither the outputs'
  // descriptors nor its own number can stand in the way of its place in the child.
  Fd passed;
  if (!e && command.pass_fd >= 0) {
    passed = Fd(::fcntl(command.pass_fd, F_DUPFD_CLOEXEC, kPassedFd + 1));
    e = passed ? posix_spawn_file_actions_adddup2(&actions, passed.get(), kPassedFd) : errno;
  }

  // A group of its own, so that kill_group reaches whatever the program starts; every signal at
  // its default and none blocked, whatever this thread and process have set. (glibc keeps only
  // its two internal real-time signals ignored in the child.)
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (!e)
    e = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (!e) e = posix_spawnattr_setpgroup(&attr, 0);
  if (!e) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e) return system_error("", e);

  const std::string program = command.program.string();
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));  // posix_spawn never writes to them
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // glibc reports a failed exec here and has then already reaped the failed child itself.
  e = command.search_path
          ? posix_spawnp(&state->pid, program.c_str(), &actions, &attr, argv.data(), environ)
          : posix_spawn(&state->pid, program.c_str(), &actions, &attr, argv.data(), environ);
  if (e) return system_error("", e);
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }

Fd Child::take_stdout() { return state_ ? std::move(state_->out) : Fd(); }
Fd Child::take_stderr() { return state_ ? std::move(state_->err) : Fd(); }

void Child::kill_group() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // While the leader is unreaped (even as a zombie) its id cannot be reused, and neither can the
  // group's, which is the same number.
  if (!state_->reaped) ::kill(-state_->pid, SIGKILL);
}

Result<ExitStatus> Child::wait() {
  if (!state_) return system_error("", ECHILD);  // a moved-from handle
  State& s = *state_;
  if (s.result) return *s.result;
  // Wait for the end without reaping, so that the id stays taken until the reap below, which
  // happens under the mutex that kill_group holds while it signals.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(s.mutex);
  if (r < 0) {
    const int e = errno;
    s.reaped = true;  // ECHILD: not ours to wait for any more, and never to be signalled
    s.result = system_error("", e);
    return *s.result;
  }
  int raw = 0;
  do {
    r = ::waitpid(s.pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  s.reaped = true;
  if (r < 0) {
    s.result = system_error("", errno);
  } else if (WIFEXITED(raw)) {
    s.result = ExitStatus{WEXITSTATUS(raw), 0};
  } else {
    s.result = ExitStatus{std::nullopt, WTERMSIG(raw)};
  }
  return *s.result;
}

void Child::finish() {
  if (!state_) return;
  bool running;
  {
    std::lock_guard lock(state_->mutex);
    running = !state_->reaped;
  }
  if (running) {
    kill_group();
    (void)wait();
  }
  state_.reset();
}

// --- Reading output ----------------------------------------------------------------------------

void LineSplitter::append(std::string_view bytes) {
  // Drop the lines already handed out once they make up half the buffer, so that a long output
  // costs linear time and the buffer stays near the size of one read plus one partial line.
  if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes);
}

bool LineSplitter::pop(std::string& line) {
  const size_t lf = pending_.find('\n', start_);
  if (lf == std::string::npos) return false;
  size_t end = lf;
  if (end > start_ && pending_[end - 1] == '\r') --end;
  line.assign(pending_, start_, end - start_);
  start_ = lf + 1;
  return true;
}

bool LineSplitter::pop_rest(std::string& line) {
  if (start_ >= pending_.size()) return false;
  line.assign(pending_, start_);
  pending_.clear();
  start_ = 0;
  return true;
}

namespace {

constexpr size_t kReadBuffer = 8192;

// One read of at most kReadBuffer bytes, retried when interrupted; 0 at the end or on an error.
size_t read_some(int fd, char* buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, kReadBuffer);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// Whether `fd` has bytes to read, or its end, within `timeout`; an error counts as readable, so
// that the read reports it.
bool readable_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return true;
  }
}

}  // namespace

bool LineReader::next(std::string& line) {
  return next_within(line, std::chrono::milliseconds(-1)) == Next::line;
}

LineReader::Next LineReader::next_within(std::string& line, std::chrono::milliseconds timeout) {
  for (;;) {
    if (lines_.pop(line)) return Next::line;
    if (ended_) return lines_.pop_rest(line) ? Next::line : Next::end;
    if (timeout.count() >= 0 && !readable_within(fd_, timeout)) return Next::waiting;
    char buf[kReadBuffer];
    const size_t n = read_some(fd_, buf);
    if (n == 0) {
      ended_ = true;
    } else {
      lines_.append({buf, n});
    }
  }
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[kReadBuffer];
  while (const size_t n = read_some(fd, buf)) out.append(buf, n);
  return out;
}

// --- xdg-open ----------------------------------------------------------------------------------

void xdg_open(std::string_view target) {
  if (target.empty() || target.front() == '-') return;
  Command command;
  command.program = "xdg-open";
  command.args = {std::string(target)};
  command.search_path = true;
  auto child = Child::spawn(command);
  if (!child) return;
  try {
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on it: the handle's destructor ends and reaps the child instead.
  }
}

}  // namespace korvanta::platform
