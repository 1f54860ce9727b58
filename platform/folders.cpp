#include "platform/folders.hpp"

#include <cstdlib>

namespace korvanta::platform {

std::optional<std::filesystem::path> local_data_folder() {
  const auto env = [](const char* name) -> std::optional<std::filesystem::path> {
    // The program reads its environment and never changes it, so no write can race this read.
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
  };
  if (auto d = env("XDG_DATA_HOME")) return *d;
  if (auto h = env("HOME")) return *h / ".local" / "share";
  return std::nullopt;
}

}  // namespace korvanta::platform
