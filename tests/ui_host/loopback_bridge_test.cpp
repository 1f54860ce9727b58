// The loopback bridge without a browser: the page's files over HTTP, and the view's messages
// over the WebSocket, with a libsoup client playing the page.
#include "tests/ui_host/loopback_bridge.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "tests/ui_host/main_loop.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/page_assets.hpp"

namespace korvanta::testing {
namespace {

// Filled in by the callback inside `fetch`. `status` stays 0 when no HTTP answer came at all, so a
// failed connection fails a status check instead of passing for an answer.
struct Response {
  bool done = false;
  unsigned status = 0;
  std::string content_type;
  std::string body;
  ui::Headers headers;
};

// One HTTP request to the bridge, waited for on the main loop.
Response fetch(SoupSession* session, const char* method, const std::string& url,
               const ui::Headers& headers = {}) {
  Response r;
  SoupMessage* msg = soup_message_new(method, url.c_str());
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_message_get_request_headers(msg), name.c_str(), value.c_str());
  struct Call {
    Response* r;
    SoupMessage* msg;
  } call{&r, msg};
  // The bridge answers from this same thread's main context, so a blocking send would stall the
  // very loop that has to produce the answer. The request is therefore only started here, and
  // `run_until` drives client and server together.
  soup_session_send_and_read_async(
      session, msg, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* s, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        // The error is dropped: on failure `bytes` is null, the body stays empty, and the caller's
        // checks of status and body show it.
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(s), res, nullptr);
        c->r->status = soup_message_get_status(c->msg);
        // libsoup gives the type without its parameters, which the null second argument discards:
        // "text/html; charset=utf-8" would be stored as "text/html".
        const char* type = soup_message_headers_get_content_type(
            soup_message_get_response_headers(c->msg), nullptr);
        c->r->content_type = type ? type : "";
        soup_message_headers_foreach(
            soup_message_get_response_headers(c->msg),
            [](const char* name, const char* value, gpointer h) {
              static_cast<ui::Headers*>(h)->emplace_back(name, value);
            },
            &c->r->headers);
        if (bytes) {
          gsize n = 0;
          const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
          // GLib may return a null pointer for empty bytes, hence the "" with length 0. Passing
          // the length also keeps NUL bytes within a body.
          c->r->body.assign(p ? p : "", n);
          g_bytes_unref(bytes);
        }
        c->r->done = true;
      },
      &call);
  EXPECT_TRUE(run_until([&] { return r.done; }));
  // Released only after the wait, because the callback still reads status and headers from the
  // message.
  g_object_unref(msg);
  return r;
}

// A WebSocket client standing in for the page.
class Page {
 public:
  Page(SoupSession* session, const std::string& url, const std::string& origin) {
    std::string ws = url + "ws";
    SoupMessage* msg = soup_message_new("GET", ws.c_str());
    soup_session_websocket_connect_async(
        session, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Page*>(data);
          self->socket_ = soup_session_websocket_connect_finish(SOUP_SESSION(s), res, nullptr);
          self->finished_ = true;
          if (!self->socket_) return;
          // Connected within the handshake's own callback, before the loop turns again, so that a
          // message sent straight after the handshake finds its handler.
          g_signal_connect(self->socket_, "message", G_CALLBACK(&Page::on_message), self);
          g_signal_connect(self->socket_, "closed", G_CALLBACK(&Page::on_closed), self);
        },
        this);
    EXPECT_TRUE(run_until([&] { return finished_; }));
    g_object_unref(msg);
  }
  // The handlers carry `this`, so they go first: closing is asynchronous, and "closed" could
  // otherwise reach a destroyed Page. A socket that the bridge has already closed is not closed
  // again.
  ~Page() {
    if (!socket_) return;
    g_signal_handlers_disconnect_by_data(socket_, this);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(socket_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool open() const { return socket_ && !closed_; }
  // Needs an `open()` page, as a refused one has no socket. The text must be UTF-8 and ends at its
  // first NUL.
  void send(const std::string& text) { soup_websocket_connection_send_text(socket_, text.c_str()); }
  // Waits for the next message; "" when none came.
  std::string next() {
    // A close also ends the wait, so a replaced page does not sit out the ten seconds. Messages
    // that arrived before the close are still handed out first, oldest first.
    run_until([&] { return !messages_.empty() || closed_; }, std::chrono::seconds(10));
    if (messages_.empty()) return "";
    std::string m = messages_.front();
    messages_.erase(messages_.begin());
    return m;
  }
  bool wait_closed() {
    return run_until([&] { return closed_; }, std::chrono::seconds(10));
  }

 private:
  static void on_message(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(message, &n));
    static_cast<Page*>(data)->messages_.emplace_back(p, n);
  }
  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    static_cast<Page*>(data)->closed_ = true;
  }

  SoupWebsocketConnection* socket_ = nullptr;
  // Kept apart from `socket_`, which is null both before the handshake ends and after a refusal.
  bool finished_ = false;
  bool closed_ = false;
  std::vector<std::string> messages_;
};

