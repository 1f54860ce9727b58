// The left column of the window: the head with the "Open folder…" button, the open folder's name,
// one row per recording of the open folder (its review status, name, delete button and state
// label, keyed by the full path so that a re-sorted list moves its rows), a hint while there is
// nothing to list, the footer of the batch export, and the resize edge on its right border. It
// also keeps the window title and the scroll position of the selected row in step with the
// selection.
//
// A row's state label is its export's while that is queued, running or failed, else its analysis
// state. The footer exports every listed recording marked done, or, while any export runs, counts
// the running ones and cancels them all.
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
