#include "tests/support/sync_log.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace korvanta::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string>* g_paths = nullptr;  // --- protected by g_mutex

}  // namespace

SyncLog::SyncLog() {
  std::lock_guard lock(g_mutex);
  g_paths = new std::vector<std::string>();
}

SyncLog::~SyncLog() {
  std::lock_guard lock(g_mutex);
  delete g_paths;
  g_paths = nullptr;
}

std::vector<std::string> SyncLog::paths() const {
  std::lock_guard lock(g_mutex);
  return *g_paths;
}

}  // namespace korvanta::testing

// Every fsync of the executable comes here first.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard lock(korvanta::testing::g_mutex);
    if (korvanta::testing::g_paths) {
      char path[PATH_MAX];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), path, sizeof path);
      korvanta::testing::g_paths->emplace_back(path, n > 0 ? static_cast<size_t>(n) : 0);
    }
  }
  return real(fd);
}
