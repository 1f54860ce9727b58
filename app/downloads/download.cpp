#include "app/downloads/download.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "app/state/app.hpp"
#include "app/state/poll.hpp"
#include "core/text.hpp"

namespace korvanta::state {

void App::finish_download(download::DownloadPhase phase) const {
  if (!download_state.peek()) return;
  download_state.update([&](std::optional<download::DownloadState>& s) {
    if (std::holds_alternative<download::DownloadPhase::Failed>(phase.value)) s->show_log = true;
    s->phase = std::move(phase);
  });
}

void App::poll_download() const {
  using download::DownloadEvent;
  // One event at a time while a job runs; Done and Failed end the job and the poll, so events
  // queued after them are dropped with its channel.
  while (auto event = next_event(download)) {
    if (auto* s = std::get_if<DownloadEvent::Stage>(&event->payload)) {
      if (s->stage != download.peek()->stage) {
        download.update([&](std::optional<download::DownloadJob>& j) { j->stage = s->stage; });
      }
    } else if (auto* l = std::get_if<DownloadEvent::Log>(&event->payload)) {
      if (!download_state.peek()) continue;  // no panel: the line has nowhere to go
      download_state.update([&](std::optional<download::DownloadState>& d) {
        while (d->lines.size() >= download::DownloadState::kMaxLines) d->lines.pop_front();
        d->lines.push_back(std::move(l->line));
      });
    } else if (auto* done = std::get_if<DownloadEvent::Done>(&event->payload)) {
      download.set(std::nullopt);
      finish_download({download::DownloadPhase::Done{file_name_text(done->path)}});
      open(done->path);
      return;
    } else {
      download.set(std::nullopt);
      finish_download({download::DownloadPhase::Failed{
          std::get<DownloadEvent::Failed>(event->payload).message}});
      return;
    }
  }
}

}  // namespace korvanta::state
