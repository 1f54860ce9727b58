#include "tests/support/unlink_hook.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace korvanta::testing {
namespace {

std::mutex g_mutex;
std::function<void(const std::string&)> g_after;  // --- protected by g_mutex

}  // namespace

UnlinkHook::UnlinkHook(std::function<void(const std::string& path)> after_each) {
  std::lock_guard lock(g_mutex);
  g_after = std::move(after_each);
}

UnlinkHook::~UnlinkHook() {
  std::lock_guard lock(g_mutex);
  g_after = nullptr;
}

}  // namespace korvanta::testing

// Every unlink of the executable comes here first.
extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const auto real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  const int r = real(path);
  const int saved = errno;
  std::function<void(const std::string&)> after;
  {
    std::lock_guard lock(korvanta::testing::g_mutex);
    after = korvanta::testing::g_after;
  }
  // Outside the lock: what it does may remove files of its own.
  if (after) after(path);
  errno = saved;
  return r;
}
