// The view layer on a tree shaped like the editor: a stylesheet, a focusable grid with the key
// map, a sidebar of 500 keyed rows, an overview and a detail waveform (1600-column SVG paths
// behind identity props), ruler ticks, playheads and a transport line. Each iteration moves the
// playhead as the 16 ms tick does and flushes; the figures are the flush time and the size of
// the batch it sends. Goals: under 1 ms and under 1 KB per flush.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using namespace korvanta;
using namespace korvanta::ui;

// The 64-bit type carries through the frame arithmetic below, so kLength (158,760,000 frames)
// times 1000 in time_ms does not overflow.
constexpr uint64_t kRate = 44100;
constexpr uint64_t kLength = kRate * 3600;  // an hour-long set
// Serves both as the number of columns in the scan and as the width of the viewBox. Wave uses the
// column index as x, so the two have to agree for the path to fill the box.
constexpr int kColumns = 1600;
constexpr int kRows = 500;

// Each pair holds the low value first and the high value second, as Wave reads them.
struct Scan {
  std::vector<std::pair<float, float>> columns;  // stands in for the peak pyramid
};

// What the components draw from. They reach it through use_context, so a benchmark changes the
// page by setting a signal here and flushing the Dom.
struct State {
  Signal<uint64_t> position{0};
  Signal<bool> playing{true};
  Signal<double> span{20.0};
  Signal<uint64_t> view_start{0};
  Signal<std::vector<std::string>> recordings;
  Signal<std::shared_ptr<const Scan>> scan;
};

// Equality compares the pointer, not the 1600 columns, so comparing props stays cheap and a scan
// must be replaced, not edited, to count as changed.
struct ScanProps {
  std::shared_ptr<const Scan> scan;
  bool operator==(const ScanProps&) const = default;
};

// Wave draws all columns whatever the range; start and end matter through equality, where a moved
// or zoomed view makes the props differ.
struct WaveProps {
  std::shared_ptr<const Scan> scan;
  uint64_t start, end;
  bool operator==(const WaveProps&) const = default;
};

// Frames, with both ends counted as inside by Playhead.
struct ViewRange {
  uint64_t start, end;
  bool operator==(const ViewRange&) const = default;
};

struct RowProps {
  std::string path;
  bool selected;
  bool operator==(const RowProps&) const = default;
};

std::string percent(double v) { return shortest_text(v) + "%"; }

// Builds one closed outline: along the high values from left to right, back along the low values
// from right to left, then Z.
Node Wave(const WaveProps& p) {
  std::string d;
  // The longest point, such as "L1599,99.30", takes 11 characters and each column gives two
  // points, so 24 per column avoids regrowth.
  d.reserve(24 * p.scan->columns.size());
  // SVG y grows downwards, hence the negative factor: a high of 1 lands at 0.70 and a low of -1 at
  // 99.30. The 0.3 offsets keep silence visible as a band from 49.7 to 50.3.
  for (size_t i = 0; i < p.scan->columns.size(); ++i)
    fmt::format_to(std::back_inserter(d), "{}{},{:.2f}", i ? 'L' : 'M', i,
                   p.scan->columns[i].second * -49.0f + 50.0f - 0.3f);
  // The index is unsigned, so the test comes before the decrement: the loop ends after column 0
  // and does not run for an empty scan.
  for (size_t i = p.scan->columns.size(); i-- > 0;)
    fmt::format_to(std::back_inserter(d), "L{},{:.2f}", i,
                   p.scan->columns[i].first * -49.0f + 50.0f + 0.3f);
  d += 'Z';
  return el("svg")
      .attr("class", "wave")
      .attr("viewBox", fmt::format("0 0 {} 100", kColumns))
      .attr("preserveAspectRatio", "none")
      .child(el("line")
                 .attr("x1", "0")
                 .attr("y1", "50")
                 .attr("x2", std::to_string(kColumns))
                 .attr("y2", "50")
                 .attr("class", "axis"))
      .child(el("path").attr("d", std::move(d)));
}

Node Playhead(const ViewRange& r) {
  // Position is read here and in Transport, not in Overview or Detail, which keeps the waveforms
  // out of a playhead move.
  const uint64_t p = use_context<State>().position.get();
  // Must come before the division: it rules out an empty range and a position before the start,
  // where the unsigned subtraction would wrap.
  if (p > r.end || r.end <= r.start || p < r.start) return nothing();
  return el("div")
      .attr("class", "playhead")
      .attr("style", "left: " + percent(static_cast<double>(p - r.start) /
                                        static_cast<double>(r.end - r.start) * 100));
}

// The handlers do nothing; they are here so that the tree carries the listeners of an interactive
// layer.
Node Interact(const ViewRange&) {
  const auto ignore = [] {};
  return el("div")
      .attr("class", "seek-layer")
      .on(events::mounted, ignore)
      .on(events::resize, ignore)
      .on(events::mousedown, ignore)
      .on(events::mousemove, ignore)
      .on(events::mouseup, ignore)
      .on(events::mouseleave, ignore)
      .on(events::wheel, ignore);
}

