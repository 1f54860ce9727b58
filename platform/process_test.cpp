/*
 * Starts real programs, mostly short shell scripts, and checks what they receive, what their pipes
 * deliver and what remains of them afterwards. The usual path is to spawn a child, take its pipes,
 * read them to the end and then wait, since a child blocked on a full pipe would never end.
 * Process ids are probed after the handle is done with them, to show that the child was reaped and
 * not just killed. The line splitting is tested on plain strings and, through the reader, on pipes
 * that the tests write themselves.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fields left out keep their defaults: no lookup on PATH, and no passed descriptor.
Command sh(const std::string& script, Output out = Output::Null, Output err = Output::Null) {
  return Command{"/bin/sh", {"-c", script}, out, err};
}

// Throws when the start fails, so that the test ends there with the system's text as its message.
Child started(const Command& c) {
  auto child = Child::spawn(c);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

// Signal 0 delivers nothing and only checks that the id exists. A zombie still has its id, so this
// holds only once the process has been reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Our children that have ended and wait to be reaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> found;
  for (const auto& child : testing::child_processes()) {
    if (child.state == 'Z') found.push_back(child.pid);
  }
  return found;
}

// Polls `done` until it holds or five seconds have passed.
bool eventually(const std::function<bool()>& done) {
  // The deadline is fixed once, before the first round; the call after the loop gives the
  // condition a last chance when the final sleep ran past it.
  for (const auto until = Clock::now() + 5s; Clock::now() < until;
       std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

// Each NUL ends a part, so "a\0\0" gives "a" and an empty string. Bytes after the last NUL are
// dropped.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1) {
    parts.push_back(bytes.substr(from, nul - from));
  }
  return parts;
}

TEST(ProcessTest, ArgumentsArriveByteForByte) {
  const std::vector<std::string> args = {
      "two words", "\"double\" 'single'", "line\nfeed", "-x", "--", "", "$HOME;`id`|*"};
  // printf repeats its format for each further argument, so every one comes back followed by a
  // NUL, a byte that no argument can hold. That keeps the empty argument and the one with a line
  // feed distinguishable.
  Command c{"/usr/bin/printf", {"%s\\0"}, Output::Pipe};
  c.args.insert(c.args.end(), args.begin(), args.end());
  Child child = started(c);
  const Fd out = child.take_stdout();
  EXPECT_EQ(split_nul(read_to_end(out.get())), args);
  EXPECT_EQ(child.wait().value(), (ExitStatus{0, 0}));
}

// The script's readlink prints where descriptors 0 and 2 lead. The cat after it would hang if
// stdin were anything that stays open without data.
TEST(ProcessTest, StdinIsTheNullDeviceAndOutputsWithoutPipesGoThereToo) {
  Child child = started(sh("readlink /proc/self/fd/0 /proc/self/fd/2; cat", Output::Pipe));
  EXPECT_FALSE(child.take_stderr());
  const Fd out = child.take_stdout();
  EXPECT_EQ(read_to_end(out.get()), "/dev/null\n/dev/null\n");  // cat read the end at once
  EXPECT_TRUE(child.wait()->success());
}

// The third script signals its own shell, which gives a status without a code. The repeated wait
// must come from the stored result, as the process can be reaped only once.
TEST(ProcessTest, ExitStatusAndItsText) {
  struct Case {
    const char* script;
    ExitStatus status;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", {0, 0}, "exit code: 0"},
      {"exit 3", {3, 0}, "exit code: 3"},
      {"kill -TERM $$", {std::nullopt, SIGTERM}, "signal: 15"},
  };
  for (const Case& c : cases) {
    Child child = started(sh(c.script));
    const ExitStatus status = child.wait().value();
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(exit_status_text(status), c.text) << c.script;
    EXPECT_EQ(child.wait().value(), c.status) << "a second wait answers the same";
  }
  EXPECT_EQ(Child::spawn(Command{"/nonexistent/program", {}}).error().message(),
            "No such file or directory");
}

// A mebibyte is far more than a pipe holds by default, so the child cannot finish writing either
// output unless someone reads it meanwhile.
TEST(ProcessTest, AMebibyteOnEachPipeEndsWithoutDeadlock) {
  // Standard error first: a reader that drained only stdout would leave the child blocked.
  Child child = started(
      sh("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero", Output::Pipe, Output::Pipe));
  Fd err = child.take_stderr();
  std::string err_text;
  std::thread reader([&] { err_text = read_to_end(err.get()); });
  const Fd out = child.take_stdout();
  const std::string out_text = read_to_end(out.get());
  // The thread writes err_text, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(out_text.size(), 1u << 20);
  EXPECT_EQ(err_text.size(), 1u << 20);
  EXPECT_TRUE(child.wait()->success());
}

TEST(ProcessTest, KillGroupFromAnotherThreadEndsTheChildAndItsGrandchild) {
  // Orphans are reparented to this process, so the grandchild's end can be seen and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The shell prints the id of its background sleep and then waits for it, so both processes are
  // alive when the line arrives.
  Child child = started(sh("sleep 1000 & echo $!; wait", Output::Pipe));
  const Fd out = child.take_stdout();
  LineReader lines(out.get());
  std::string line;
  ASSERT_TRUE(lines.next(line));
  const pid_t grandchild = std::stoi(line);
  // Copied before the thread starts, so that the check there does not depend on the handle.
  const pid_t pid = child.pid();

  std::thread killer([&] {
    std::this_thread::sleep_for(50ms);  // while the owner blocks in wait
    child.kill_group();
    // Should the group kill miss, end the child alone so that the test fails instead of hanging.
    const bool ended = eventually([&] {
      siginfo_t info{};
      // WNOWAIT leaves the child for the owner to reap. While it still runs, WNOHANG makes the
      // call return 0 with si_pid still 0; once the owner has reaped it, the call fails, which
      // also counts as ended.
      return ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG) != 0 || info.si_pid == pid;
    });
    if (!ended) ::kill(pid, SIGKILL);
  });
  const ExitStatus status = child.wait().value();
  killer.join();
  EXPECT_EQ(status, (ExitStatus{std::nullopt, SIGKILL}));

  int raw = 0;
  // The grandchild lost its parent in the same kill and now belongs to this process, which has to
  // reap it before its id can be gone.
  EXPECT_TRUE(eventually([&] { return ::waitpid(grandchild, &raw, WNOHANG) == grandchild; }));
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(gone(grandchild));
  child.kill_group();  // after the reap: nothing to signal, and no error
  ::kill(grandchild, SIGKILL);
  ::waitpid(grandchild, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Each case returns the id after its handle has gone out of scope, so the checks see what the
// destructor left behind. The id can still be asked for after a wait, because the handle keeps it.
TEST(ProcessTest, NoZombieIsLeftOnAnyPath) {
  struct Case {
    const char* path;
    std::function<pid_t()> run;  // the child's id, or 0 when none started
  };
  const Case cases[] = {
      {"waited for",
       [] {
         Child c = started(sh("exit 1"));
         (void)c.wait();
         return c.pid();
       }},
      {"killed and waited for",
       [] {
         Child c = started(sh("sleep 1000"));
         c.kill_group();
         (void)c.wait();
         return c.pid();
       }},
      {"dropped while running",
       [] {
         const auto before = Clock::now();
         // The temporary handle dies at the end of this statement, and its destructor kills and
         // reaps. The time limit shows that it did not sit out the 1000 seconds.
         pid_t pid = started(sh("sleep 1000")).pid();
         EXPECT_LT(Clock::now() - before, 5s);
         return pid;
       }},
      {"dropped after it ended, never waited for",
       [] {
         Child c = started(sh("exit 0"));
         // Gives the child time to end, so that the destructor meets a zombie: its kill changes
         // nothing, and its wait does the reaping.
         std::this_thread::sleep_for(50ms);
         return c.pid();
       }},
      {"replaced by another child",
       [] {
         Child c = started(sh("sleep 1000"));
         const pid_t first = c.pid();
         // The new child is started first; the assignment then ends the old one before taking over
         // the new state.
         c = started(sh("exit 0"));
         EXPECT_TRUE(gone(first));
         return c.pid();
       }},
      {"program missing",
       [] {
         // Pipes are asked for as well, so the failure comes after they have been made.
         EXPECT_FALSE(Child::spawn(Command{"/nonexistent", {}, Output::Pipe, Output::Pipe}));
         return 0;
       }},
  };
  for (const Case& c : cases) {
    const pid_t pid = c.run();
    EXPECT_EQ(zombie_children(), std::vector<pid_t>{}) << c.path;
    if (pid > 0) {
      EXPECT_TRUE(gone(pid)) << c.path;
    }
  }
}

// Whether the descriptor reaches its end within the time, reading whatever comes before.
bool ends_within(int fd, std::chrono::milliseconds limit) {
  // One deadline covers all the reads, so a descriptor that keeps delivering bytes cannot extend
  // it.
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interruption goes back to the top, where the remaining time decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    if (::read(fd, buf, sizeof buf) == 0) return true;
  }
}

// A pipe ends only when every copy of its write end is closed. Had the long-lived child inherited
// the short one's, the end would not come for 1000 seconds.
TEST(ProcessTest, AChildStartedAtTheSameMomentNeverHoldsAnotherChildsPipe) {
  for (int round = 0; round < 40; ++round) {
    // The latch releases both threads together, to make the two spawns overlap; many rounds give a
    // rare interleaving more chances.
    std::latch go(2);
    std::optional<Child> long_one;
    std::thread other([&] {
      go.arrive_and_wait();
      long_one = started(sh("sleep 1000", Output::Pipe, Output::Pipe));
    });
    go.arrive_and_wait();
    Child short_one = started(sh("echo done", Output::Pipe, Output::Pipe));
    other.join();
    const Fd out = short_one.take_stdout();
    ASSERT_TRUE(ends_within(out.get(), 3s)) << "round " << round;
    // The long child must still be running, or its exit could be what ended the pipe.
    EXPECT_FALSE(gone(long_one->pid()));
  }
}

// Ignored signals and the signal mask normally survive an exec, so this thread sets both before
// spawning. The child is cat itself, with no shell between that might alter them.
TEST(ProcessTest, TheChildGetsDefaultSignalsAndNoBlockedOnes) {
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  Child child = started(Command{"/bin/cat", {"/proc/self/status"}, Output::Pipe});
  const Fd out = child.take_stdout();
  const std::string status = read_to_end(out.get());
  (void)child.wait();
  // Restored before the checks, so that a failed one leaves nothing changed for later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  // The masks as /proc shows them: bit n - 1 stands for signal n. glibc leaves its two internal
  // real-time signals (32 and 33) ignored in a spawned child; no other may be.
  auto mask = [&](const std::string& key) {
    // The line feed in front ties the key to the start of a line, and the 3 skips it together with
    // the colon and the tab. A key that is not found gives all bits set, which fails the
    // comparisons with 0.
    const size_t at = status.find("\n" + key + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + key.size() + 3), 0, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u);
  // The constant has bits 31 and 32 set, which are signals 32 and 33.
  EXPECT_EQ(mask("SigIgn") & ~0x180000000ull, 0u) << std::hex << mask("SigIgn");
}

// Take the chunks "a\r", "\nb", "\n". The first gives no line; the second completes "a", whose
// carriage return was still buffered; the third completes "b". Nothing is left for pop_rest.
TEST(ProcessTest, LineSplittingTable) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\r\nc"}, {"a", "b", "c"}},
      {{"a\r", "\nb", "\n"}, {"a", "b"}},  // the CR and its LF in separate reads
      {{"\n\r\n"}, {"", ""}},
      {{"x\r"}, {"x\r"}},      // a CR without a LF stays
      {{"a\r\r\n"}, {"a\r"}},  // only the one right before the LF goes
      {{"pa", "rt", "ial"}, {"partial"}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    LineSplitter split;
    std::vector<std::string> got;
    std::string line;
    for (const std::string& chunk : c.chunks) {
      // Lines are popped after every chunk, as the reader does, so that chunk borders and the
      // dropping of used bytes are exercised too.
      split.append(chunk);
      while (split.pop(line)) got.push_back(line);
    }
    while (split.pop_rest(line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.chunks);
  }
}

// With reads of at most 8192 bytes, the line of 20000 needs at least three. It is also written
// from a thread, so that the test does not rely on the pipe holding it all.
TEST(ProcessTest, LineReaderReadsLinesLongerThanItsBufferToTheEnd) {
  const std::string longest(20000, 'x');
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  std::thread writer([&] {
    const std::string text = "first\r\n" + longest + "\nlast";
    // A write to a pipe may take only part of the bytes, so the loop goes on from where the last
    // one stopped.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(write_end.get(), text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // "last" has no line feed, so the reader hands it out only once the pipe has ended.
    write_end.reset();
  });
  LineReader reader(read_end.get());
  std::vector<std::string> got;
  for (std::string line; reader.next(line);) got.push_back(line);
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{"first", longest, "last"}));
  std::string line;
  // The end is remembered: asking again still answers false.
  EXPECT_FALSE(reader.next(line));
}

// A line that arrives in pieces, with silences between them: each read waits at most its
// timeout, and what came so far stays for the next call.
TEST(ProcessTest, LineReaderWithATimeoutSaysWhenNothingCame) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  LineReader reader(read_end.get());
  std::string line;
  EXPECT_EQ(reader.next_within(line, 20ms), LineReader::Next::waiting);
  ASSERT_EQ(::write(write_end.get(), "par", 3), 3);
  // The three bytes are read and buffered, but without a line feed the reader waits once more and
  // then reports that nothing came.
  EXPECT_EQ(reader.next_within(line, 20ms), LineReader::Next::waiting);
  ASSERT_EQ(::write(write_end.get(), "t\nnext\nrest", 11), 11);
  write_end.reset();
  std::vector<std::string> got;
  // With the write end closed, poll reports the pipe as ready even when it is empty, so no call
  // here should answer waiting.
  for (LineReader::Next n; (n = reader.next_within(line, 20ms)) != LineReader::Next::end;) {
    ASSERT_EQ(n, LineReader::Next::line);
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"part", "next", "rest"}));
}

// The passed descriptor is the child's descriptor 3, open to the caller's file whatever number it
// has here (a low one included, which the outputs' own must not overwrite), and stays the
// caller's, close-on-exec.
TEST(ProcessTest, APassedDescriptorIsTheChildsThird) {
  testing::TempDir dir;
  for (const bool lowest : {true, false}) {
    SCOPED_TRACE(lowest ? "at the lowest free number" : "at a high number");
    const auto path = dir / (lowest ? "low" : "high");
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    // Takes the first free number from 40 upwards, well clear of the low ones that the child's own
    // descriptors use.
    if (!lowest) file = Fd(::fcntl(file.get(), F_DUPFD_CLOEXEC, 40));
    Command c = sh("echo through >&3; echo out", Output::Pipe, Output::Pipe);
    c.pass_fd = file.get();
    Child child = started(c);
    const Fd out = child.take_stdout();
    EXPECT_EQ(read_to_end(out.get()), "out\n");
    EXPECT_TRUE(child.wait()->success());
    EXPECT_EQ(testing::read_file(path), "through\n");
    // The flag on the caller's descriptor must survive: the child's copy is made without it, since
    // it has to stay open through the exec.
    EXPECT_EQ(::fcntl(file.get(), F_GETFD), FD_CLOEXEC);
  }
}

TEST(ProcessTest, XdgOpenIsDetachedAndLeavesNoZombie) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "empty");
  const auto fake = dir / "bin" / "xdg-open";
  testing::write_file(fake, "#!/bin/sh\nprintf '%s' \"$1\" > \"${0%/*}/../opened\"\n");
  ::chmod(fake.c_str(), 0755);
  testing::Env env;

  env.set("PATH", (dir / "bin").c_str());
  xdg_open("/a folder/with 'quotes'");
  // The call returns before the program has run, so the test polls for both outcomes: the file
  // holds the whole target, and the detached thread has reaped the child.
  EXPECT_TRUE(eventually([&] {
    return testing::read_file(dir / "opened") == "/a folder/with 'quotes'" &&
           zombie_children().empty();
  }));

  env.set("PATH", (dir / "empty").c_str());
  xdg_open("/another folder");
  // Nothing could be started from an empty folder, so there is no thread to wait for and one look
  // is enough.
  EXPECT_EQ(zombie_children(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace korvanta::platform
