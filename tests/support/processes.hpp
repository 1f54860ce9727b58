// The children of the test process as /proc lists them, for tests that check that no child
// process (running, or ended and not yet reaped) is left behind; and the names of its threads.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

struct ChildProcess {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie, as in /proc/PID/stat
};

inline std::vector<ChildProcess> child_processes() {
  std::vector<ChildProcess> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const size_t paren = stat.rfind(')');  // the command name may hold anything
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    ChildProcess child{std::stoi(name), 0};
    pid_t ppid = 0;
    fields >> child.state >> ppid;
    if (ppid == ::getpid()) found.push_back(child);
  }
  return found;
}

// How many threads of the test process carry the name (as the kernel keeps it, at most 15 bytes).
inline size_t threads_named(const std::string& name) {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    n += seen == name;
  }
  return n;
}

}  // namespace korvanta::testing
