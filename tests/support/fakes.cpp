/*
 * Resolves fakes inside the source tree and sets up a folder that passes for installed tools.
 */
#include "tests/support/fakes.hpp"

#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

std::filesystem::path fake_program(std::string_view name) {
  return std::filesystem::path(KORVANTA_FAKES_DIR) / name;
}

void fake_tools_folder(const std::filesystem::path& dir, std::string_view yt_dlp) {
  std::filesystem::create_directories(dir);
  // Throws if the link already exists, so fill a folder once.
  std::filesystem::create_symlink(fake_program(yt_dlp), dir / "yt-dlp");
  write_file(dir / "deno", "");
  write_file(dir / "yt-dlp.checked", "");
}

}  // namespace korvanta::testing
