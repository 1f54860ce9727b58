/*
 * Turns the playhead position and the recording's length from frames into seconds and lays them
 * out between the playback and zoom controls. A click only calls a command on the shared `App`;
 * the bar shows the result when the signals it read here change and it renders again.
 */
#include "app/views/transport.hpp"

#include <fmt/format.h>

#include <string>

#include "app/state/app.hpp"
#include "app/views/ab_status.hpp"
#include "core/media_files.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

ui::Node Transport(const ScanProps& props) {
  // A reference, but the click handlers capture `app` by value, so each holds its own copy of the
  // handle after this function returns.
  const auto& app = ui::use_context_handle<App>();
  const bool playing = app->playing.get();
  const bool preview = app->preview_cuts.get();
  const uint64_t position = app->position.get();
  const double span = app->view.get().span;
  // As a double, so the divisions keep fractions of a second: 22050 frames at 44100 Hz give 0.5,
  // shown as 00:00.500, where integers would give 0.
  const double rate = static_cast<double>(props.scan->info.sample_rate);
  const double length = static_cast<double>(props.scan->info.frames) / rate;
  return ui::el("div")
      .attr("class", "transport")
      .child(ui::el("button")
                 .attr("class", "play")
                 .on(ui::events::click, [app] { app->toggle_play(); })
                 .text(playing ? "\u275A\u275A" : "\u25B6"))
      .child(ui::el("span")
                 .attr("class", "time")
                 .text(core::format_time_ms(static_cast<double>(position) / rate)))
      .child(ui::el("span").attr("class", "time dim").text("/ " + core::format_time_ms(length)))
      .child(ui::el("button")
                 .attr("class", preview ? "preview on" : "preview")
                 .attr("title",
                       "Play only what the export keeps: skip cut silence and left-out tracks (P)")
                 .on(ui::events::click, [app] { app->toggle_preview_cuts(); })
                 .text(preview ? "\u2702 Preview cuts: on" : "\u2702 Preview cuts"))
      .child(ui::component(AbStatus))
      .child(ui::el("span").attr("class", "spacer"))
      .child(ui::el("button").on(ui::events::click, [app] { app->zoom(2.0); }).text("\u2212"))
      .child(ui::el("span").attr("class", "zoom").text(fmt::format("{:.0f} s view", span)))
      .child(ui::el("button").on(ui::events::click, [app] { app->zoom(0.5); }).text("+"));
}

}  // namespace korvanta::views