Node Overview(const ScanProps& p) {
  const State& s = use_context<State>();
  const double left = static_cast<double>(s.view_start.get()) / kLength * 100;
  // Span is a double, so nothing is truncated: 20 s of the hour gives about 0.56 %. The minimum
  // keeps the window from running past the right edge.
  const double width = std::min(kRate * s.span.get() / kLength * 100, 100 - left);
  return el("div")
      .attr("class", "overview")
      .child(component(Wave, WaveProps{p.scan, 0, kLength}))
      .child(el("div")
                 .attr("class", "window")
                 .attr("style", "left: " + percent(left) + "; width: " + percent(width)))
      .child(component(Playhead, ViewRange{0, kLength}))
      .child(component(Interact, ViewRange{0, kLength}));
}

Node Detail(const ScanProps& p) {
  const State& s = use_context<State>();
  const uint64_t start = s.view_start.get();
  const uint64_t end = start + sat_u64(kRate * s.span.get());
  Node ruler = el("div").attr("class", "ruler");
  // Ten fixed ticks, at 0 % to 90 % with labels 0:00 to 0:18, which fit the initial 20 s view from
  // the start.
  for (int k = 0; k < 10; ++k)
    ruler.child(el("div")
                    .attr("class", "tick")
                    .attr("style", "left: " + percent(k * 10.0))
                    .text(fmt::format("0:{:02}", k * 2)));
  return el("div")
      .attr("class", "detail")
      .child(std::move(ruler))
      .child(el("div")
                 .attr("class", "detail-wave")
                 .child(component(Wave, WaveProps{p.scan, start, end}))
                 .child(component(Playhead, ViewRange{start, end}))
                 .child(component(Interact, ViewRange{start, end})));
}

// Multiplies before dividing to keep the milliseconds: 705 frames give 15 ms. Minutes do not roll
// over into hours, so the full length reads 60:00.000.
std::string time_ms(uint64_t frames) {
  const uint64_t ms = frames * 1000 / kRate;
  return fmt::format("{:02}:{:02}.{:03}", ms / 60000, ms / 1000 % 60, ms % 1000);
}

Node Transport(const ScanProps&) {
  const State& s = use_context<State>();
  return el("div")
      .attr("class", "transport")
      .child(el("button")
                 .attr("class", "play")
                 .on(events::click, [] {})
                 .text(s.playing.get() ? "\u275A\u275A" : "\u25B6"))
      .child(el("span").attr("class", "time").text(time_ms(s.position.get())))
      .child(el("span").attr("class", "time dim").text("/ " + time_ms(kLength)))
      .child(el("button").attr("class", "preview").text("\u2702 Preview cuts"))
      .child(el("span").attr("class", "spacer"))
      .child(el("button").on(events::click, [] {}).text("\u2212"))
      .child(el("span").attr("class", "zoom").text(fmt::format("{:.0f} s view", s.span.get())))
      .child(el("button").on(events::click, [] {}).text("+"));
}

// The trash button lies inside the clickable row, so its click stops there and does not also count
// as a click on the row.
Node QueueRow(const RowProps& p) {
  return el("div")
      .attr("class", p.selected ? "item selected" : "item")
      .on(events::click, [] {})
      .child(el("span").attr("class", "dot active").attr("title", "In progress"))
      .child(el("span").attr("class", "item-name").attr("title", p.path).text(p.path))
      .child(el("button")
                 .attr("class", "item-trash")
                 .attr("title", "Move to the Trash\u2026")
                 .on(events::click, [] {}, {.stop_propagation = Rule::always()})
                 .text("\U0001F5D1"))
      .child(el("span").attr("class", "item-meta ok").text("4 tracks \u2713"));
}

Node Sidebar() {
  const State& s = use_context<State>();
  Node queue = el("div").attr("class", "queue");
  const auto& paths = s.recordings.get();
  // The path is the key, so paths must be unique within the list. The first row is the selected
  // one.
  for (size_t i = 0; i < paths.size(); ++i)
    queue.child(component(QueueRow, RowProps{paths[i], i == 0}).key(paths[i]));
  return el("aside")
      .attr("class", "sidebar")
      .child(el("div")
                 .attr("class", "sidebar-edge")
                 .on(events::mousedown, [] {}, {.prevent_default = Rule::always()}))
      .child(el("div")
                 .attr("class", "sidebar-head")
                 .child(el("span").attr("class", "brand").text("Korvanta")))
      .child(std::move(queue));
}

Node Editor() {
  const State& s = use_context<State>();
  const ScanProps props{s.scan.get()};
  return fragment(component(Overview, props), component(Detail, props), component(Transport, props))
      .key("set.mp3");
}