// Renders as a button holding one text, which the messages below number as nodes 1 and 2. A click
// changes just the text, so its batch is a single operation.
ui::Node Counter() {
  auto n = ui::use_state(0);
  return ui::el("button")
      .on(ui::events::click, [n] { n.set(n.peek() + 1); })
      .text(std::to_string(n.get()));
}

class LoopbackBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = LoopbackBridge::start();
    ASSERT_TRUE(b) << b.error().message();
    bridge = std::move(*b);
    origin = bridge->url().substr(0, bridge->url().size() - 1);
    session = soup_session_new();
  }
  void TearDown() override {
    // `session` is still null when the assertion in `SetUp` left early.
    if (session) g_object_unref(session);
  }

  std::unique_ptr<LoopbackBridge> bridge;
  std::string origin;
  SoupSession* session = nullptr;
};

TEST_F(LoopbackBridgeTest, ServesThePageFilesOnLoopback) {
  EXPECT_EQ(bridge->url().rfind("http://127.0.0.1:", 0), 0u) << bridge->url();
  const Response index = fetch(session, "GET", bridge->url());
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_EQ(index.body, ui::page_asset("/")->body);
  const Response script = fetch(session, "GET", bridge->url() + "page.js?v=1");
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.body, ui::page_asset("/page.js")->body);
  // The document runs the same script inline, the only script of the document, which the script
  // itself cannot end early.
  EXPECT_NE(index.body.find("<script>" + script.body + "</script>"), std::string::npos);
  EXPECT_EQ(index.body.find("<script src="), std::string::npos);
  EXPECT_EQ(script.body.find("</script"), std::string::npos);

  EXPECT_EQ(fetch(session, "GET", bridge->url() + "media/x.mp4").status, 404u);
  EXPECT_EQ(fetch(session, "HEAD", bridge->url() + "page.js").status, 200u);
  EXPECT_EQ(fetch(session, "POST", bridge->url()).status, 405u);
}

