#include "app/jobs/cleaning.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "app/downloads/tools.hpp"
#include "app/jobs/video_export.hpp"
#include "app/state/app.hpp"
#include "app/state/cells.hpp"
#include "app/state/poll.hpp"
#include "audio/cache.hpp"
#include "audio/mp4.hpp"
#include "audio/transcode.hpp"
#include "core/cutlist.hpp"
#include "core/file.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "platform/thread.hpp"

namespace korvanta::cleaning {

namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view cause) {
  return fmt::format("Could not apply the cuts: {}", cause);
}

// Writes the copy; the result is the frame count by which its audio starts late, or none when
// the source is no longer the file its analysis describes (the kept ranges are that one's
// frames) and nothing was written.
Result<std::optional<uint64_t>> write_copy(const JobInput& in) {
  const audio::ProgressFn progress = report_progress(in.events);
  if (!in.video) {
    if (!KORVANTA_TRY(audio::scan::unchanged(in.source, *in.scan)))
      return std::optional<uint64_t>();
    KORVANTA_TRY(audio::transcode::render_kept(in.source, *in.scan, in.kept, in.copy, progress));
    return std::optional<uint64_t>(0);
  }
  // An installation of ffmpeg shows no progress of its own here and cannot be cancelled.
  const fs::path ffmpeg =
      KORVANTA_TRY(tools::ensure_ffmpeg(tools::dir(), {}, video_export::never_cancel));
  if (!KORVANTA_TRY(audio::scan::unchanged(in.source, *in.scan))) return std::optional<uint64_t>();
  const uint32_t rate = in.scan->info.sample_rate;
  const double offset = audio::mp4::audio_start(in.source).value_or(0.0);
  KORVANTA_TRY(video_export::concat_kept(ffmpeg, in.source, offset, rate, in.kept, in.crf, in.copy,
                                         progress));
  // The copy's splits count from its first decoded sample, which its own encoder placed after
  // time zero; round half away from zero, a negative start giving 0.
  return std::optional(sat_u64(std::round(audio::mp4::audio_start(in.copy).value_or(0.0) * rate)));
}

}  // namespace

bool can_apply(const state::App& app) {
  const audio::SharedScan scan = app.current_scan();
  if (!scan || app.cleaning.peek()) return false;
  const auto name = app.editable_name();
  if (!name) return false;
  const state::SharedTracks built = app.edit_tracks(*name, scan->info.frames);
  return built && core::any_cut(built->tracks);
}

void apply_cuts(const state::App& app) {
  if (app.cleaning.peek()) return;
  const auto source = app.current();
  audio::SharedScan scan = app.current_scan();
  if (!source || !scan) return;
  const auto name = app.editable_name();
  if (!name) return;
  const auto& recordings = app.cutlist.peek().recordings;
  const auto entry = recordings.find(*name);
  if (entry == recordings.end()) return;

  const uint64_t total = scan->info.frames;
  core::ApplyCutsPlan plan = entry->second.plan_apply_cuts(total);
  if (plan.kept.empty()) {
    app.error.set("Every track is left out: there is nothing to keep.");
    return;
  }
  if (entry->second.cut_ranges(total).empty()) {
    app.error.set("Nothing is cut in this recording yet.");
    return;
  }

  const fs::path copy = state::cleaned_copy_path(*source);
  // A copy whose name reads as another recording's would share that one's cut-list entry: the
  // end of the job would write the copy's edit over it.
  if (const auto alike = app.namesakes(copy); !alike.empty()) {
    app.error.set(
        fmt::format("The copy would be named “{}”, which reads the same as {}: rename {} "
                    "first.",
                    state::shown_name(copy), state::quoted_names(alike),
                    alike.size() == 1 ? "that file" : "those files"));
    return;
  }
  const bool video = core::is_video_path(*source);
  const uint8_t crf = video ? app.cutlist.peek().export_.video.crf : uint8_t{18};
  auto [tx, rx] = channel<CleanEvent>();
  JobInput input{std::move(tx), *source, copy, std::move(scan), video, crf, std::move(plan.kept)};
  try {
    std::thread(run, std::move(input)).detach();
  } catch (const std::system_error& e) {
    app.error.set(failure(fmt::format("could not start a thread: {}", e.code().message())));
    return;
  }
  app.cleaning.set(CleanJob{std::make_shared<Receiver<CleanEvent>>(std::move(rx)), *source, copy,
                            std::move(plan.copy), 0});
}

