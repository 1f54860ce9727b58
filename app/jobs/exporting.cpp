#include "app/jobs/exporting.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/state/app.hpp"
#include "core/text.hpp"
#include "platform/thread.hpp"

namespace korvanta::exporting {
namespace {

ExportWorker handle(Sender<ExportJob> jobs, Receiver<ExportEvent> events) {
  return ExportWorker{std::move(jobs), std::make_shared<Receiver<ExportEvent>>(std::move(events)),
                      std::make_shared<std::atomic<size_t>>(0)};
}

}  // namespace

ExportWorker ExportWorker::spawn() {
  auto [job_tx, job_rx] = channel<ExportJob>();
  auto [event_tx, event_rx] = channel<ExportEvent>();
  ExportWorker w = handle(std::move(job_tx), std::move(event_rx));
  // The thread takes jobs until the job channel closes. Writing the tracks of a job is not built
  // yet: a job taken is dropped without an event.
  auto body = [jobs = std::move(job_rx), events = std::move(event_tx),
               cancel = w.cancel]() mutable {
    platform::set_thread_name("korvanta-export");
    while (jobs.recv()) {}
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "spawn export thread: {}\n", e.what());
    std::abort();
  }
  return w;
}

UnconnectedExportWorker ExportWorker::unconnected() {
  auto [job_tx, job_rx] = channel<ExportJob>();
  auto [event_tx, event_rx] = channel<ExportEvent>();
  return UnconnectedExportWorker{handle(std::move(job_tx), std::move(event_rx)), std::move(job_rx),
                                 std::move(event_tx)};
}

std::optional<std::filesystem::path> export_dir(const std::filesystem::path& recording) {
  const auto parent = path_parent(recording);
  const auto stem = path_stem(recording);
  if (!parent || !stem) return std::nullopt;
  return *parent / utf8_lossy(*stem);
}

}  // namespace korvanta::exporting

namespace korvanta::state {

namespace {

// Whether an export folder lies in the open folder, so that its recording is one of the open cut
// list's: a job of a folder opened before keeps running and reports under its own names.
bool in_open_folder(const App& app, const std::filesystem::path& export_folder) {
  const auto& open = app.folder.peek();
  const auto parent = path_parent(export_folder);
  return open && parent && path_equal(*parent, *open);
}

void on_status(const App& app, exporting::ExportEvent::Status& e) {
  using exporting::ExportStatus;
  const auto& all = app.exports.peek();
  const auto it = all.find(e.name);
  // A cancelled export stays cancelled while the worker's last progress arrives.
  if (it != all.end() && std::holds_alternative<ExportStatus::Cancelled>(it->second.value) &&
      e.status.is_running()) {
    return;
  }
  if (const auto* done = std::get_if<ExportStatus::Exported>(&e.status.value)) {
    const auto& edits = app.cutlist.peek().recordings;
    if (edits.count(e.name) != 0 && in_open_folder(app, done->folder)) {
      app.cutlist.update(
          [&](core::Cutlist& c) { c.recordings.at(e.name).status = core::Status::Exported; });
    }
    app.mark_dirty();
    app.save();
  }
  app.exports.update([&](auto& m) { m.insert_or_assign(e.name, std::move(e.status)); });
}

}  // namespace

void App::poll_exports() const {
  // A copy of the receiver's handle, so that no reference into `exporter` is held while the
  // events write other cells.
  const auto events = exporter.peek().events;
  while (auto event = events->try_recv()) {
    if (auto* status = std::get_if<exporting::ExportEvent::Status>(&event->payload)) {
      on_status(*this, *status);
    } else {
      auto& l = std::get<exporting::ExportEvent::Loudness>(event->payload);
      loudness.update([&](auto& m) { m.insert_or_assign(l.path, std::move(l.map)); });
    }
  }
}

}  // namespace korvanta::state
