#include "desktop/renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace korvanta::desktop {

namespace {
constexpr char kVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";
}

bool disable_dmabuf_renderer(const std::filesystem::path& devices, const char* current) {
  if (current) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

void choose_renderer() {
  // The first thing main does, before GTK or any thread starts, so nothing races the environment.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (disable_dmabuf_renderer("/dev/dri", std::getenv(kVariable))) ::setenv(kVariable, "1", 0);
}

}  // namespace korvanta::desktop
