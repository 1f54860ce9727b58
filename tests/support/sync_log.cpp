/*
 * Defines the executable's own fsync, which shares two globals with the SyncLog object: the list
 * of paths and the callback. While a log lives, a call notes its descriptor's path under the
 * mutex, runs the callback with the mutex released, then makes the system call. Without a log it
 * goes straight through.
 */
#include "tests/support/sync_log.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace korvanta::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string>* g_paths = nullptr;       // --- protected by g_mutex
std::function<void(const std::string&)> g_before;  // --- protected by g_mutex

}  // namespace

SyncLog::SyncLog(std::function<void(const std::string& path)> before_each) {
  std::lock_guard lock(g_mutex);
  g_paths = new std::vector<std::string>();
  g_before = std::move(before_each);
}

SyncLog::~SyncLog() {
  std::lock_guard lock(g_mutex);
  delete g_paths;
  g_paths = nullptr;
  g_before = nullptr;
}

std::vector<std::string> SyncLog::paths() const {
  std::lock_guard lock(g_mutex);
  return *g_paths;
}

}  // namespace korvanta::testing

// Every fsync of the executable comes here first.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // RTLD_NEXT skips this definition and finds the next one; calling fsync by name here would
  // recurse.
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  std::function<void(const std::string&)> before;
  std::string named;
  {
    std::lock_guard lock(korvanta::testing::g_mutex);
    if (korvanta::testing::g_paths) {
      char path[PATH_MAX];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), path, sizeof path);
      // readlink adds no terminator, so its count sets the length; on failure an empty path is
      // noted.
      named.assign(path, n > 0 ? static_cast<size_t>(n) : 0);
      korvanta::testing::g_paths->push_back(named);
      before = korvanta::testing::g_before;
    }
  }
  // Outside the lock: what it does may sync files of its own.
  if (before) before(named);
  return real(fd);
}
