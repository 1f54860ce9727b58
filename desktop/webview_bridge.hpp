// The desktop bridge: carries a view's messages between the C++ view and the page in a WebKitGTK
// web view.
//
// - Page to view: the page posts each message as a string to the script message handler
//   "korvanta" (window.webkit.messageHandlers.korvanta.postMessage); the bridge passes them to
//   the view in arrival order. A message that is not a string is ignored.
// - View to page: each batch is evaluated in the page as `window.korvantaPage.receive(BATCH)`.
//   A batch is JSON whose strings escape U+2028 and U+2029, so it is also a script literal and
//   needs no second parse; evaluations run in the order they were asked for.
// - `set_title` sets the title of the window.
// - Routes: `serve` takes a request of the page's scheme that is not one of the page's files and
//   hands it, with its address and HTTP headers, to the bridge's routes (ui/bridge.hpp); the
//   answer, which may be made on any thread, finishes the request on the GTK thread with its
//   status, its headers in their order and its body.
//
// `detach()` is for the owner when the widgets are destroyed: afterwards the bridge drops every
// batch and title. All calls happen on the GTK thread.
#pragma once

#include <string>

#include "ui/bridge.hpp"

// The struct tags are GTK's and WebKit's own names, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace korvanta::desktop {

class WebViewBridge final : public ui::Bridge {
 public:
  WebViewBridge(WebKitWebView* view, GtkWindow* window);
  ~WebViewBridge() override;
  WebViewBridge(const WebViewBridge&) = delete;
  WebViewBridge& operator=(const WebViewBridge&) = delete;

  void send(std::string batch) override;
  void set_title(const std::string& title) override;
  void serve(WebKitURISchemeRequest* request);
  void detach();

 private:
  static void on_message(void* manager, void* result, void* self);

  WebKitWebView* view_;
  GtkWindow* window_;
  unsigned long handler_ = 0;
};

}  // namespace korvanta::desktop
