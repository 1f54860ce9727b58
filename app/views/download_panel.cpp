#include "app/views/download_panel.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/downloads/download.hpp"
#include "app/state/app.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using download::DownloadPhase;
using download::DownloadStage;
using download::DownloadState;
using state::App;

namespace {

// What the status row shows of a stage: the text before the percentage, and the fraction when
// the stage has one (without one the bar is full and pulses).
struct StageText {
  const char* text;
  std::optional<float> fraction;
};

StageText stage_text(const DownloadStage& stage) {
  return std::visit(
      [](const auto& s) -> StageText {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DownloadStage::SettingUp>)
          return {"Setting up the downloader (first time)…", s.fraction};
        if constexpr (std::is_same_v<S, DownloadStage::FetchingInfo>)
          return {"Fetching video info…", std::nullopt};
        if constexpr (std::is_same_v<S, DownloadStage::Downloading>)
          return {"Downloading…", s.fraction};
        if constexpr (std::is_same_v<S, DownloadStage::Converting>)
          return {"Converting to WAV…", s.fraction};
      },
      stage.value);
}

}  // namespace

ui::Node DownloadStatus() {
  const auto& app = ui::use_context_handle<App>();
  const auto& job = app->download.get();
  if (!job) return ui::nothing();
  const auto [text, fraction] = stage_text(job->stage);
  // The text drops the fraction part of the percentage (NaN and negatives give 0); the bar's
  // width keeps it, as the float's shortest text.
  const float percent = fraction ? *fraction * 100.0f : 100.0f;
  return ui::el("div")
      .attr("class", "download")
      .child(
          ui::el("div")
              .attr("class", "download-row")
              .child(ui::el("span")
                         .attr("class", "dim")
                         .text(fraction ? fmt::format("{} {}%", text, sat_cast<uint32_t>(percent))
                                        : std::string(text)))
              .child(ui::el("button")
                         .on(ui::events::click, [app] { app->cancel_download(); })
                         .text("Cancel")))
      .child(ui::el("div")
                 .attr("class", fraction ? "progress" : "progress indeterminate")
                 .child(ui::el("div").attr("style",
                                           fmt::format("width: {}%", shortest_text(percent)))));
}

ui::Node DownloadLogPanel() {
  const auto& app = ui::use_context_handle<App>();
  const std::optional<DownloadState>& panel = app->download_state.get();
  if (!panel) return ui::nothing();
  const bool running = std::holds_alternative<DownloadPhase::Running>(panel->phase.value);

  ui::Node label = ui::el("span");
  if (running) {
    label.attr("class", "dim").text("Downloader output");
  } else if (const auto* done = std::get_if<DownloadPhase::Done>(&panel->phase.value)) {
    label.attr("class", "ok").attr("title", done->file_name).text("✓ Downloaded");
  } else {
    label.attr("class", "bad").text("✗ Download failed");
  }
  const auto* failed = std::get_if<DownloadPhase::Failed>(&panel->phase.value);
  // A placeholder keeps the place of each part that comes and goes, so the log keeps its node
  // (and its scroll) when the phase changes.
  ui::Node log = ui::nothing();
  if (panel->show_log) {
    // The lines sit oldest first in one block, which the log lays out from its bottom edge: the
    // newest line shows without scrolling, and the text reads downwards. Every line is a text
    // node, whatever the downloader printed.
    ui::Node lines = ui::el("div");
    for (const std::string& line : panel->lines) lines.child(ui::el("div").text(line));
    log = ui::el("div").attr("class", "log").child(std::move(lines));
  }
  return ui::el("div")
      .attr("class", "download-log")
      .child(ui::el("div")
                 .attr("class", "download-row")
                 .child(std::move(label))
                 .child(ui::el("span").attr("class", "spacer"))
                 .child(ui::el("button")
                            .on(ui::events::click,
                                [app] {
                                  if (!app->download_state.peek()) return;
                                  app->download_state.update([](std::optional<DownloadState>& s) {
                                    s->show_log = !s->show_log;
                                  });
                                })
                            .text(panel->show_log ? "Hide log" : "Show log"))
                 // While the job runs its panel stays: only a result can be closed.
                 .child(running ? ui::nothing()
                                : ui::el("button")
                                      .attr("title", "Close")
                                      .on(ui::events::click,
                                          [app] { app->download_state.set(std::nullopt); })
                                      .text("×")))
      .child(failed ? ui::el("div").attr("class", "download-error").text(failed->message)
                    : ui::nothing())
      .child(std::move(log));
}

}  // namespace korvanta::views
