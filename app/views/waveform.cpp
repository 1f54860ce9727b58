#include "app/views/waveform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/ab_status.hpp"
#include "app/views/interact.hpp"
#include "app/views/marks.hpp"
#include "audio/peaks.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

using state::App;

namespace {

// Ruler steps in seconds: the first that gives at most ten steps per window, else the last.
constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
constexpr double kLastStep = 1200;
constexpr double kMaxStepsPerWindow = 10;
// Ticks from this percentage of the width on would be cut off at the right edge.
constexpr double kTickLimit = 96;
// A bound on the ticks of one ruler. The loop stops anyway at the first tick past the limit;
// this only ends it for spans no window reaches (zooming keeps the span within 600 s), where
// every tick would crowd the left edge.
constexpr size_t kMaxTicks = 1000;

double ruler_step(double span) {
  for (double s : kSteps)
    if (span / s <= kMaxStepsPerWindow) return s;
  return kLastStep;
}

// Sub-second labels keep their dot on a whole second ("00:13." beside "00:12.5").
std::string tick_label(double t, double step) {
  if (step >= 1) return core::format_time(t);
  std::string label = core::format_time_ms(t);
  while (!label.empty() && label.back() == '0') label.pop_back();
  return label;
}

ui::Node ruler(uint64_t start, double rate, double span) {
  ui::Node ruler = ui::el("div").attr("class", "ruler");
  const double t0 = static_cast<double>(start) / rate;
  // A rate of 0 puts the window at an infinite (or undefined) time: no tick there.
  if (!std::isfinite(t0) || !std::isfinite(span)) return ruler;
  const double step = ruler_step(span);
  size_t drawn = 0;
  for (int64_t k = sat_i64(std::ceil(t0 / step));
       static_cast<double>(k) * step <= t0 + span && drawn < kMaxTicks; ++k) {
    const double t = static_cast<double>(k) * step;
    const double left = (t - t0) / span * 100;
    // Positions grow with k: once past the limit every later tick is too.
    if (!(left < kTickLimit)) break;
    ruler.child(ui::el("div")
                    .attr("class", "tick")
                    .attr("style", fmt::format("left: {}%", percent(left)))
                    .text(tick_label(t, step)));
    ++drawn;
    if (k == std::numeric_limits<int64_t>::max()) break;
  }
  return ruler;
}

// The window length in frames: R × span truncated (negative or NaN gives 0, too large the most).
uint64_t window_frames(double rate, double span) { return sat_u64(rate * span); }

}  // namespace

std::string percent(double v) { return shortest_text(v); }

std::string wave_path(std::span<const std::pair<float, float>> columns) {
  std::string d;
  d.reserve(columns.size() * 24);
  auto out = std::back_inserter(d);
  for (size_t i = 0; i < columns.size(); ++i) {
    const float y = (columns[i].second * -49.0f + 50.0f) + -0.3f;
    fmt::format_to(out, "{}{},{:.2f}", i == 0 ? 'M' : 'L', i, y);
  }
  for (size_t i = columns.size(); i-- > 0;) {
    const float y = (columns[i].first * -49.0f + 50.0f) + 0.3f;
    fmt::format_to(out, "L{},{:.2f}", i, y);
  }
  d += 'Z';
  return d;
}

ui::Node Wave(const WaveProps& props) {
  const auto columns =
      audio::peaks::columns(props.scan->peaks.levels, props.start, props.end, kWaveColumns);
  const std::string width = std::to_string(kWaveColumns);
  return ui::el("svg")
      .attr("class", "wave")
      .attr("viewBox", fmt::format("0 0 {} 100", kWaveColumns))
      .attr("preserveAspectRatio", "none")
      .child(ui::el("line")
                 .attr("x1", "0")
                 .attr("y1", "50")
                 .attr("x2", width)
                 .attr("y2", "50")
                 .attr("class", "axis"))
      .child(ui::el("path").attr("d", wave_path(columns)));
}

ui::Node Playhead(const ViewRange& range) {
  const App& app = ui::use_context<App>();
  const uint64_t p = app.position.get();
  if (p > range.end || range.end <= range.start || p < range.start) return ui::nothing();
  const double left =
      static_cast<double>(p - range.start) / static_cast<double>(range.end - range.start) * 100;
  return ui::el("div")
      .attr("class", "playhead")
      .attr("style", fmt::format("left: {}%", percent(left)));
}

ui::Node Overview(const ScanProps& props) {
  const App& app = ui::use_context<App>();
  const state::WaveView view = app.view.get();
  const uint64_t length = std::max<uint64_t>(props.scan->info.frames, 1);
  const double rate = props.scan->info.sample_rate;
  const double l = static_cast<double>(length);
  const double left = static_cast<double>(view.start) / l * 100;
  const double width = std::fmin(rate * view.span / l * 100, 100 - left);
  return ui::el("div")
      .attr("class", "overview")
      .child(ui::component(Wave, WaveProps{props.scan, 0, length}))
      .child(ui::component(Silences, EditLayerProps{length, 0, length}))
      .child(ui::component(Parts, PartsProps{length, 0, length, false}))
      .child(ui::component(AbBand, ViewRange{0, length}))
      .child(ui::component(Markers, MarkersProps{0, length}))
      .child(
          ui::el("div")
              .attr("class", "window")
              .attr("style", fmt::format("left: {}%; width: {}%", percent(left), percent(width))))
      .child(ui::component(Playhead, ViewRange{0, length}))
      .child(ui::component(Interact, InteractProps{0, length, true, false}));
}

ui::Node Detail(const ScanProps& props) {
  const App& app = ui::use_context<App>();
  const state::WaveView view = app.view.get();
  // `current` peeks: read the cells it depends on so that another recording renders again.
  app.selected.get();
  app.recordings.get();
  const std::optional<std::filesystem::path> current = app.current();
  const bool video = current && core::is_video_path(*current);
  const uint64_t length = props.scan->info.frames;
  const double rate = props.scan->info.sample_rate;
  const uint64_t start = view.start;
  const uint64_t end = sat_add(start, window_frames(rate, view.span));
  return ui::el("div")
      .attr("class", "detail")
      .child(ruler(start, rate, view.span))
      .child(
          ui::el("div")
              .attr("class", "detail-wave")
              .child(video ? ui::nothing() : ui::component(Wave, WaveProps{props.scan, start, end}))
              .child(ui::component(Silences, EditLayerProps{length, start, end}))
              .child(ui::component(Parts, PartsProps{length, start, end, true}))
              .child(ui::component(AbBand, ViewRange{start, end}))
              .child(ui::component(Markers, MarkersProps{start, end}))
              .child(ui::component(TrackLabels, EditLayerProps{length, start, end}))
              .child(ui::component(Playhead, ViewRange{start, end}))
              .child(ui::component(Interact, InteractProps{start, end, false, true})));
}

}  // namespace korvanta::views
