// Renaming the current recording: its file, its export folder with it, and everything the App
// keeps under its old file name or path.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/jobs/cleaning.hpp"
#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "core/file.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"

namespace korvanta::state {

namespace fs = std::filesystem;

namespace {

// Moves the entry under `from` to `to`, replacing one stored there; false without an entry.
template <typename Map, typename Key>
bool rekey(Map& map, const Key& from, const Key& to) {
  auto node = map.extract(from);
  if (node.empty()) return false;
  map.erase(to);
  node.key() = to;
  map.insert(std::move(node));
  return true;
}

// Stores a copy of the entry under `from` at `to`, replacing one stored there; false without an
// entry.
template <typename Map, typename Key>
bool copy_entry(Map& map, const Key& from, const Key& to) {
  const auto it = map.find(from);
  if (it == map.end()) return false;
  auto value = it->second;
  map.insert_or_assign(to, std::move(value));
  return true;
}

// The entry under `from` moved (or, with `copy`, copied) to `to` in a cell, which is written
// only when it holds the entry.
template <typename Map, typename Key>
bool rekey_cell(const ui::Signal<Map>& cell, const Key& from, const Key& to, bool copy = false) {
  if (!cell.peek().contains(from)) return false;
  cell.update([&](Map& map) { copy ? copy_entry(map, from, to) : rekey(map, from, to); });
  return true;
}

// Renames `from` to `to` and never over anything: the checks above ran a moment ago, and
// something may have taken the name since. `to` is replaced only when it is `from` itself, as
// in a case-only rename on a file system that ignores case: all of the identity equal, taken a
// moment apart, so that no other file is ever taken for it. On FAT and exFAT in the kernel both
// spellings lead to the one inode in memory and the rename is made; a FUSE file system may give
// each spelling a number of its own (exfat-fuse does), and the rename is then refused as taken.
Result<void> move_never_replacing(const fs::path& from, const fs::path& to) {
  const std::optional<core::FileIdentity> same = core::identity_of(from);
  const bool itself = same && core::identity_of(to) == same;
  return core::rename_file(from, to, itself ? core::Existing::replace : core::Existing::refuse);
}

}  // namespace

bool name_taken(const fs::path& from, const fs::path& to) {
  return !core::rename_is_free(from, to);
}

bool App::rename_recording(const std::string& name) const {
  const std::optional<fs::path> current_path = current();
  if (!current_path) return false;
  const fs::path& from = *current_path;
  const std::optional<fs::path> target = core::rename_target(from, name);
  if (!target) return true;
  const fs::path& to = *target;
  const std::string old_name = file_name_text(from);
  const std::string new_name = file_name_text(to);

  // Every check before anything changes; the first that fails decides the message.
  const auto& statuses = exports.peek();
  if (const auto it = statuses.find(old_name); it != statuses.end() && it->second.is_running()) {
    error.set("Wait for the export to finish before renaming.");
    return false;
  }
  // The copy of a running Apply cuts does not exist yet, but its name is spoken for: the job
  // would fail at its end, or the renamed recording be lost. A name that reads as another
  // recording's as text would share its cut-list entry: taken too.
  const auto& job = cleaning.peek();
  const std::vector<fs::path> alike = namesakes(to);
  const bool reads_as_another = std::any_of(
      alike.begin(), alike.end(), [&](const fs::path& p) { return !path_equal(p, from); });
  if (name_taken(from, to) || (job && path_equal(job->copy, to)) || reads_as_another) {
    error.set(fmt::format("There is already a file named “{}”.", new_name));
    return false;
  }
  // While another listed file reads as the old name, what is kept under that name, and the export
  // folder named after it, may be the other's: the new name gets a copy, and the folder stays.
  const bool shared = !namesakes(from).empty();
  // A recording that was never exported has no folder to follow it, and no folder test.
  const std::optional<fs::path> old_folder = exporting::export_dir(from);
  const std::optional<fs::path> new_folder = exporting::export_dir(to);
  std::error_code ec;
  const bool move_folder = !shared && old_folder && new_folder && fs::is_directory(*old_folder, ec);
  if (move_folder && name_taken(*old_folder, *new_folder)) {
    error.set(fmt::format("There is already a folder named “{}”.", file_name_text(*new_folder)));
    return false;
  }

  // The player lets go of the file before it moves.
  ab::stop(*this);
  player_handle().unload();
  if (auto moved = move_never_replacing(from, to); !moved) {
    error.set(fmt::format("Could not rename the file: {}", moved.error().message()));
    return false;
  }
  if (move_folder) {
    if (auto moved = move_never_replacing(*old_folder, *new_folder); !moved) {
      error.set(
          fmt::format("Renamed the file, but not its export folder: {}", moved.error().message()));
    }
  }

  if (cutlist.peek().recordings.contains(old_name)) {
    cutlist.update([&](core::Cutlist& c) {
      shared ? copy_entry(c.recordings, old_name, new_name)
             : rekey(c.recordings, old_name, new_name);
    });
  }
  rekey_cell(history, old_name, new_name, shared);
  // The last Apply cuts follows its copy and its source, so that ⌘Z finds the copy under its new
  // name and selects the source under its own.
  if (const auto& last = last_clean.peek();
      last && (path_equal(last->original, from) || path_equal(last->copy, from))) {
    last_clean.update([&](std::optional<cleaning::CleanedCopy>& l) {
      if (path_equal(l->original, from)) l->original = to;
      if (path_equal(l->copy, from)) l->copy = to;
    });
  }
  // So does the source of a running one, which becomes the last one's when it ends. Its copy has
  // no file yet, and no rename can take its name.
  if (job && path_equal(job->original, from))
    cleaning.update([&](std::optional<cleaning::CleanJob>& j) { j->original = to; });
  // An Exported status keeps the folder it was written to.
  rekey_cell(exports, old_name, new_name, shared);

  audio::SharedScan ready;
  if (const auto it = scans.peek().find(from); it != scans.peek().end()) {
    if (const auto* r = std::get_if<ScanState::Ready>(&it->second.value)) ready = r->scan;
  }
  rekey_cell(scans, from, to);
  if (!rekey_cell(loudness, from, to) && ready) scanner.peek()->prioritize_loudness(to, ready);

  const size_t index = *selected.peek();
  recordings.update([&](std::vector<fs::path>& list) {
    list[index] = to;
    core::sort_by_file_name(list);
  });
  // Written also when the index stays: the window title follows writes of the selection.
  const auto& listed = recordings.peek();
  for (size_t i = 0; i < listed.size(); ++i) {
    if (path_equal(listed[i], to)) {
      selected.set(i);
      break;
    }
  }

  if (ready)
    load_player(to, ready);
  else
    scanner.peek()->prioritize(to);
  position.set_if_changed(0);
  mark_dirty();
  save();
  return true;
}

}  // namespace korvanta::state
