/*
 * Draws the review status of the current recording next to the controls for silence detection. The
 * bar keeps no state: it reads the app's signals, which subscribes it to them, takes its counts
 * from `split_summary` and leaves the wording for the selected split to `current_split`. Its
 * buttons only call methods of `App`, and what those change comes back through the signals as a
 * new render. With no current recording, or none in the cutlist, it renders nothing.
 */
#include "app/views/review_bar.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "app/state/app.hpp"
#include "core/edit.hpp"
#include "core/media_files.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

ui::Node line(const char* cls, std::string text) {
  return ui::el("span").attr("class", cls).text(std::move(text));
}

// The selected split, else what is left to do.
ui::Node current_split(const core::RecordingEdit& e, std::optional<size_t> selected,
                       size_t suggested, uint32_t rate) {
  // The selection is stored apart from the splits, so an index beyond the end is possible; it is
  // treated as no selection.
  if (selected && *selected < e.splits.size()) {
    const core::Split& s = e.splits[*selected];
    // Splits are numbered from 1. `at` counts samples, and the casts keep the fraction of a
    // second: 72000 at a rate of 48000 gives 1.5 s, where integer division would give 1.
    std::string text =
        fmt::format("Split {} at {}", *selected + 1,
                    core::format_time_ms(static_cast<double>(s.at) / static_cast<double>(rate)));
    if (s.silence_secs) text += fmt::format(" \u00B7 {:.1f} s silence", *s.silence_secs);
    // `silence_at` yields an index into `e.silences`, or nothing when the split lies in no
    // silence; the hint about G is then left out.
    if (const auto silence = e.silence_at(s.at))
      text += e.silences[*silence].keep ? " \u00B7 silence kept (G cuts it)"
                                        : " \u00B7 silence cut (G keeps it)";
    text += s.state == core::SplitState::Confirmed ? " \u00B7 confirmed" : " \u00B7 suggested";
    return line("current-split", std::move(text));
  }
  // Open suggestions come before the status, so a recording marked done still asks for review
  // while any are left.
  if (suggested > 0)
    return line("current-split dim", "Press Tab or Enter to review the next split");
  if (e.status == core::Status::Done) return line("current-split ok", "\u2713 Marked done");
  return line("current-split dim", "All splits reviewed \u00B7 \u2318Enter to mark done");
}

ui::Node stepper(const std::shared_ptr<const App>& app, void (App::*op)() const, const char* text) {
  // The handler holds its own copy of the shared pointer, which keeps the `App` alive as long as
  // the button can be clicked.
  return ui::el("button").on(ui::events::click, [app, op] { ((*app).*op)(); }).text(text);
}

}  // namespace

ui::Node ReviewBar(const ScanProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const auto& cutlist = app->cutlist.get();
  const std::optional<size_t> selected = app->selected_split.get();
  app->selected.get();  // subscribes the bar to the recording's changes
  app->recordings.get();
  const auto name = app->current_name();
  if (!name) return ui::nothing();
  // Looked up with `find`, since a recording can be selected before the cutlist has an entry for
  // it.
  const auto it = cutlist.recordings.find(*name);
  if (it == cutlist.recordings.end()) return ui::nothing();
  // Read during this render only: the handlers below neither keep nor read it.
  const core::RecordingEdit& e = it->second;
  const state::SplitSummary counts = app->split_summary(*name);
  const size_t confirmed = counts.confirmed;
  const size_t suggested = counts.suggested;
  // The number of tracks is one more than the splits, as 3 splits make 4 parts; parts that were
  // left out are included. The count to review is highlighted only while it is above zero.
  return ui::el("div")
      .attr("class", "review")
      .child(ui::el("div")
                 .attr("class", "review-status")
                 .child(line("count", fmt::format("{} tracks", e.splits.size() + 1)))
                 .child(line("count ok", fmt::format("{} confirmed", confirmed)))
                 .child(line(suggested > 0 ? "count todo" : "count",
                             fmt::format("{} to review", suggested)))
                 .child(current_split(e, selected, suggested, props.scan->info.sample_rate)))
      .child(
          ui::el("div")
              .attr("class", "detect")
              .child(line("dim", "Silence below"))
              .child(stepper(app, &App::threshold_down, "\u2212"))
              .child(line("value", fmt::format("{:.0f} dB", e.detect.threshold_db)))
              .child(stepper(app, &App::threshold_up, "+"))
              .child(line("dim", "for at least"))
              .child(stepper(app, &App::min_silence_down, "\u2212"))
              .child(line("value", fmt::format("{:.2f} s", e.detect.min_silence_secs)))
              .child(stepper(app, &App::min_silence_up, "+"))
              .child(ui::el("button")
                         .attr("class", "primary")
                         .attr("title", "Replace unreviewed suggestions; confirmed splits are kept")
                         .on(ui::events::click, [app] { app->redetect(); })
                         .text("Re-detect")));
}

}  // namespace korvanta::views