// Rows for the keydown rule in Root. The first two groups leave the held setting at KeyRow's
// default; the letters state theirs.
std::vector<KeyRow> keymap() {
  std::vector<KeyRow> rows;
  for (const char* code :
       {"Equal", "NumpadAdd", "Minus", "NumpadSubtract", "Backspace", "Delete", "Tab", "ArrowDown",
        "ArrowUp", "ArrowLeft", "ArrowRight", "Comma", "Period", "Space", "Home", "End", "Escape"})
    rows.push_back({code});
  for (const char* code : {"Enter", "NumpadEnter"}) rows.push_back({code});
  for (const char* code :
       {"KeyA", "KeyC", "KeyF", "KeyG", "KeyM", "KeyP", "KeyR", "KeyS", "KeyT", "KeyX"})
    rows.push_back({code, Held::No});
  rows.push_back({"KeyO", Held::Yes});
  rows.push_back({"KeyU", Held::Yes});
  rows.push_back({"KeyE", Held::Yes});
  rows.push_back({"KeyZ", Held::Yes});
  return rows;
}

// Root takes no arguments, so the state reaches it through this pointer. It must be set before the
// mount and is valid only while the Editorish that set it lives.
State* g_state = nullptr;

Node Root() {
  const State& s = provide_context(*g_state);
  (void)s;
  // The style text is filler of a fixed size; it does not depend on any signal.
  return fragment(
      el("style").text(std::string(18579, 'x')),
      el("div")
          .attr("class", "app")
          .attr("style", "grid-template-columns: 280px 1fr")
          .attr("tabindex", "0")
          .on(events::keydown, [] {}, {.prevent_default = Rule::key_table(keymap(), false)})
          .on(events::mousemove, [] {})
          .on(events::mouseup, [] {})
          .on(events::mounted, [] {})
          .child(component(Sidebar))
          .child(el("main").attr("class", "main").child(component(Editor))),
      nothing());
}

// Member order matters: dom is built on bridge and, declared after bridge and state, is destroyed
// before them.
struct Editorish {
  MemoryBridge bridge;
  State state;
  Dom dom{bridge, Dom::Schedule::Manual};
  size_t mount_bytes = 0;

  // Fills the signals before mounting, so the first render already has the scan and all rows.
  Editorish() {
    auto scan = std::make_shared<Scan>();
    for (int i = 0; i < kColumns; ++i) {
      const float a = static_cast<float>(std::sin(i * 0.05) * 0.8);
      scan->columns.emplace_back(-std::fabs(a), std::fabs(a));
    }
    state.scan.set(scan);
    std::vector<std::string> paths;
    paths.reserve(kRows);
    // Zero padding gives names from 000 to 499, all distinct and equally long.
    for (int i = 0; i < kRows; ++i) paths.push_back(fmt::format("/music/sets/set {:03}.mp3", i));
    state.recordings.set(paths);
    g_state = &state;
    bridge.ready();
    bridge.clear();
    dom.mount(component(Root));
    dom.flush();
    // Has to be read before the clear below. It is the size of the last batch, or 0 if none was
    // sent.
    mount_bytes = bridge.batches().empty() ? 0 : bridge.batches().back().size();
    bridge.clear();
  }
};

void BM_PlayheadFlush(benchmark::State& st) {
  // Built outside the loop, so mounting is not part of the flush time.
  Editorish e;
  uint64_t position = 0;
  size_t bytes = 0, batches = 0, largest = 0;
  for (auto _ : st) {
    // Integer division gives 705 frames per tick.
    position += kRate * 16 / 1000;  // 16 ms of playback
    // Wraps at 882,000 frames, the 20 s shown by the detail view, so both playheads stay visible.
    // The 1252nd tick is the first to wrap, to frame 660.
    e.state.position.set(position % (kRate * 20));
    e.dom.flush();
    for (const auto& b : e.bridge.batches()) {
      bytes += b.size();
      largest = std::max(largest, b.size());
      ++batches;
    }
    // Without this, the next iteration would count the same batches again.
    e.bridge.clear();
  }
  // The mean size per batch; the floor of 1 avoids dividing by zero when nothing was sent.
  st.counters["patch_bytes"] = benchmark::Counter(
      static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(batches, 1)));
  st.counters["largest_patch_bytes"] = benchmark::Counter(static_cast<double>(largest));
  st.counters["mount_bytes"] = benchmark::Counter(static_cast<double>(e.mount_bytes));
}
BENCHMARK(BM_PlayheadFlush)->Unit(benchmark::kMicrosecond);

// Each iteration builds and destroys a whole Editorish, so the time includes making the scan and
// the paths as well as the first flush.
void BM_Mount(benchmark::State& st) {
  for (auto _ : st) {
    Editorish e;
    benchmark::DoNotOptimize(e.mount_bytes);
  }
}
BENCHMARK(BM_Mount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
