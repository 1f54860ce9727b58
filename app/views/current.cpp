#include "app/views/current.hpp"

#include "ui/component.hpp"

namespace korvanta::views {

ui::Memo<std::optional<state::ScanState>> current_scan_state(const state::App& app) {
  return ui::use_memo([app]() -> std::optional<state::ScanState> {
    // `current` peeks: these reads make the memo follow the selection and the list.
    app.selected.get();
    app.recordings.get();
    const auto& scans = app.scans.get();
    const auto path = app.current();
    if (!path) return std::nullopt;
    const auto it = scans.find(*path);
    if (it == scans.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace korvanta::views