void run(JobInput input) {
  platform::set_thread_name("korvanta-clean");
  const auto outcome = [&]() -> CleanEvent {
    try {
      Result<std::optional<uint64_t>> offset = write_copy(input);
      if (!offset) return {CleanEvent::Failed{failure(offset.error().message())}};
      if (!*offset) {
        return {CleanEvent::Failed{failure(exporting::changed_since_analysis(input.source)),
                                   input.scan}};
      }
      return {CleanEvent::Done{**offset, core::identity_of(input.copy)}};
    } catch (const std::exception& e) {
      return {CleanEvent::Failed{failure(e.what())}};
    } catch (...) {
      return {CleanEvent::Failed{failure("unknown exception")}};
    }
  };
  (void)input.events.send(outcome());
}

audio::ProgressFn report_progress(Sender<CleanEvent> events) {
  return [events = std::move(events), last = 0.0f](float f) mutable {
    if (!(f - last >= 0.01f)) return;
    last = f;
    (void)events.send({CleanEvent::Progress{f}});
  };
}

void undo(const state::App& app) {
  const auto& last = app.last_clean.peek();
  const auto current = app.current();
  // Only the file that the job wrote is removed; one that took its name since (moved or copied
  // there from outside) or wrote over it is left to the ordinary undo. All of the identity must
  // match, so that nothing else is ever taken for the copy: on a volume that renumbers its files
  // (FAT, exFAT, FUSE) a copy whose inode the kernel read in again since is left too.
  if (!last || !current || !path_equal(*current, last->copy) || !last->file ||
      core::identity_of(last->copy) != last->file) {
    app.undo_redo(true);
    return;
  }
  // Edits made on the copy are undone first; the copy goes once it has none.
  const std::string name = file_name_text(last->copy);
  const auto& histories = app.history.peek();
  if (const auto h = histories.find(name); h != histories.end() && !h->second.undo_list.empty()) {
    app.undo_redo(true);
    return;
  }

  const CleanedCopy made = *last;
  app.player_handle().unload();
  // unlink, not remove: only the file is deleted, never a folder that stands in its place.
  if (::unlink(made.copy.c_str()) != 0) {
    const std::error_code ec(errno, std::generic_category());
    app.error.set(fmt::format("Could not remove {}: {}", name, ec.message()));
    return;
  }
  state::forget(app.cutlist, name);
  state::forget(app.history, name);
  state::forget(app.scans, made.copy);
  state::forget(app.loudness, made.copy);
  app.last_clean.set(std::nullopt);
  app.mark_dirty();
  app.save();
  app.rescan_and_select(made.original);
}

}  // namespace korvanta::cleaning

namespace korvanta::state {

namespace {

namespace fs = std::filesystem;

// Stores a copy's edit in the cut list of the folder it lies in, which is not the open one: a
// job keeps running when another folder is opened, and its result belongs to its own folder.
Result<void> store_in(const fs::path& folder, const std::string& name, core::RecordingEdit edit) {
  core::Cutlist list = KORVANTA_TRY(core::Cutlist::load(folder));
  list.recordings.insert_or_assign(name, std::move(edit));
  return list.save(folder);
}

void on_done(const App& app, uint64_t offset, std::optional<core::FileIdentity> file) {
  cleaning::CleanJob job = *app.cleaning.peek();
  app.cleaning.set(std::nullopt);
  // The copy's splits were planned from its first frame; a video copy's audio starts late.
  for (core::Split& s : job.edit.splits) s.at = sat_add(s.at, offset);
  const std::string name = file_name_text(job.copy);
  const fs::path folder = parent_or_dot(job.copy);
  const auto& open = app.folder.peek();
  if (open && path_equal(folder, *open)) {
    app.cutlist.update(
        [&](core::Cutlist& c) { c.recordings.insert_or_assign(name, std::move(job.edit)); });
    app.mark_dirty();
    app.save();
    app.rescan_and_select(job.copy);
  } else {
    if (auto r = store_in(folder, name, std::move(job.edit)); !r) {
      app.error.set(fmt::format("Could not save the cutlist: {}", r.error().message()));
    }
  }
  app.last_clean.set(cleaning::CleanedCopy{std::move(job.original), std::move(job.copy), file});
}

}  // namespace

void App::poll_cleaning() const {
  using cleaning::CleanEvent;
  while (auto event = next_event(cleaning)) {
    if (const auto* p = std::get_if<CleanEvent::Progress>(&event->payload)) {
      cleaning.update([&](std::optional<cleaning::CleanJob>& j) { j->progress = p->fraction; });
    } else if (const auto* done = std::get_if<CleanEvent::Done>(&event->payload)) {
      on_done(*this, done->offset, done->file);
      return;
    } else {
      auto& failed = std::get<CleanEvent::Failed>(event->payload);
      const fs::path source = cleaning.peek()->original;
      cleaning.set(std::nullopt);
      error.set(std::move(failed.message));
      if (failed.stale) analyse_again(source, failed.stale);
      return;
    }
  }
}

}  // namespace korvanta::state
