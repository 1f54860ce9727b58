#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace korvanta::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  // The program reads its environment and never changes it, so no write can race this read.
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

// `base` from the environment, else `home_relative` under $HOME; none when neither is set.
std::optional<std::filesystem::path> xdg_folder(const char* base, const char* home_relative) {
  if (auto d = env_path(base)) return *d;
  if (auto h = env_path("HOME")) return *h / home_relative;
  return std::nullopt;
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool skip(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The folder of one line of user-dirs.dirs when it sets `key`: KEY="$HOME/rest", KEY="$HOME" or
// KEY="/absolute", a backslash taking the next character literally, as xdg-user-dirs reads it.
// Any other form, and a "$HOME" value without a home folder, gives none.
std::optional<std::filesystem::path> user_dir_entry(
    std::string_view line, std::string_view key, const std::optional<std::filesystem::path>& home) {
  skip_blanks(line);
  if (!skip(line, key)) return std::nullopt;
  skip_blanks(line);
  if (!skip(line, "=")) return std::nullopt;
  skip_blanks(line);
  if (!skip(line, "\"")) return std::nullopt;
  bool relative = false;
  if (skip(line, "$HOME")) {
    relative = true;
    if (!skip(line, "/") && !line.starts_with('"')) return std::nullopt;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  while (!line.empty() && line.front() != '"') {
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    value += line.front();
    line.remove_prefix(1);
  }
  if (!relative) return std::filesystem::path(value);
  if (!home) return std::nullopt;
  return value.empty() ? *home : *home / value;
}

}  // namespace

std::optional<std::filesystem::path> local_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> config_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> music_folder() {
  const auto home = env_path("HOME");
  std::optional<std::filesystem::path> found;
  if (const auto config = config_folder()) {
    std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (auto dir = user_dir_entry(line, "XDG_MUSIC_DIR", home)) found = std::move(dir);
    }
  }
  return found ? found : home;
}

}  // namespace korvanta::platform
