#include "app/state/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/state/settings.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/trash.hpp"

namespace korvanta::state {

namespace {
constexpr double kDefaultSidebarWidth = 280.0;
constexpr double kMinSidebarWidth = 180.0;
constexpr double kMaxSidebarWidth = 900.0;

// The entry of the list at the index; null without an index or past the end.
const std::filesystem::path* entry(const std::vector<std::filesystem::path>& list,
                                   const std::optional<size_t>& i) {
  return i && *i < list.size() ? &list[*i] : nullptr;
}

}  // namespace

AppDeps AppDeps::production() {
  AppDeps d;
  d.player = [] { return audio::Player(); };
  d.scanner = [] { return std::make_shared<audio::Scanner>(); };
  d.exporter = [] { return exporting::ExportWorker::spawn(); };
  d.now = [] { return Clock::now(); };
  d.settings_folder = state::settings_folder();
  d.trash = platform::trash;
  return d;
}

// The track lists that `App::edit_tracks` built and the summaries that `App::split_summary`
// counted since the cut list's write `writes`.
struct TracksCache {
  static constexpr size_t kLists = 4;  // a view's length, the whole length, and a spare
  struct List {
    std::string name;
    uint64_t total = 0;
    std::shared_ptr<EditTracks> tracks;
  };
  uint64_t writes = 0;
  std::vector<List> lists;  // oldest first
  std::map<std::string, SplitSummary, std::less<>> summaries;
  // The lists of earlier writes, whose storage a later build takes over once no reader holds
  // them (the views let go of a list when they take the next one), so that the list of a long
  // edit is not allocated and cleared afresh at every change.
  std::vector<std::shared_ptr<EditTracks>> spares;
};

App App::new_(AppDeps deps) { return App(std::move(deps)); }

App::App(AppDeps deps)
    : deps_(std::make_shared<const AppDeps>(std::move(deps))),
      tracks_(std::make_shared<TracksCache>()),
      ticking_(std::make_shared<bool>(false)),
      folder(std::nullopt),
      recordings(),
      selected(std::nullopt),
      scans(),
      position(0),
      playing(false),
      view(WaveView{}),
      error(std::nullopt),
      focus(std::nullopt),
      player(deps_->player()),
      scanner(deps_->scanner()),
      cutlist(core::Cutlist::default_()),
      dirty_since(std::nullopt),
      save_failed(false),
      refused_open(std::nullopt),
      history(),
      selected_split(std::nullopt),
      focused_part(std::nullopt),
      drag(std::nullopt),
      editing_title(std::nullopt),
      renaming(false),
      preview_cuts(false),
      confirm_delete(std::nullopt),
      sidebar_width(load_sidebar_width(deps_->settings_folder).value_or(kDefaultSidebarWidth)),
      sidebar_drag(false),
      cleaning(std::nullopt),
      last_clean(std::nullopt),
      paste(std::nullopt),
      exporter(deps_->exporter()),
      exports(),
      loudness(),
      ab(ab::AbState{}),
      ab_job(nullptr),
      url_dialog(std::nullopt),
      download(std::nullopt),
      download_state(std::nullopt),
      error_since(std::nullopt),
      scans_log(std::make_shared<ChangeLog<std::filesystem::path>>()),
      exports_log(std::make_shared<ChangeLog<std::string>>()),
      save_text(std::make_shared<std::string>()) {}

void App::mark_dirty() const {
  dirty_since.set(now());
  // The user changed the cut list after a refusal to open another folder: opening it asks again.
  if (!*ticking_) refused_open.set_if_changed(std::optional<RefusedOpen>());
}

void App::save() const {
  if (!dirty_since.peek()) return;
  dirty_since.set(std::nullopt);
  const auto& open = folder.peek();
  if (!open) return;
  std::string& text = *save_text;
  const auto saved = cutlist.peek().save(*open, text);
  // A list much smaller than the largest one saved gives back the memory that one took.
  if (text.capacity() > 4 * text.size() + (size_t{1} << 20)) text = std::string();
  const auto& refused = refused_open.peek();
  if (!saved && !(refused && error.peek() == refused->message))
    error.set(fmt::format("Could not save the cutlist: {}", saved.error().message()));
  save_failed.set_if_changed(!saved);
  // Another copy of the program saved the folder's cut list at the same moment and its write
  // took the temporary name: the autosave writes this one again, and the last whole write wins.
  if (!saved && core::name_taken(saved.error())) dirty_since.set(now());
}

void App::set_sidebar_width(double width, bool commit) const {
  const double w = std::clamp(width, kMinSidebarWidth, kMaxSidebarWidth);
  sidebar_width.set(w);
  if (!commit) return;
  sidebar_drag.set(false);
  save_sidebar_width(settings_folder(), w);
}

std::optional<std::filesystem::path> App::current() const {
  const auto* p = entry(recordings.peek(), selected.peek());
  if (!p) return std::nullopt;
  return *p;
}

std::optional<std::string> App::current_name() const {
  const auto* p = entry(recordings.peek(), selected.peek());
  if (!p) return std::nullopt;
  return file_name_text(*p);
}

std::optional<std::string> App::editable_name() const {
  const auto* p = entry(recordings.peek(), selected.peek());
  if (!p || !namesakes(*p).empty()) return std::nullopt;
  return file_name_text(*p);
}

audio::SharedScan App::current_scan() const {
  const auto* p = entry(recordings.peek(), selected.peek());
  if (!p) return nullptr;
  const auto& all = scans.peek();
  const auto it = all.find(*p);
  if (it == all.end()) return nullptr;
  const auto* ready = std::get_if<ScanState::Ready>(&it->second.value);
  return ready ? ready->scan : nullptr;
}

namespace {

// The cache with what an older write of the cut list left in it dropped.
TracksCache& fresh(TracksCache& cache, uint64_t writes) {
  if (cache.writes != writes) {
    for (TracksCache::List& l : cache.lists) cache.spares.push_back(std::move(l.tracks));
    if (cache.spares.size() > TracksCache::kLists)
      cache.spares.erase(cache.spares.begin(),
                         cache.spares.end() - static_cast<std::ptrdiff_t>(TracksCache::kLists));
    cache.lists.clear();
    cache.summaries.clear();
    cache.writes = writes;
  }
  return cache;
}

}  // namespace

SharedTracks App::edit_tracks(const std::string& name, uint64_t total) const {
  TracksCache& cache = fresh(*tracks_, cutlist.writes());
  for (const TracksCache::List& l : cache.lists)
    if (l.total == total && l.name == name) return l.tracks;
  const auto& edits = cutlist.peek().recordings;
  const auto it = edits.find(name);
  if (it == edits.end()) return nullptr;
  std::shared_ptr<EditTracks> built;
  const auto free = std::find_if(cache.spares.begin(), cache.spares.end(),
                                 [](const auto& spare) { return spare.use_count() == 1; });
  if (free != cache.spares.end()) {
    built = std::move(*free);
    cache.spares.erase(free);
  } else {
    built = std::make_shared<EditTracks>();
  }
  it->second.tracks(total, built->tracks);
  core::track_titles(built->tracks, built->titles);
  built->dropped.clear();
  for (size_t i = 0; i < built->tracks.size(); ++i)
    if (built->tracks[i].meta.drop) built->dropped.push_back(i);
  if (cache.lists.size() == TracksCache::kLists) {
    cache.spares.push_back(std::move(cache.lists.front().tracks));
    cache.lists.erase(cache.lists.begin());
  }
  cache.lists.push_back({name, total, built});
  return built;
}

SplitSummary App::split_summary(const std::string& name) const {
  TracksCache& cache = fresh(*tracks_, cutlist.writes());
  if (const auto it = cache.summaries.find(name); it != cache.summaries.end()) return it->second;
  SplitSummary out;
  const auto& edits = cutlist.peek().recordings;
  if (const auto it = edits.find(name); it != edits.end()) {
    std::tie(out.confirmed, out.suggested) = it->second.split_counts();
    out.in_order =
        std::is_sorted(it->second.splits.begin(), it->second.splits.end(),
                       [](const core::Split& a, const core::Split& b) { return a.at < b.at; });
  }
  cache.summaries.emplace(name, out);
  return out;
}

audio::Player App::player_handle() const { return player.peek(); }

std::vector<core::SampleRange> App::skip_ranges() const {
  if (!preview_cuts.get()) return {};
  const auto* p = entry(recordings.peek(), selected.get());
  if (!p) return {};
  cutlist.get();
  const SharedTracks built = edit_tracks(file_name_text(*p), std::numeric_limits<uint64_t>::max());
  if (!built) return {};
  return core::cut_ranges(built->tracks);
}

std::vector<std::filesystem::path> App::namesakes(const std::filesystem::path& path) const {
  std::vector<std::filesystem::path> out;
  const std::string name = file_name_text(path);
  for (const auto& p : recordings.peek()) {
    if (!path_equal(p, path) && file_name_text(p) == name) out.push_back(p);
  }
  return out;
}

std::string shown_name(const std::filesystem::path& path) {
  return utf8_escaped(path_file_name(path).value_or(""));
}

std::string quoted_names(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += fmt::format("“{}”", shown_name(paths[i]));
  }
  return out;
}

std::string namesakes_message(const std::filesystem::path& path,
                              const std::vector<std::filesystem::path>& namesakes) {
  std::vector<std::filesystem::path> all{path};
  all.insert(all.end(), namesakes.begin(), namesakes.end());
  return fmt::format(
      "{} have names that read the same, so they would share one edit and one export folder. "
      "Rename them (R) so that their names differ; until then they cannot be edited or exported.",
      quoted_names(all));
}

}  // namespace korvanta::state
