// The per-user folders of this desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace korvanta::platform {

// The per-user local data folder: $XDG_DATA_HOME, else $HOME/.local/share; none when neither is
// set (an empty value counts as unset).
std::optional<std::filesystem::path> local_data_folder();

// The per-user configuration folder: $XDG_CONFIG_HOME, else $HOME/.config; none when neither is
// set (an empty value counts as unset).
std::optional<std::filesystem::path> config_folder();

// The user's music folder as `xdg-user-dir MUSIC` names it: the last XDG_MUSIC_DIR entry of
// "user-dirs.dirs" in the configuration folder, written as "$HOME/..." or as an absolute path in
// double quotes; else $HOME; none when neither gives a folder. The folder may not exist yet.
std::optional<std::filesystem::path> music_folder();

}  // namespace korvanta::platform
