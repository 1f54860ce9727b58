#include "desktop/webview_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace korvanta::desktop {

namespace {
constexpr char kHandler[] = "korvanta";
}

WebViewBridge::WebViewBridge(WebKitWebView* view, GtkWindow* window)
    : view_(view), window_(window) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // Connected before the name is registered, so that no message can come in between.
  handler_ = g_signal_connect(manager, "script-message-received::korvanta",
                              G_CALLBACK(&WebViewBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

WebViewBridge::~WebViewBridge() { detach(); }

void WebViewBridge::detach() {
  if (!view_) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  g_signal_handler_disconnect(manager, handler_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandler);
  view_ = nullptr;
  window_ = nullptr;
}

void WebViewBridge::on_message(void*, void* result, void* self) {
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<WebViewBridge*>(self)->receive(std::string_view(text));
  g_free(text);
}

void WebViewBridge::send(std::string batch) {
  if (!view_) return;
  std::string script = "window.korvantaPage.receive(";
  script += batch;
  script += ')';
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewBridge::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

}  // namespace korvanta::desktop
