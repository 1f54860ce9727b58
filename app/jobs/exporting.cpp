#include "app/jobs/exporting.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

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
