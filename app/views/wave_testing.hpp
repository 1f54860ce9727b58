// Test support for the waveform stacks: a page whose current recording "/m/a.wav" is Ready with a
// given analysis and edit, showing any tree (the stacks take props, the page host shows a
// component without any), and a regular-expression picker for the HTML.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/views/scan_props.hpp"
#include "app/views/testing.hpp"
#include "app/views/waveform.hpp"
#include "core/edit.hpp"

namespace korvanta::testing {

inline audio::SharedScan make_scan(uint32_t rate, uint64_t frames, audio::PeakPyramid peaks = {}) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = rate;
  scan->info.frames = frames;
  scan->peaks = std::move(peaks);
  return scan;
}

// The tree a `WavePage` shows, read at each render of its host component.
inline std::function<ui::Node()> g_wave_page_tree;
inline ui::Node WavePageTree() { return g_wave_page_tree(); }

// One stack over the current recording's analysis, following the selection.
inline ui::Node current_stack(bool overview) {
  const App& app = ui::use_context<App>();
  app.scans.get();
  app.selected.get();
  app.recordings.get();
  const audio::SharedScan s = app.current_scan();
  if (!s) return ui::nothing();
  return overview ? ui::component(views::Overview, views::ScanProps{s})
                  : ui::component(views::Detail, views::ScanProps{s});
}

struct WavePage : ViewTest {
  WavePage(audio::SharedScan s, std::function<ui::Node()> tree,
           std::optional<core::RecordingEdit> edit = std::nullopt)
      : ViewTest((g_wave_page_tree = std::move(tree), WavePageTree)), scan(std::move(s)) {
    app.recordings.set({path});
    app.selected.set(0);
    app.scans.set({{path, state::ScanState{state::ScanState::Ready{scan}}}});
    if (edit) app.cutlist.update([&](core::Cutlist& c) { c.recordings["a.wav"] = *edit; });
  }
  const std::filesystem::path path = "/m/a.wav";
  audio::SharedScan scan;
};

// The overview above the detail view, as the editor pane lays them out.
inline std::function<ui::Node()> both_stacks(const audio::SharedScan& scan) {
  return [scan] {
    return ui::fragment(ui::component(views::Overview, views::ScanProps{scan}),
                        ui::component(views::Detail, views::ScanProps{scan}));
  };
}

template <typename P>
std::function<ui::Node()> just(ui::Node (*fn)(const P&), P props) {
  return [fn, props] { return ui::component(fn, props); };
}

// The first group of every match of `pattern` in `html`, in order.
inline std::vector<std::string> all(const std::string& html, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

inline core::Split split_at(uint64_t at, core::SplitState state = core::SplitState::Suggested) {
  core::Split s;
  s.at = at;
  s.state = state;
  return s;
}

}  // namespace korvanta::testing
