#include "app/views/focus_part.hpp"

#include "ui/component.hpp"

namespace korvanta::views {

ui::Memo<std::optional<size_t>> focus_part(const state::App& app) {
  return ui::use_memo([app] {
    // `current_part` reads without subscribing: these reads make the memo follow what it uses.
    app.position.get();
    app.selected_split.get();
    app.focused_part.get();
    app.selected.get();
    app.cutlist.get();
    return app.current_part();
  });
}

}  // namespace korvanta::views
