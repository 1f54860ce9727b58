#include "tests/support/script_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {
namespace {

using namespace std::chrono_literals;

// Whether the process runs: not gone, and not a zombie waiting to be reaped.
bool running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST(ScriptServerTest, AServerEndsWithATestProcessThatEndsWithoutItsDestructor) {
  TempDir www;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The test process: starts a server and ends at once, as a crash or a sanitizer's halt would.
    close(pipe_fds[0]);
    pid_t server = -1;
    try {
      // Never deleted: this process ends without running a destructor.
      const auto* host =
          new ScriptServer(fake_program("media_host.py").string(), {www.path().string()});
      server = host->pid();
    } catch (...) {}
    if (write(pipe_fds[1], &server, sizeof server) != sizeof server) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  pid_t server = -1;
  const ssize_t n = read(pipe_fds[0], &server, sizeof server);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof server));
  ASSERT_GT(server, 0) << "the server did not start";

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (running(server) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const bool left = running(server);
  if (left) kill(server, SIGKILL);
  EXPECT_FALSE(left) << "the server outlived its test process";
}

TEST(ScriptServerTest, AServerRunsUntilItsObjectEnds) {
  TempDir www;
  pid_t server = -1;
  {
    const ScriptServer host(fake_program("media_host.py").string(), {www.path().string()});
    server = host.pid();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(running(server));
    EXPECT_FALSE(host.port().empty());
  }
  EXPECT_FALSE(running(server));
}

}  // namespace
}  // namespace korvanta::testing
