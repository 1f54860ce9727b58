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
//
// Routes: besides its own files (ui/page_assets.hpp), the page's origin serves paths that the
// application answers itself. `add_route("name", handler)` hands every request of the page whose
// path begins with "/name/" to the handler, on the user-interface thread; the handler returns at
// once and answers later, from any thread, through the responder it was given. While several
// routes share a name the newest one answers; a path that no route takes gets 404. The bridge
// delivers the answer's status, its headers in their order and its body to the page unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/task.hpp"

namespace korvanta::ui {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request of the page for a path that is not one of the page's own files.
struct RouteRequest {
  std::string uri;   // the whole address, as the page asked for it
  std::string path;  // its path without the query, percent-encoding kept ("/media/ab.mp4")
  Headers headers;   // in the order received; names as sent
};

struct RouteAnswer {
  unsigned status = 404;
  Headers headers;   // sent in this order
  std::string body;  // bytes
};

// Delivers one answer to the page. Call it once, from any thread; later calls do nothing. When
// every copy is dropped without a call the page gets 500, so that no request hangs.
using RouteResponder = std::function<void(RouteAnswer)>;
using RouteHandler = std::function<void(RouteRequest, RouteResponder)>;

// For bridge implementations: the responder of one request. `deliver` runs once, on `loop`'s
// thread, with the first answer given, or with a 500 when every copy of the responder is dropped
// unanswered; it is destroyed there too, so that what it holds of the page's request never
// leaves that thread.
RouteResponder make_responder(Loop loop, std::function<void(RouteAnswer)> deliver);

class Bridge {
 public:
  virtual ~Bridge() = default;

  virtual void send(std::string batch) = 0;
  virtual void set_title(const std::string& title) = 0;

  // Called by the view that this bridge serves; one at a time.
  void connect(std::function<void(std::string_view)> receiver) { receiver_ = std::move(receiver); }
  void disconnect() { receiver_ = nullptr; }

  // Serves "/{name}/..." through `handler` until `remove_route` with the id returned here.
  uint64_t add_route(std::string name, RouteHandler handler);
  void remove_route(uint64_t id);

 protected:
  // For implementations: one message from the page.
  void receive(std::string_view message) const {
    if (receiver_) receiver_(message);
  }
  // For implementations: a request that is not one of the page's files. The route of its path
  // answers through `respond`; without one it gets 404 at once.
  void route(RouteRequest request, RouteResponder respond) const;

 private:
  struct Route {
    uint64_t id;
    std::string name;
    RouteHandler handler;
  };

  std::function<void(std::string_view)> receiver_;
  std::vector<Route> routes_;
  uint64_t next_route_ = 1;
};

}  // namespace korvanta::ui
