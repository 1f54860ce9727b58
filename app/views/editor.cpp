#include "app/views/editor.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/state/app.hpp"
#include "app/views/current.hpp"
#include "app/views/export_bar.hpp"
#include "app/views/file_name.hpp"
#include "app/views/info.hpp"
#include "app/views/paste_dialog.hpp"
#include "app/views/review_bar.hpp"
#include "app/views/scan_props.hpp"
#include "app/views/tracklist.hpp"
#include "app/views/transport.hpp"
#include "app/views/video.hpp"
#include "app/views/waveform.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

namespace fs = std::filesystem;
using state::App;
using state::ScanState;

namespace {

ui::Node empty_state(std::string text) {
  return ui::el("div").attr("class", "empty").text(std::move(text));
}

// The analysis in progress: the percentage truncated, and a bar whose width is the same float
// percentage in its shortest text (a float widened to a double would print a long tail). A
// negative or NaN percentage is an invalid width that the page would drop, drawing a full bar:
// both draw an empty one, as the text says 0%.
ui::Node loading(float fraction) {
  const float percent = fraction * 100.0f;
  const float width = percent > 0.0f ? percent : 0.0f;
  return empty_state(fmt::format("Analysing… {}%", sat_cast<uint32_t>(percent)))
      .child(
          ui::el("div")
              .attr("class", "progress")
              .child(ui::el("div").attr("style", fmt::format("width: {}%", shortest_text(width)))));
}

// The editing components of a Ready analysis, in their order. Each line is the place of one
// component, which replaces its placeholder there.
ui::Node ready(const fs::path& path, const audio::SharedScan& scan) {
  const ScanProps props{scan};
  return ui::fragment(
      ui::component(Info, props),
      // A video shows its preview in the overview's place, keyed by the path so that another
      // video always gets a new preview.
      core::is_video_path(path)
          ? ui::component(video::VideoPreview,
                          video::VideoPreviewProps{path, scan->info.sample_rate})
                .key(utf8_lossy(path.native()))
          : ui::component(Overview, props),
      ui::component(Detail, props), ui::component(Transport, props),
      ui::component(ReviewBar, props), ui::component(ExportBar, props),
      ui::component(TrackList, props), ui::component(PasteDialog));
}

ui::Node state_block(const fs::path& path, const ScanState* scan) {
  if (!scan) return empty_state("Waiting to analyse…");
  if (const auto* l = std::get_if<ScanState::Loading>(&scan->value)) return loading(l->fraction);
  if (const auto* f = std::get_if<ScanState::Failed>(&scan->value))
    return ui::el("div")
        .attr("class", "empty bad")
        .text(fmt::format("Could not read this file: {}", f->message));
  return ready(path, std::get<ScanState::Ready>(scan->value).scan);
}

struct Hint {
  std::string_view key;
  std::string_view action;
};

// ⌘ stands for Control or Meta, ⇧ for Shift, ⌥ for Alt and ⌫ for Backspace on every platform.
constexpr Hint kEditing[] = {
    {"Tab ⇧Tab", "next / prev split"},
    {"Enter", "keep + next"},
    {"⌫", "delete + next"},
    {", .", "nudge 10 ms (⇧ 100 ms)"},
    {"S", "snap to silence"},
    {"M", "add split"},
    {"C", "listen again"},
    {"⌘Z", "undo"},
    {"⌘Enter", "file done"},
};
constexpr Hint kFileAndPlayback[] = {
    {"T", "title"},
    {"R", "rename file"},
    {"P", "preview cuts"},
    {"X", "cut / keep this part"},
    {"G", "cut / keep silence"},
    {"A", "A/B compare"},
    {"F", "flag file"},
    {"⌘E", "export"},
    {"⇧⌘E", "export done files"},
    {"Space", "play / pause"},
    {"← →", "±5 s (⇧ 0.5 s, ⌥ 10 ms)"},
    {"↑ ↓", "prev / next file"},
    {"+ −", "zoom"},
    {"drag marker", "move split"},
};

template <size_t N>
ui::Node hint_row(const Hint (&hints)[N]) {
  ui::Node row = ui::el("div").attr("class", "keys");
  for (const Hint& h : hints)
    row.child(ui::el("span")
                  .child(ui::el("kbd").text(std::string(h.key)))
                  .text(fmt::format(" {}", h.action)));
  return row;
}

}  // namespace

ui::Node Editor() {
  const App& app = ui::use_context<App>();
  const auto scan = current_scan_state();
  const auto& recordings = app.recordings.get();
  const std::optional<size_t> selected = app.selected.get();
  if (!selected)
    return ui::fragment(empty_state("No recording selected."), ui::component(ErrorBanner));
  // The list is being replaced: nothing until the selection names one of its entries again.
  if (*selected >= recordings.size()) return ui::nothing();
  const fs::path& path = recordings[*selected];
  const std::optional<ScanState>& state = scan.get();
  ui::Node block = state_block(path, state ? &*state : nullptr);
  // Files whose names read the same are told apart and told to be renamed above the rest.
  if (const auto others = app.namesakes(path); !others.empty()) {
    block = ui::fragment(
        ui::el("div").attr("class", "bad").text(state::namesakes_message(path, others)),
        std::move(block));
  }
  return ui::fragment(ui::component(FileName, FileNameProps{path}), std::move(block),
                      ui::component(ErrorBanner), ui::component(Keys))
      .key(core::file_name_string(path));
}

ui::Node ErrorBanner() {
  const auto& app = ui::use_context_handle<App>();
  const auto& error = app->error.get();
  if (!error) return ui::nothing();
  return ui::el("div")
      .attr("class", "error")
      .on(ui::events::click, [app] { app->error.set(std::nullopt); })
      .text(*error);
}

ui::Node Keys() { return ui::fragment(hint_row(kEditing), hint_row(kFileAndPlayback)); }

}  // namespace korvanta::views
