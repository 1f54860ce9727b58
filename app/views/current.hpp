// Memos of the current recording for the views that show it: each follows that recording alone,
// its analysis or its entry in the cut list, so that a change elsewhere (a progress step of
// another recording, the view moving over the waveform) builds none of them again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/app.hpp"
#include "ui/component.hpp"
#include "ui/reactive.hpp"

namespace korvanta::views {

// A hook: call it in the same place on every render. None without a current recording or before
// its analysis has started.
ui::Memo<std::optional<state::ScanState>> current_scan_state(const state::App& app);

// A hook: what make(edit, frames) builds of the current recording's entry in the cut list, for a
// recording of `frames` frames (from the caller's props); null without an entry. It is built again
// only when the entry, the selection or `frames` changed, so that it may be compared by identity.
template <typename T, typename Make>
ui::Memo<std::shared_ptr<const T>> use_current_edit(uint64_t frames, Make make) {
  const std::shared_ptr<const state::App>& app = ui::use_context_handle<state::App>();
  const ui::Signal<uint64_t> total = ui::use_state(frames);
  total.set_if_changed(frames);
  return ui::use_memo([app, total, make = std::move(make)]() -> std::shared_ptr<const T> {
    // `current_name` peeks: these reads make the memo follow the selection and the list.
    app->selected.get();
    app->recordings.get();
    const auto& entries = app->cutlist.get().recordings;
    const uint64_t length = total.get();
    const auto name = app->current_name();
    if (!name) return nullptr;
    const auto found = entries.find(*name);
    if (found == entries.end()) return nullptr;
    return std::make_shared<const T>(make(found->second, length));
  });
}

}  // namespace korvanta::views
