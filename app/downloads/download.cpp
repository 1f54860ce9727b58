#include "app/downloads/download.hpp"

#include <utility>

#include "app/state/app.hpp"

namespace korvanta::state {

void App::finish_download(download::DownloadPhase phase) const {
  if (!download_state.peek()) return;
  download_state.update([&](std::optional<download::DownloadState>& s) {
    if (std::holds_alternative<download::DownloadPhase::Failed>(phase.value)) s->show_log = true;
    s->phase = std::move(phase);
  });
}

}  // namespace korvanta::state
