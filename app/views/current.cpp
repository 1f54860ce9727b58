#include "app/views/current.hpp"

#include <cstdint>
#include <memory>

#include "ui/component.hpp"

namespace korvanta::views {

ui::Memo<std::optional<state::ScanState>> current_scan_state() {
  const std::shared_ptr<const state::App>& app = ui::use_context_handle<state::App>();
  return ui::use_memo([app]() -> std::optional<state::ScanState> {
    // `current` peeks: these reads make the memo follow the selection and the list.
    app->selected.get();
    app->recordings.get();
    const auto& scans = app->scans.get();
    const auto path = app->current();
    if (!path) return std::nullopt;
    const auto it = scans.find(*path);
    if (it == scans.end()) return std::nullopt;
    return it->second;
  });
}

ui::Memo<state::SharedTracks> use_current_tracks(uint64_t frames) {
  const std::shared_ptr<const state::App>& app = ui::use_context_handle<state::App>();
  const ui::Signal<uint64_t> total = ui::use_state(frames);
  total.set_if_changed(frames);
  return ui::use_memo([app, total]() -> state::SharedTracks {
    // `current_name` peeks: these reads make the memo follow the selection and the list.
    app->selected.get();
    app->recordings.get();
    app->cutlist.get();
    const uint64_t length = total.get();
    const auto name = app->current_name();
    if (!name) return nullptr;
    return app->edit_tracks(*name, length);
  });
}

}  // namespace korvanta::views
