/*
 * Moves strings posted by page scripts into the bridge, runs outgoing batches as scripts, and
 * answers scheme requests through the routes. The bridge's own address is the signal's user data,
 * so detach must cut that connection before the view or the bridge goes. A request passes from
 * serve to route and ends in finish, which turns the answer into a WebKit response.
 */
#include "desktop/webview_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace korvanta::desktop {

namespace {

// Must equal the detail after "::" in the signal name the constructor connects, or messages would
// reach no handler.
constexpr char kHandler[] = "korvanta";

void finish(WebKitURISchemeRequest* request, ui::RouteAnswer answer) {
  // The body moves into the stream's bytes without a copy (a part of a video is megabytes).
  auto* body = new std::string(std::move(answer.body));
  // The string is deleted with the last reference to the bytes, so its data stays valid while
  // WebKit reads the stream after this function has returned.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // Appends instead of replacing, so a name that occurs twice in the answer keeps both values.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // WebKit takes the type of a scheme's answer from here, not from its headers.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

WebViewBridge::WebViewBridge(WebKitWebView* view, GtkWindow* window)
    : view_(view), window_(window) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // Connected before the name is registered, so that no message can come in between.
  handler_ = g_signal_connect(manager, "script-message-received::korvanta",
                              G_CALLBACK(&WebViewBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

WebViewBridge::~WebViewBridge() { detach(); }

// A null view_ marks the detached state, so the destructor can call this again without effect. The
// first call needs a live view, because the content manager is fetched from it.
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
  // The text is freed right after, so the view handed over is valid only during this call.
  static_cast<WebViewBridge*>(self)->receive(std::string_view(text));
  g_free(text);
}

void WebViewBridge::send(std::string batch) {
  if (!view_) return;
  std::string script = "window.korvantaPage.receive(";
  script += batch;
  script += ')';
  // The null world name selects the page's main script world, where its own objects are visible.
  // Without a callback, an exception in the script is not reported here.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Does not check for detachment: the caller must stop passing requests once the window is gone.
void WebViewBridge::serve(WebKitURISchemeRequest* request) {
  ui::RouteRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  r.path = webkit_uri_scheme_request_get_path(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          // A C callback cannot capture, so the header list comes in as user data.
          static_cast<ui::Headers*>(out)->emplace_back(name, value);
        },
        &r.headers);
  // Held until the answer comes, then dropped on this thread.
  std::shared_ptr<WebKitURISchemeRequest> held(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
      [](WebKitURISchemeRequest* q) { g_object_unref(q); });
  // The lambda captures the request but not the bridge, so finishing an answer does not touch the
  // bridge's members.
  route(std::move(r), ui::make_responder(ui::Loop::current(), [held](ui::RouteAnswer answer) {
          finish(held.get(), std::move(answer));
        }));
}

void WebViewBridge::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

}  // namespace korvanta::desktop
