// A private PulseAudio server with a null sink, for tests that play sound for real on a machine
// without a sound card, and the child-process helpers that start it and the tools that listen to
// it (parecord, pactl).
//
// Each server lives in a fresh folder and is stopped by its process id; clients find it through
// PULSE_SERVER and the same HOME (for the cookie), which `use()` sets for this process and the
// programs it starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace korvanta::testing {

// Waits until `done` holds, looking every 2 ms; false when `limit` passed first.
template <typename F>
inline bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts a program with this process's environment plus `extra` ("NAME=value"), its output and
// errors appended to `log`. Answers its process id, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                   const std::filesystem::path& log) {
  std::vector<std::string> env(extra);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child by its process id and reaps it.
inline void stop(pid_t& pid, int sig) {
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

// A private PulseAudio server with one null sink "null", started as the test's own user.
class PulseServer {
 public:
  PulseServer() {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "home");
    chmod((dir_ / "run").c_str(), 0700);
    pid_ =
        spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
               "--realtime=no", "--high-priority=no", "-L",
               "module-null-sink sink_name=null norewinds=1", "-L", "module-native-protocol-unix"},
              {"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "HOME=" + home().string()},
              dir_ / "pulseaudio.log");
    ready_ = pid_ > 0 && eventually([&] { return std::filesystem::exists(socket()); });
  }
  ~PulseServer() { stop(pid_, SIGTERM); }

  bool ready() const { return ready_; }
  std::filesystem::path socket() const { return dir_ / "run" / "pulse" / "native"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::string log() const { return read_file(dir_ / "pulseaudio.log"); }
  // The server goes away at once, as a crashed one would.
  void kill_now() { stop(pid_, SIGKILL); }

  // Points this process and the tools it starts at the server.
  void use() const {
    setenv("PULSE_SERVER", ("unix:" + socket().string()).c_str(), 1);
    setenv("HOME", home().c_str(), 1);
  }

 private:
  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace korvanta::testing
