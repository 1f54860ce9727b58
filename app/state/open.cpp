// Start-up, opening a folder, listing it again, selecting a recording, the folder picker and
// giving the focus back.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/state/app.hpp"
#include "app/state/cells.hpp"
#include "app/state/settings.hpp"
#include "audio/cache.hpp"
#include "core/media_files.hpp"
#include "core/text.hpp"

namespace korvanta::state {

namespace fs = std::filesystem;

namespace {

constexpr char kPickerTitle[] = "Open a folder of recordings";

std::string display(const fs::path& p) { return utf8_lossy(p.native()); }

// The listed files, in list order, whose analysis is not Ready (none yet, loading or failed).
std::vector<fs::path> not_ready_files(const std::vector<fs::path>& listed,
                                      const std::map<fs::path, ScanState>& scans) {
  std::vector<fs::path> out;
  for (const fs::path& p : listed) {
    const auto it = scans.find(p);
    if (it == scans.end() || !std::holds_alternative<ScanState::Ready>(it->second.value))
      out.push_back(p);
  }
  return out;
}

// The position of the first listed file equal to `target` component by component; 0 without one.
size_t index_of(const std::vector<fs::path>& listed, const std::optional<fs::path>& target) {
  if (!target) return 0;
  for (size_t i = 0; i < listed.size(); ++i)
    if (path_equal(listed[i], *target)) return i;
  return 0;
}

}  // namespace

void App::startup(const std::vector<std::string>& args) const {
  if (args.size() > 1) {
    open(fs::path(args[1]));
    return;
  }
  if (auto last = load_last_folder(settings_folder())) open(*last);
}

void App::open(const fs::path& path) const {
  std::error_code ec;
  const bool is_folder = fs::is_directory(path, ec);
  const fs::path dir = is_folder ? path : parent_or_dot(path);
  // The listing names each file as the folder joined with its name, so the target is built the
  // same way: "x.mp3" must match the listed "./x.mp3".
  std::optional<fs::path> target;
  if (!is_folder) {
    if (auto name = path_file_name(path)) target = dir / *name;
  }

  auto listed = core::list_media_files(dir);
  if (!listed) {
    error.set(fmt::format("Could not read {}: {}", display(dir), listed.error().message()));
    return;
  }
  const bool reopened = folder.peek() && path_equal(*folder.peek(), dir);
  // The changes are written before another folder's cut list replaces them: those left to the
  // autosave, and those whose write failed, which are written again. When that fails (the first
  // failure or another one) the folder stays open with them, and the message says how to go on:
  // opening the other folder again right after (no change of the user's in between) tries once
  // more and leaves them behind only when that fails too.
  const auto& refused = refused_open.peek();
  const bool asked = refused && path_equal(refused->folder, dir);
  if (!reopened && save_failed.peek()) {
    refused_open.set_if_changed(std::optional<RefusedOpen>());
    mark_dirty();
  }
  save();
  if (!reopened && save_failed.peek() && !asked) {
    RefusedOpen refusal{
        dir, fmt::format("{}. The changes stay here unsaved; open {} again to leave them behind.",
                         error.peek().value_or(""), display(dir))};
    error.set(refusal.message);
    // A message of its own, shown for its whole time from now on: the user may have opened the
    // folder long after the failed save's message appeared.
    error_since.set_if_changed(std::optional<Clock::time_point>());
    refused_open.set(std::move(refusal));
    return;
  }
  // The file of the open folder lacks the changes that could not be written: reading it back
  // would lose them, so the cut list stays, still unsaved, and the folder is only listed again (a
  // download into it shows).
  if (!reopened || !save_failed.peek()) {
    auto loaded = core::Cutlist::load(dir);
    if (!loaded) {
      error.set(fmt::format("Could not read the cutlist in {}: {}", display(dir),
                            loaded.error().message()));
      return;
    }
    cutlist.set(std::move(*loaded));
    save_failed.set_if_changed(false);
    refused_open.set_if_changed(std::optional<RefusedOpen>());
  }
  // The folder stays open when it is opened again, and so do the undo steps of what it still
  // lists: an Apply cuts just done is undone step by step, its copy last. Another folder's
  // recordings start without any.
  if (!reopened) {
    if (!history.peek().empty()) history.set({});
  } else {
    std::set<std::string> names;
    for (const fs::path& p : *listed) names.insert(file_name_text(p));
    const auto gone = [&](const auto& entry) { return !names.contains(entry.first); };
    if (std::ranges::any_of(history.peek(), gone))
      history.update([&](auto& all) { std::erase_if(all, gone); });
  }
  save_last_folder(settings_folder(), dir);
  scanner.peek()->set_queue(not_ready_files(*listed, scans.peek()));

  const size_t index = index_of(*listed, target);
  const bool any = !listed->empty();
  recordings.set_if_changed(std::move(*listed));
  folder.set_if_changed(std::optional<fs::path>(dir));
  selected.set_if_changed(std::optional<size_t>());
  player_handle().unload();
  if (any) select(index);
}

void App::rescan_and_select(const fs::path& path) const {
  const std::optional<fs::path> dir = folder.peek();
  if (!dir) return;
  auto listed = core::list_media_files(*dir);
  if (!listed) {
    error.set(fmt::format("Could not read {}: {}", display(*dir), listed.error().message()));
    return;
  }
  scanner.peek()->set_queue(not_ready_files(*listed, scans.peek()));
  const size_t index = index_of(*listed, path);
  recordings.set_if_changed(std::move(*listed));
  selected.set_if_changed(std::optional<size_t>());
  select(index);
}

void App::select(size_t index) const {
  if (selected.peek() == index || index >= recordings.peek().size()) return;
  const fs::path path = recordings.peek()[index];
  selected.set(index);
  ab::stop(*this);
  selected_split.set_if_changed(std::optional<size_t>());
  focused_part.set_if_changed(std::optional<size_t>());
  drag.set_if_changed(std::optional<core::Snapshot>());
  editing_title.set_if_changed(std::optional<size_t>());
  renaming.set_if_changed(false);
  paste.set_if_changed(std::optional<std::string>());
  player_handle().unload();
  position.set_if_changed(uint64_t{0});
  playing.set_if_changed(false);
  if (view.peek().start != 0) view.update([](WaveView& v) { v.start = 0; });

  const std::string name = file_name_text(path);
  const auto& edits = cutlist.peek().recordings;
  const auto entry = edits.find(name);
  // An entry that namesakes would share is neither made nor moved on.
  if ((entry == edits.end() || entry->second.status == core::Status::Todo) &&
      namesakes(path).empty()) {
    cutlist.update([&](core::Cutlist& c) {
      core::RecordingEdit& e = c.recordings[name];
      if (e.status == core::Status::Todo) e.status = core::Status::InProgress;
    });
  }
  mark_dirty();
  save();

  const auto& all = scans.peek();
  const auto it = all.find(path);
  if (it == all.end() || std::holds_alternative<ScanState::Loading>(it->second.value)) {
    scanner.peek()->prioritize(path);
  } else if (const auto* ready = std::get_if<ScanState::Ready>(&it->second.value)) {
    const audio::SharedScan scan = ready->scan;
    load_player(path, scan);
    if (!loudness.peek().contains(path)) scanner.peek()->prioritize_loudness(path, scan);
  }
}

void App::load_player(const fs::path& path, const audio::SharedScan& scan) const {
  if (!scan) return;
  // The player reads the frame index while the App keeps the same Scan; both only read it, so a
  // pointer into the shared, immutable Scan serves as the player's own copy.
  std::shared_ptr<const audio::Mp3Index> index;
  if (scan->mp3) index = std::shared_ptr<const audio::Mp3Index>(scan, &*scan->mp3);
  player_handle().load(path, std::move(index), scan->info.frames);
}

void App::analyse_again(const fs::path& path, const audio::SharedScan& stale) const {
  const auto& all = scans.peek();
  const auto it = all.find(path);
  if (it == all.end()) return;
  // An analysis made since, or the entry of another file renamed to the path, is left alone.
  const auto* ready = std::get_if<ScanState::Ready>(&it->second.value);
  if (!ready || ready->scan != stale) return;
  // The cache entries describe the file as analysed too, and may still match one that took its
  // name with the old size and time.
  audio::scan::forget_cached(path);
  if (const auto c = current(); c && path_equal(*c, path)) {
    // The player holds the frames of the file as it was.
    ab::stop(*this);
    player_handle().unload();
  }
  forget(scans, path);
  forget(loudness, path);
  const auto& listed = recordings.peek();
  if (std::ranges::any_of(listed, [&](const fs::path& p) { return path_equal(p, path); }))
    scanner.peek()->prioritize(path);
}

void App::pick_folder() const {
  const App app = *this;
  auto done = [app](std::optional<fs::path> chosen) {
    if (chosen) app.open(*chosen);
    app.refocus();
  };
  if (!deps_->pick_folder) {
    done(std::nullopt);
    return;
  }
  deps_->pick_folder(kPickerTitle, std::move(done));
}

void App::refocus() const {
  if (const auto& element = focus.peek()) element->focus();
}

fs::path cleaned_copy_path(const fs::path& source) {
  const std::string stem = utf8_lossy(path_stem(source).value_or(""));
  const char* ext = core::is_video_path(source) ? "mp4" : "wav";
  const fs::path dir = path_parent(source).value_or(fs::path());
  for (uint64_t n = 1;; ++n) {
    fs::path candidate = dir / (n == 1 ? fmt::format("{} (cleaned).{}", stem, ext)
                                       : fmt::format("{} (cleaned {}).{}", stem, n, ext));
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(candidate, ec);
    if (ec || st.type() == fs::file_type::not_found) return candidate;
  }
}

}  // namespace korvanta::state
