// The stand-ins for outside programs in tests/fakes/: small scripts that log how they were
// started and replay scripted output (each script says how it is driven).
#pragma once

#include <filesystem>
#include <string_view>

namespace korvanta::testing {

// The path of the fake program `name` in the source tree.
std::filesystem::path fake_program(std::string_view name);

// Makes `dir` a tools folder in which the installer finds everything and updates nothing: the
// fake program `yt_dlp` linked as "yt-dlp", an empty "deno" and a fresh "yt-dlp.checked" marker.
void fake_tools_folder(const std::filesystem::path& dir, std::string_view yt_dlp);

}  // namespace korvanta::testing
