#include "app/views/title_editor.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "app/state/app.hpp"
#include "app/views/handlers.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// What the handlers of one editor share: the cells they write and the row they stand in.
struct Editing {
  App app;
  ui::Signal<bool> done;  // committed or cancelled: nothing more is stored
  ui::Signal<std::string> text;
  ui::Signal<std::string> suggestion;
  uint64_t index = 0;

  // Stores the title once and hands the editing on to `next`; without a next row the keyboard
  // focus goes back to the application. The blur that removing this input may cause comes here
  // too and finds `done` set.
  void commit(bool take_suggestion, std::optional<size_t> next) const {
    if (done.peek()) return;
    done.set(true);
    const std::string typed = text.peek();
    const bool blank = trim(typed).empty();
    app.set_part_title(index, take_suggestion && blank ? suggestion.peek() : typed);
    app.editing_title.set(next);
    if (!next) app.refocus();
  }

  void cancel() const {
    if (done.peek()) return;
    done.set(true);
    app.editing_title.set(std::nullopt);
    app.refocus();
  }
};

}  // namespace

ui::Node TitleEditor(const TitleEditorProps& props) {
  const App& app = ui::use_context<App>();
  const Editing editing{app, ui::use_state(false), ui::use_state(props.title),
                        ui::use_state(props.suggestion), props.index};
  const uint64_t count = props.count;
  const std::string placeholder = props.suggestion.empty()
                                      ? std::string("Title")
                                      : fmt::format("{} (Tab to accept)", props.suggestion);
  // A click into the input must not reach the row, whose click plays the track.
  return stop_click_propagation(
             ui::el("input")
                 .attr("class", "title-input")
                 .value(editing.text.get())
                 .attr("placeholder", placeholder)
                 .on(ui::events::mounted, focus_on_mount)
                 .on(ui::events::input,
                     [editing](const ui::FormEvent& e) { editing.text.set(e.value); }))
      // Every key stays in the input, so no shortcut runs while a title is typed; only Tab's
      // default (the web view's own focus move) is prevented.
      .on(
          ui::events::keydown,
          [editing, count](const ui::KeyEvent& e) {
            const uint64_t i = editing.index;
            const std::optional<size_t> forward =
                i + 1 < count ? std::optional<size_t>(i + 1) : std::nullopt;
            if (e.key == "Enter") {
              editing.commit(false, forward);
            } else if (e.key == "Tab") {
              const bool back = e.modifiers.has(ui::Modifiers::shift);
              const std::optional<size_t> backward =
                  i != 0 ? std::optional<size_t>(i - 1) : std::nullopt;
              editing.commit(true, back ? backward : forward);
            } else if (e.key == "Escape") {
              editing.cancel();
            }
          },
          ui::Rules{.prevent_default = ui::Rule::keys({"Tab"}),
                    .stop_propagation = ui::Rule::always()})
      .on(ui::events::blur, [editing] { editing.commit(false, std::nullopt); });
}

}  // namespace korvanta::views
