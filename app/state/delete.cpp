// Moving a recording to the Trash and forgetting everything the App kept about it.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/state/app.hpp"
#include "app/state/cells.hpp"
#include "core/text.hpp"

namespace korvanta::state {

namespace fs = std::filesystem;

namespace {

// The recording to select once `path` (at `n` in `listed`) is gone: the next one, else the
// previous one, when it was current; the current one afresh when it was not; else none.
std::optional<fs::path> successor(const std::vector<fs::path>& listed, size_t n, bool was_current,
                                  const std::optional<fs::path>& current) {
  if (!was_current) return current;
  if (n + 1 < listed.size()) return listed[n + 1];
  if (n > 0 && n - 1 < listed.size()) return listed[n - 1];
  return std::nullopt;
}

}  // namespace

void App::delete_recording(const fs::path& path) const {
  const std::string name = file_name_text(path);
  const auto& statuses = exports.peek();
  if (const auto it = statuses.find(name); it != statuses.end() && it->second.is_running()) {
    error.set("Wait for the export to finish before deleting.");
    return;
  }
  if (cleaning.peek()) {
    error.set("Wait for Apply cuts to finish before deleting.");
    return;
  }

  const std::optional<fs::path> current_path = current();
  const bool was_current = current_path && path_equal(*current_path, path);
  if (was_current) {
    // The player lets go of the file before it moves.
    ab::stop(*this);
    player_handle().unload();
  }
  if (Result<void> moved = deps_->trash(path); !moved) {
    error.set(fmt::format("Could not move {} to the Trash: {}", name, moved.error().message()));
    return;
  }

  // While another listed file reads as the same name, what is kept under it may be that one's:
  // it stays.
  if (namesakes(path).empty()) {
    forget(cutlist, name);
    forget(history, name);
    forget(exports, name);
  }
  forget(scans, path);
  forget(loudness, path);
  if (const auto& last = last_clean.peek();
      last && (path_equal(last->original, path) || path_equal(last->copy, path)))
    last_clean.set(std::nullopt);
  mark_dirty();
  save();

  const std::vector<fs::path>& listed = recordings.peek();
  size_t n = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (path_equal(listed[i], path)) {
      n = i;
      break;
    }
  }
  if (const auto next = successor(listed, n, was_current, current_path)) {
    rescan_and_select(*next);
    return;
  }
  // Nothing to keep selected: the folder is listed again and whatever it selects is let go.
  rescan_and_select(path);
  if (selected.peek()) selected.set(std::nullopt);
}

}  // namespace korvanta::state
