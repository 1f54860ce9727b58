// A view: the mounted component tree of one page, its diff against each new render, and the
// patch batches that bring the page up to date.
//
// The cycle, all on the user-interface thread:
// 1. A write to a signal marks the components and effects that read it; the view schedules a
//    flush on the GLib main loop (an idle source of the thread's default context), unless it
//    was made with Schedule::Manual, where the owner calls `flush()` itself.
// 2. `flush()` renders the marked components, parents before children, diffing each new tree
//    against the mounted one; then runs the "mounted" handlers of the elements it created, in
//    document order; then the effects that are due. Work that this causes (an effect writes a
//    signal) runs in the same flush, up to a bound that stops a component or effect that keeps
//    marking itself.
// 3. The patches of the flush, followed by the element operations asked for during it (focus,
//    rectangle queries, evaluations), go to the page as one batch. A flush that changed nothing
//    sends nothing.
// 4. The page reports events; the view runs the handlers along the chain that `event_path`
//    computes (the page applies the same walk's prevent-default and stop-propagation rules at
//    once) and flushes right away, so the answer to an event is one batch.
//
// Until the page says it is ready the view keeps its tree but sends nothing; then it sends the
// whole tree, the element operations asked for in the meantime, and fires the mounted handlers.
// A page that loads again gets the whole tree again, and queries pending from before fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/bridge.hpp"
#include "ui/event.hpp"
#include "ui/node.hpp"
#include "ui/page.hpp"

namespace korvanta::ui {

// The walk of an event through the handler chain: the elements whose handlers run, from the
// target upward, and whether a rule along it prevents the default action. The walk stops after
// an element whose stop-propagation rule holds, and after the target for events that do not
// bubble.
struct EventPath {
  std::vector<uint64_t> handlers;
  bool prevent_default = false;
  bool stopped = false;
  friend bool operator==(const EventPath&, const EventPath&) = default;
};

class Dom {
 public:
  enum class Schedule { Idle, Manual };

  // The bridge must outlive the view.
  explicit Dom(Bridge& bridge, Schedule schedule = Schedule::Idle);
  // Drops every component (drop callbacks run); sends nothing.
  ~Dom();
  Dom(const Dom&) = delete;
  Dom& operator=(const Dom&) = delete;

  // Makes `root` the content of the page (replacing an earlier root by the usual diff).
  void mount(Node root);
  void flush();

  Page page() const;

  // The mounted tree as HTML: attributes in order, then the properties (value="..."; selected
  // and muted as bare names while true); placeholders as <!---->; adjacent texts run together
  // as in the page; the text of style and script elements unescaped.
  std::string html() const;
  // Elements whose class attribute holds `cls`, in document order.
  std::vector<uint64_t> find_class(std::string_view cls) const;
  // How many component renders the view has made since it was made: tests and benchmarks read
  // the difference across a change to see what the change rendered.
  uint64_t renders() const;

  // The walk that the page makes for an event at `target` (an element id).
  EventPath event_path(uint64_t target, std::string_view name, const EventData& data) const;

 private:
  std::shared_ptr<detail::DomCore> core_;
};

}  // namespace korvanta::ui
