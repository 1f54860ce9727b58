// The test bridge: a loopback HTTP server that serves the page of ui/page/ and carries the view's
// messages over a WebSocket, so that a browser (headless Chromium driven by Playwright in
// tests/browser/) shows and drives the very page that the desktop window shows.
//
// - It listens on 127.0.0.1 only, at a port the system chooses; `url()` names the page.
// - GET or HEAD of "/" (or "/index.html") and "/page.js" answer the page's files; any other path
//   goes to the bridge's routes (ui/bridge.hpp; 404 without one), any other method is 405.
// - "/ws" is the WebSocket of the page. Each text message from the page goes to the view in
//   arrival order; `send` writes a batch as one text message. One page is served at a time: a new
//   connection replaces the previous one, which is closed (its page then hears nothing more), and
//   batches sent while no page is connected are dropped (the next page sends "ready" and gets the
//   whole tree). Only a page of this server's own origin may connect.
// - No window exists: `set_title` keeps the title for tests to read.
//
// Everything runs on the thread that made the bridge, from its thread-default GLib main context,
// which must be the view's.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "ui/bridge.hpp"

namespace korvanta::testing {

class LoopbackBridge final : public ui::Bridge {
 public:
  static Result<std::unique_ptr<LoopbackBridge>> start();
  ~LoopbackBridge() override;
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  // "http://127.0.0.1:{port}/".
  const std::string& url() const { return url_; }
  const std::string& title() const { return title_; }
  // Whether a page is connected now.
  bool connected() const;

  void send(std::string batch) override;
  void set_title(const std::string& title) override { title_ = title; }

  struct Server;

 private:
  LoopbackBridge() = default;

  std::unique_ptr<Server> server_;
  std::string url_;
  std::string title_;
};

}  // namespace korvanta::testing
