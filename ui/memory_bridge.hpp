// A bridge that keeps everything in memory and stands in for the page: it records the batches
// and the window title, and sends what the page would send (ready, events walked along the
// handler chain the way the page walks them, replies to queries). For unit tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/bridge.hpp"
#include "ui/dom.hpp"

namespace korvanta::ui {

class MemoryBridge final : public Bridge {
 public:
  void send(std::string batch) override { batches_.push_back(std::move(batch)); }
  void set_title(const std::string& title) override { title_ = title; }

  const std::vector<std::string>& batches() const { return batches_; }
  const std::string& title() const { return title_; }
  // The operations of the batches sent since the last call, as one JSON array ("[]" for none).
  std::string take_ops();
  // Forgets the batches recorded so far.
  void clear() {
    batches_.clear();
    taken_ = 0;
  }
  // The ack of the last batch; 0 before any.
  uint64_t last_ack() const;

  // The page has loaded (again): it counts its events from 1.
  void ready() {
    seq_ = 0;
    receive(R"({"type":"ready"})");
  }
  // An event at an element, as the page reports it: the walk of the handler chain decides
  // whether the default action is prevented, and the event is sent only when a handler listens.
  EventPath fire(const Dom& dom, uint64_t target, std::string_view name, EventData data);
  // Answers a rectangle query.
  void reply_rect(uint64_t request, const Rect& r);
  // Answers an evaluation with the JSON text of its value.
  void reply_eval(uint64_t request, std::string_view json_value);
  void reply_error(uint64_t request, std::string_view message);
  // Any message text, as the page would send it.
  void message(std::string_view text) { receive(text); }
  // A request of the page for a path that is not one of its files, answered through the routes.
  void request(RouteRequest r, RouteResponder respond) { route(std::move(r), std::move(respond)); }

 private:
  std::vector<std::string> batches_;
  size_t taken_ = 0;
  std::string title_;
  uint64_t seq_ = 0;
};

}  // namespace korvanta::ui
