/*
 * Draws a modal whose whole state is the optional text in `App.paste`. Typing writes the new value
 * back to it, which renders the dialog again with fresh counts and preview; storing nullopt makes
 * the render return nothing. The titles parsed here serve the display alone, since applying hands
 * the raw text to `App::apply_tracklist`. The button and the keyboard share `apply` and `close`,
 * and `apply` ends in `close`, so the text is dropped and `refocus` called on either way out.
 */
#include "app/views/paste_dialog.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/handlers.hpp"
#include "core/edit.hpp"
#include "core/tracklist.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

constexpr size_t kPreviewTitles = 8;

// The tracks that `App::apply_tracklist` gives titles to: kept ones, over the whole recording.
size_t kept_tracks(const App& app) {
  const std::optional<std::string> name = app.current_name();
  if (!name) return 0;
  // The result is unused: the read subscribes the dialog to the cutlist, so the kept count follows
  // edits made to the tracks.
  app.cutlist.get();
  const state::SharedTracks built = app.edit_tracks(*name, std::numeric_limits<uint64_t>::max());
  if (!built) return 0;
  size_t kept = 0;
  for (const core::Track& t : built->tracks)
    if (t.kept()) ++kept;
  return kept;
}

void close(const App& app) {
  app.paste.set(std::nullopt);
  app.refocus();
}

void apply(const App& app) {
  // Without a text nothing is applied, yet `close` still runs. The text is copied first, so it
  // does not depend on `paste` staying set.
  if (const std::optional<std::string> text = app.paste.peek()) app.apply_tracklist(*text);
  close(app);
}

}  // namespace

ui::Node PasteDialog() {
  const auto& app = ui::use_context_handle<App>();
  // `current_name` reads without subscribing; the dialog follows the selection through these.
  app->recordings.get();
  app->selected.get();
  // Read with `get` before the early return, so that a closed dialog stays subscribed and appears
  // once a text is set.
  const std::optional<std::string>& paste = app->paste.get();
  if (!paste) return ui::nothing();
  const std::string text = *paste;
  const std::vector<std::string> titles = core::tracklist::parse(text);
  const size_t count = titles.size();
  // Equal numbers count as a match, even 0 titles for 0 tracks. With 0 titles for 3 tracks neither
  // note is shown, as the one about the last tracks needs at least one title.
  const size_t kept = kept_tracks(*app);

  ui::Node preview = ui::el("ol").attr("class", "preview");
  for (size_t i = 0; i < count && i < kPreviewTitles; ++i)
    preview.child(ui::el("li").key(fmt::format("{}", i)).text(titles[i]));
  // Eight titles fill the list exactly and get no ellipsis; nine show the first eight and then
  // "…".
  if (count > kPreviewTitles)
    preview.child(ui::el("li").attr("class", "dim").key("more").text("…"));

  // A click on the backdrop closes the dialog, so the box inside is wrapped to keep its own clicks
  // from bubbling up to that handler.
  return ui::el("div")
      .attr("class", "modal-backdrop")
      .on(ui::events::click, [app] { close(*app); })
      .child(stop_click_propagation(
          ui::el("div")
              .attr("class", "modal")
              .child(ui::el("h2").text("Paste tracklist"))
              .child(ui::el("p")
                         .attr("class", "dim")
                         .text("One title per line. Track numbers, timestamps and durations are "
                               "removed. ")
                         .text("Titles go to the kept tracks in order."))
              .child(ui::el("textarea")
                         .attr("rows", "10")
                         .attr("placeholder", "1. Intro\n2. First song (4:12)\n…")
                         .value(text)
                         .on(ui::events::mounted, focus_on_mount)
                         .on(ui::events::input,
                             [app](const ui::FormEvent& e) { app->paste.set(e.value); })
                         // Every key stays in the text area, so no shortcut runs while it is open.
                         .on(
                             ui::events::keydown,
                             [app](const ui::KeyEvent& e) {
                               // Plain Enter matches neither branch and stays a line break. This
                               // path does not look at the count as the button does.
                               if (e.key == "Enter" && e.modifiers.command())
                                 apply(*app);
                               else if (e.key == "Escape")
                                 close(*app);
                             },
                             ui::Rules{.stop_propagation = ui::Rule::always()}))
              .child(ui::el("div")
                         .attr("class", count == kept ? "match ok" : "match todo")
                         .text(fmt::format("{} titles for {} kept tracks", count, kept))
                         .child(count > kept ? ui::text(" — the extra titles will be ignored")
                                             : ui::nothing())
                         .child(count != 0 && count < kept
                                    ? ui::text(" — the last tracks keep their titles")
                                    : ui::nothing()))
              .child(std::move(preview))
              .child(modal_actions([app] { close(*app); }, [app] { apply(*app); }, "Apply titles",
                                   "⌘Enter", count == 0))));
}

}  // namespace korvanta::views
