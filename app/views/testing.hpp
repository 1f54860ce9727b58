// Test support for the components: one component on a page in memory, below a host component that
// provides an App made on the far ends of `TestDeps` (app/state/testing.hpp). Tests set the App's
// cells directly, flush, and read the HTML, the batches, the window title and the events' walks.
#pragma once

#include <string>

#include "app/state/testing.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::testing {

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

}  // namespace korvanta::testing
