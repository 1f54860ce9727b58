#include "app/views/url_dialog.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "app/downloads/download.hpp"
#include "app/state/app.hpp"
#include "app/views/handlers.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

void close(const App& app) {
  app.url_dialog.set(std::nullopt);
  app.refocus();
}

// The dialog closes before the download starts: a refused link shows in the banner with the
// dialog gone. The text goes as typed; trimming and checking it is the download's business.
void submit(const App& app, bool video) {
  const std::optional<std::string> text = app.url_dialog.peek();
  if (!text) return;
  close(app);
  app.start_download(*text, video);
}

ui::Node choice(const ui::Signal<bool>& video, bool value, const char* label) {
  return ui::el("button")
      .attr("class", video.get() == value ? "on" : "")
      .on(ui::events::click, [video, value] { video.set(value); })
      .text(label);
}

}  // namespace

ui::Node UrlDialog() {
  const auto& app = ui::use_context_handle<App>();
  const ui::Signal<bool> video = ui::use_state(false);
  const std::optional<std::string>& text = app->url_dialog.get();
  if (!text) return ui::nothing();
  const bool blank = trim(*text).empty();

  ui::Node box =
      ui::el("div")
          .attr("class", "modal")
          .child(ui::el("h2").text("Open from URL"))
          .child(ui::el("div")
                     .attr("class", "segmented")
                     .child(choice(video, false, "Audio"))
                     .child(choice(video, true, "Video")))
          .child(ui::el("p")
                     .attr("class", "dim")
                     .text(video.get() ? "The video is downloaded as MP4 (H.264, up to 1080p) "
                                         "and saved in "
                                       : "The audio is downloaded, converted to WAV and saved in ")
                     .text(fmt::format("{}. ", utf8_lossy(download::folder().native())))
                     .text("Works with YouTube and most other video sites. ")
                     .text("The first time, the downloader (yt-dlp, about 75 MB) is set up "
                           "automatically."))
          // No value attribute: the input starts empty at each opening and keeps what is typed.
          // Enter and Escape stop here: the dialog has closed itself by the time the key would
          // reach the key map, which would then act on the same press.
          .child(ui::el("input")
                     .attr("class", "url")
                     .attr("type", "url")
                     .attr("spellcheck", "false")
                     .attr("placeholder", "https://www.youtube.com/watch?v=…")
                     .on(ui::events::mounted, focus_on_mount)
                     .on(ui::events::input,
                         [app](const ui::FormEvent& e) { app->url_dialog.set(e.value); })
                     .on(
                         ui::events::keydown,
                         [app, video](const ui::KeyEvent& e) {
                           if (e.key == "Enter") submit(*app, video.peek());
                           if (e.key == "Escape") close(*app);
                         },
                         ui::Rules{.stop_propagation = ui::Rule::keys({"Enter", "Escape"})}))
          .child(modal_actions([app] { close(*app); },
                               [app, video] { submit(*app, video.peek()); }, "Download", "Enter",
                               blank));
  return ui::el("div")
      .attr("class", "modal-backdrop")
      .on(ui::events::click, [app] { close(*app); })
      .child(stop_click_propagation(std::move(box)));
}

}  // namespace korvanta::views
