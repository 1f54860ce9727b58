#include "app/jobs/cleaning.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/state/app.hpp"
#include "app/state/poll.hpp"
#include "core/cutlist.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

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

void on_done(const App& app, uint64_t offset) {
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
  app.last_clean.set(cleaning::CleanedCopy{std::move(job.original), std::move(job.copy)});
}

}  // namespace

void App::poll_cleaning() const {
  using cleaning::CleanEvent;
  while (auto event = next_event(cleaning)) {
    if (const auto* p = std::get_if<CleanEvent::Progress>(&event->payload)) {
      cleaning.update([&](std::optional<cleaning::CleanJob>& j) { j->progress = p->fraction; });
    } else if (const auto* done = std::get_if<CleanEvent::Done>(&event->payload)) {
      on_done(*this, done->offset);
      return;
    } else {
      cleaning.set(std::nullopt);
      error.set(std::move(std::get<CleanEvent::Failed>(event->payload).message));
      return;
    }
  }
}

}  // namespace korvanta::state