TEST_F(LoopbackBridgeTest, RoutesAnswerFromAnyThreadWithTheirHeadersInOrder) {
  ui::RouteRequest seen;
  // The values agree with the body "bcd": bytes 1 to 3 inclusive are 3 bytes, the stated content
  // length.
  const ui::Headers sent = {{"content-type", "video/mp4"},
                            {"accept-ranges", "bytes"},
                            {"content-range", "bytes 1-3/10"},
                            {"content-length", "3"}};
  const uint64_t id =
      bridge->add_route("media", [&](ui::RouteRequest r, const ui::RouteResponder& respond) {
        seen = std::move(r);
        // The thread outlives the handler's call, so it takes its own copies of the responder and
        // the headers.
        std::thread([respond, sent] { respond(ui::RouteAnswer{206, sent, "bcd"}); }).detach();
      });
  bridge->add_route("mute",
                    [](const ui::RouteRequest&, const ui::RouteResponder&) {});  // never answers

  const Response r =
      fetch(session, "GET", bridge->url() + "media/tok.mp4?x=1", {{"Range", "bytes=1-3"}});
  EXPECT_EQ(r.status, 206u);
  EXPECT_EQ(r.body, "bcd");
  // In their order; libsoup spells well-known names its own way ("Content-Type"), which HTTP
  // reads as the same name, and adds its own headers (Date, Server) before them.
  ui::Headers ours;
  for (const auto& h : r.headers)
    if (std::any_of(sent.begin(), sent.end(),
                    [&](const auto& s) { return equal_ignoring_ascii_case(s.first, h.first); }))
      ours.emplace_back(to_lower(h.first), h.second);
  EXPECT_EQ(ours, sent) << ::testing::PrintToString(r.headers);
  EXPECT_EQ(seen.path, "/media/tok.mp4");
  EXPECT_EQ(seen.uri, bridge->url() + "media/tok.mp4?x=1");
  EXPECT_TRUE(std::find(seen.headers.begin(), seen.headers.end(),
                        std::pair<std::string, std::string>("Range", "bytes=1-3")) !=
              seen.headers.end());

  // The "mute" handler keeps no copy of its responder, so nothing is left that could answer; the
  // request must then end with 500 instead of hanging.
  EXPECT_EQ(fetch(session, "GET", bridge->url() + "mute/a").status, 500u);
  bridge->remove_route(id);
  EXPECT_EQ(fetch(session, "GET", bridge->url() + "media/tok.mp4").status, 404u);
}

TEST_F(LoopbackBridgeTest, CarriesTheViewsMessagesBothWays) {
  ui::Dom dom(*bridge);
  dom.mount(ui::component(Counter));
  EXPECT_FALSE(bridge->connected());
  // Were this batch kept for later, the first `next()` below would return it instead of the one
  // that starts with "reset".
  bridge->send(R"({"ack":0,"ops":[]})");  // no page yet: dropped

  Page page(session, bridge->url(), origin);
  ASSERT_TRUE(page.open());
  EXPECT_TRUE(run_until([&] { return bridge->connected(); }));
  page.send(R"({"type":"ready"})");
  const std::string first = page.next();
  EXPECT_EQ(first.rfind(R"({"ack":0,"ops":[["reset"],["create",1,"button"],)", 0), 0u) << first;

  // Event 1 clicks node 1, the count goes from 0 to 1, and the answer acknowledges 1 and sets the
  // text of node 2.
  page.send(R"({"type":"event","seq":1,"target":1,"name":"click","data":{}})");
  EXPECT_EQ(page.next(), R"({"ack":1,"ops":[["set_text",2,"1"]]})");
  // Text outside ASCII crosses intact, as UTF-8 text frames.
  bridge->send("{\"ack\":1,\"ops\":[[\"set_text\",2,\"caf\xC3\xA9 \\u2028\"]]}");
  EXPECT_EQ(page.next(), "{\"ack\":1,\"ops\":[[\"set_text\",2,\"caf\xC3\xA9 \\u2028\"]]}");
}

TEST_F(LoopbackBridgeTest, ANewPageReplacesTheOldOne) {
  Page first(session, bridge->url(), origin);
  ASSERT_TRUE(first.open());
  Page second(session, bridge->url(), origin);
  ASSERT_TRUE(second.open());
  // The client never closes `first` itself, so this close can only come from the bridge.
  EXPECT_TRUE(first.wait_closed());
  bridge->send(R"({"ack":0,"ops":[["reset"]]})");
  EXPECT_EQ(second.next(), R"({"ack":0,"ops":[["reset"]]})");
}

TEST_F(LoopbackBridgeTest, RefusesAPageOfAnotherOrigin) {
  // A refused handshake leaves the page without a socket, and the bridge must not count it as
  // connected either.
  Page foreign(session, bridge->url(), "http://example.com");
  EXPECT_FALSE(foreign.open());
  EXPECT_FALSE(bridge->connected());
}

}  // namespace
}  // namespace korvanta::testing
