// The left column of the window: the head with the "Open folder…" button, one row per recording
// of the open folder, and the resize edge on its right border. It also keeps the window title in
// step with the selection.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/node.hpp"

namespace korvanta::views {

// "{file name} — Korvanta" for the selected recording (its whole last component, extension
// included), "Korvanta" without a selection or with one past the end of the list.
std::string window_title(const std::vector<std::filesystem::path>& recordings,
                         std::optional<size_t> selected);

ui::Node Sidebar();

}  // namespace korvanta::views
