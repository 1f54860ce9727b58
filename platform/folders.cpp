#include "platform/folders.hpp"

#include <cstdlib>

namespace korvanta::platform {
namespace {

// `base` from the environment, else `home_relative` under $HOME; none when neither is set.
std::optional<std::filesystem::path> xdg_folder(const char* base, const char* home_relative) {
  const auto env = [](const char* name) -> std::optional<std::filesystem::path> {
    // The program reads its environment and never changes it, so no write can race this read.
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
  };
  if (auto d = env(base)) return *d;
  if (auto h = env("HOME")) return *h / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> config_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace korvanta::platform
