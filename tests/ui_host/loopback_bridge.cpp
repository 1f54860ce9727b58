#include "tests/ui_host/loopback_bridge.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <string_view>

#include "ui/page_assets.hpp"

namespace korvanta::testing {

// The libsoup side; the bridge's callbacks reach it through the user-data pointer.
struct LoopbackBridge::Server {
  LoopbackBridge* owner = nullptr;
  SoupServer* soup = nullptr;
  // Holds its own reference while set; null means no page is attached.
  SoupWebsocketConnection* page = nullptr;

  ~Server() {
    drop_page();
    if (soup) {
      soup_server_disconnect(soup);
      g_object_unref(soup);
    }
  }

  // Does nothing without a page, so it can be called on replacement, on close and on destruction
  // alike. Handlers are disconnected before closing, otherwise a "closed" signal could re-enter
  // through on_closed and release the same reference twice.
  void drop_page() {
    if (!page) return;
    g_signal_handlers_disconnect_by_data(page, this);
    // When on_closed leads here the connection is already closed, so only the reference is
    // released.
    if (soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_NORMAL, "replaced");
    g_object_unref(page);
    page = nullptr;
  }

  static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer data) {
    const std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    const auto asset = ui::page_asset(path);
    if (!asset) {
      static_cast<Server*>(data)->route(msg);
      return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    // libsoup needs a NUL-terminated type, which a copy into a string guarantees. The body is
    // passed as static memory and not copied, so the asset's bytes must outlive the response.
    const std::string content_type(asset->content_type);
    soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_STATIC,
                                     asset->body.data(), asset->body.size());
  }

  // A path that the application's routes answer: the message waits, paused, for the answer,
  // which may come from any thread; a client that hangs up meanwhile gets nothing.
  void route(SoupServerMessage* msg) {
    // Keeps the message alive until the answer comes, and records a hang-up in the meantime. The
    // signal handler points at this object, so the destructor must disconnect it before the memory
    // goes.
    struct Held {
      SoupServerMessage* msg;
      gulong disconnected;
      bool gone = false;
      explicit Held(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {
        disconnected = g_signal_connect(
            msg, "disconnected",
            G_CALLBACK(+[](SoupServerMessage*, gpointer h) { static_cast<Held*>(h)->gone = true; }),
            this);
      }
      ~Held() {
        g_signal_handler_disconnect(msg, disconnected);
        g_object_unref(msg);
      }
    };
    ui::RouteRequest request;
    GUri* uri = soup_server_message_get_uri(msg);
    gchar* text = g_uri_to_string(uri);
    request.uri = text;
    g_free(text);
    request.path = g_uri_get_path(uri);
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer headers) {
          // Repeated header names stay separate entries.
          static_cast<ui::Headers*>(headers)->emplace_back(name, value);
        },
        &request.headers);
    // Pausing comes before the request is handed over, so that an unpause can never precede its
    // pause.
    soup_server_message_pause(msg);
    auto held = std::make_shared<Held>(msg);
    owner->route(
        std::move(request), ui::make_responder(ui::Loop::current(), [held](ui::RouteAnswer answer) {
          if (held->gone) return;
          soup_server_message_set_status(held->msg, answer.status, nullptr);
          SoupMessageHeaders* headers = soup_server_message_get_response_headers(held->msg);
          for (const auto& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
          if (!answer.body.empty()) {
            // The string moves to the heap and the GBytes borrows its buffer, avoiding a copy; the
            // free function deletes the string once the last reference is dropped.
            auto* body = new std::string(std::move(answer.body));
            GBytes* bytes = g_bytes_new_with_free_func(
                body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); },
                body);
            soup_message_body_append_bytes(soup_server_message_get_response_body(held->msg), bytes);
            g_bytes_unref(bytes);
          }
          soup_server_message_unpause(held->msg);
        }));
  }

  static void on_socket(SoupServer*, SoupServerMessage*, const char*,
                        SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<Server*>(data);
    self->drop_page();
    self->page = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
    g_signal_connect(connection, "message", G_CALLBACK(&Server::on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(&Server::on_closed), self);
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Server*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    // The view borrows the message's memory, so it must not be kept past this call.
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->owner->receive(std::string_view(bytes, size));
  }

  static void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<Server*>(data);
    if (self->page == connection) self->drop_page();
  }
};

Result<std::unique_ptr<LoopbackBridge>> LoopbackBridge::start() {
  std::unique_ptr<LoopbackBridge> bridge(new LoopbackBridge());
  auto server = std::make_unique<Server>();
  server->owner = bridge.get();
  server->soup = soup_server_new("server-header", "korvanta-test", nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
  if (!soup_server_listen_local(server->soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    Error e = Error::format("listening on 127.0.0.1: {}", error->message);
    g_error_free(error);
    return e;
  }
  GSList* uris = soup_server_get_uris(server->soup);
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  for (GSList* u = uris; u; u = u->next) g_uri_unref(static_cast<GUri*>(u->data));
  g_slist_free(uris);
  if (port <= 0) return Error("the loopback server has no port");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  bridge->url_ = origin + "/";
  soup_server_add_handler(server->soup, nullptr, &Server::on_http, server.get(), nullptr);
  soup_server_add_websocket_handler(server->soup, "/ws", origin.c_str(), nullptr,
                                    &Server::on_socket, server.get(), nullptr);
  // Moving the pointer leaves the Server at the same address, so the handlers' user data stays
  // valid.
  bridge->server_ = std::move(server);
  return bridge;
}

LoopbackBridge::~LoopbackBridge() = default;

bool LoopbackBridge::connected() const {
  return server_->page &&
         soup_websocket_connection_get_state(server_->page) == SOUP_WEBSOCKET_STATE_OPEN;
}

// A batch sent while no page is open is dropped, not queued.
void LoopbackBridge::send(std::string batch) {
  if (!connected()) return;
  soup_websocket_connection_send_text(server_->page, batch.c_str());
}

}  // namespace korvanta::testing
