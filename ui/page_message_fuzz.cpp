// Messages from the page are outside bytes: they must never crash the reader or the view that
// dispatches them, whatever the ids, names and data they hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"
#include "ui/protocol.hpp"

namespace {

using namespace korvanta::ui;

Node Target() {
  auto text = use_state(std::string());
  auto element = use_state(MountedElement());
  const auto measure = [element] { element.peek().rect([](const korvanta::Result<Rect>&) {}); };
  return el("div")
      .attr("class", "app")
      .on(events::keydown, [] {}, {.prevent_default = Rule::key_table({{"Space"}}, false)})
      .on(events::mounted,
          [element, measure](const MountedEvent& e) {
            element.set(e.element);
            measure();
            current_page().eval("1", [](const korvanta::Result<std::string>&) {});
          })
      .child(el("input")
                 .value(text.get())
                 .on(events::input, [text](const FormEvent& e) { text.set(e.value); })
                 .on(events::resize, measure, {.stop_propagation = Rule::always()}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryBridge bridge;
  static Dom dom(bridge, Dom::Schedule::Manual);
  static const bool mounted = [] {
    bridge.ready();
    dom.mount(component(Target));
    dom.flush();
    return true;
  }();
  (void)mounted;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only messages that parse reach the view (the rest would only print a diagnostic there).
  if (protocol::parse_page_message(text)) bridge.message(text);
  bridge.clear();
  return 0;
}
