// The contract between a view (`Dom`) and the thing that carries its messages to a page and
// back: the desktop web view, a loopback WebSocket for browser tests, or memory in unit tests.
//
// Every call, in both directions, happens on the user-interface thread:
// - `send` hands over one patch batch (docs/ui-protocol.md). It must not call back into the view
//   before it returns; messages from the page arrive later, from the main loop.
// - `set_title` sets the title of the window that shows the page (a bridge without a window keeps
//   or forwards it).
// - The bridge passes every message it receives from the page to `receive`, in arrival order.
//   When the page (re)loads it sends "ready"; the view then sends the whole tree again, so a
//   bridge needs no buffering of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace korvanta::ui {

class Bridge {
 public:
  virtual ~Bridge() = default;

  virtual void send(std::string batch) = 0;
  virtual void set_title(const std::string& title) = 0;

  // Called by the view that this bridge serves; one at a time.
  void connect(std::function<void(std::string_view)> receiver) { receiver_ = std::move(receiver); }
  void disconnect() { receiver_ = nullptr; }

 protected:
  // For implementations: one message from the page.
  void receive(std::string_view message) const {
    if (receiver_) receiver_(message);
  }

 private:
  std::function<void(std::string_view)> receiver_;
};

}  // namespace korvanta::ui
