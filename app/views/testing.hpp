// Test support for the components: one component on a page in memory, below a host component that
// provides an App made on the far ends of `TestDeps` (app/state/testing.hpp). Tests set the App's
// cells directly, flush, and read the HTML, the batches, the window title and the events' walks.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/testing.hpp"
#include "app/views/scan_props.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::testing {

// A recording's scan state Ready, with `frames` frames at `rate` Hz and nothing else known.
inline state::ScanState ready_scan(uint32_t rate, uint64_t frames) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = rate;
  scan->info.frames = frames;
  return {state::ScanState::Ready{scan}};
}

class ViewTest : public TestDeps {
 public:
  using Component = ui::Node (*)();

  explicit ViewTest(Component shown) : app(App::new_(deps())) {
    dom.mount(ui::component(Host, HostProps{app, shown}));
    bridge.ready();
    dom.flush();
  }

  App app;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};

  // The page after the renders that pending writes cause.
  std::string html() {
    dom.flush();
    return dom.html();
  }
  // The operations sent since the last call, after a flush.
  std::string ops() {
    dom.flush();
    return bridge.take_ops();
  }
  // The elements with tag `tag` that the operations since the last call (or `ops()`) created, in
  // the order of their creation; for elements that have no class to find them by.
  std::vector<uint64_t> created(std::string_view tag) {
    const std::string sent = ops();
    const std::string prefix = "[\"create\",";
    const std::string suffix = fmt::format(",\"{}\"]", tag);
    std::vector<uint64_t> ids;
    for (size_t at = sent.find(prefix); at != std::string::npos; at = sent.find(prefix, at + 1)) {
      const size_t digits = at + prefix.size();
      const size_t end = sent.find_first_not_of("0123456789", digits);
      if (end != std::string::npos && end > digits && sent.compare(end, suffix.size(), suffix) == 0)
        ids.push_back(std::stoull(sent.substr(digits, end - digits)));
    }
    return ids;
  }
  // The first element with class `cls`; 0 when there is none.
  uint64_t first(std::string_view cls) const {
    const auto found = dom.find_class(cls);
    return found.empty() ? 0 : found.front();
  }
  // An event at the first element with class `cls`, walked and handled as the page would.
  ui::EventPath fire(std::string_view cls, std::string_view name, ui::EventData data = {}) {
    auto path = bridge.fire(dom, first(cls), name, std::move(data));
    dom.flush();
    return path;
  }

 private:
  struct HostProps {
    App app;
    Component shown;
    // The host is mounted once; its props never change.
    friend bool operator==(const HostProps&, const HostProps&) { return true; }
  };
  static ui::Node Host(const HostProps& p) {
    ui::provide_context(p.app);
    return ui::component(p.shown);
  }
};

// The analysis that `with_scan` hands its component; a test sets it before making the ViewTest.
inline audio::SharedScan& shown_scan() {
  static audio::SharedScan scan;
  return scan;
}
// A component of the editor's bars with `shown_scan()` in its props, as a ViewTest's component:
// `ViewTest v(with_scan<Transport>);`.
template <ui::Node (*Shown)(const views::ScanProps&)>
ui::Node with_scan() {
  return ui::component(Shown, views::ScanProps{shown_scan()});
}

}  // namespace korvanta::testing
