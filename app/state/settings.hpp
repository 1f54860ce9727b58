// The two settings files, "sidebar-width" and "last-folder", in the settings folder.
//
// Both are UTF-8 text without a line end, read whole and trimmed of white space at both ends, and
// written whole after the folder is made with its parents: under the temporary name ".{name}.tmp"
// beside the setting, then renamed over it (`core::replace_file`), so that a link or a FIFO at
// either name is replaced, never written through or waited on. Every read or write failure is
// silent: a load gives nothing and a save leaves things as they were. Without a settings folder
// loads give nothing and saves do nothing.
#pragma once

#include <filesystem>
#include <optional>

namespace korvanta::state {

// The user's configuration folder joined with "korvanta"; none when the system names no
// configuration folder.
std::optional<std::filesystem::path> settings_folder();

std::optional<std::filesystem::path> sidebar_width_path(
    const std::optional<std::filesystem::path>& folder);
std::optional<std::filesystem::path> last_folder_path(
    const std::optional<std::filesystem::path>& folder);

// The width in pixels as stored; nothing unless the text is a finite decimal number.
std::optional<double> load_sidebar_width(const std::optional<std::filesystem::path>& folder);
// Writes the width rounded to a whole number (halves away from zero), without decimals.
void save_sidebar_width(const std::optional<std::filesystem::path>& folder, double width);

// The folder as stored, given only while it names an existing directory.
std::optional<std::filesystem::path> load_last_folder(
    const std::optional<std::filesystem::path>& folder);
// Writes the folder made absolute (so that a later start from another working directory finds
// the same folder), as text with invalid UTF-8 replaced by U+FFFD.
void save_last_folder(const std::optional<std::filesystem::path>& folder,
                      const std::filesystem::path& last);

}  // namespace korvanta::state
