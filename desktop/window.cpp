#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "desktop/webview_bridge.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "ui/page_assets.hpp"

namespace korvanta::desktop {

namespace assets {
// Embedded by the build (desktop/CMakeLists.txt).
std::span<const unsigned char> icon_png();
}  // namespace assets

namespace {

constexpr char kScheme[] = "korvanta";
constexpr char kPageUri[] = "korvanta://app/";

// The value of an environment variable; none when it is unset or empty.
int logical_pixels(double v) { return static_cast<int>(std::lround(std::clamp(v, 1.0, 32767.0))); }

// Whom the page's scheme reaches for paths that are not the page's files: the window's bridge
// while the window lives. Shared with the web context, which may outlive the window object.
struct SchemeTarget {
  WebViewBridge* bridge = nullptr;
};

// Answers a request of the page's own scheme from the page's files, or through the bridge's
// routes (404 once the window is gone).
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto asset = ui::page_asset(webkit_uri_scheme_request_get_path(request));
  WebViewBridge* bridge = (*static_cast<std::shared_ptr<SchemeTarget>*>(data))->bridge;
  if (!asset && bridge) {
    bridge->serve(request);
    return;
  }
  const std::string_view body = asset ? asset->body : std::string_view();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  if (asset) {
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::optional<Icon> decode_icon(std::span<const unsigned char> image, int size) {
  if (image.empty() || size <= 0) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Icon> icon;
  if (decoded) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(decoded, size, size, GDK_INTERP_HYPER);
    GdkPixbuf* rgba = scaled ? gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0) : nullptr;
    if (rgba && gdk_pixbuf_get_bits_per_sample(rgba) == 8 && gdk_pixbuf_get_n_channels(rgba) == 4) {
      Icon out;
      out.width = gdk_pixbuf_get_width(rgba);
      out.height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
      const auto row = static_cast<size_t>(out.width) * 4;
      out.rgba.resize(row * static_cast<size_t>(out.height));
      for (int y = 0; y < out.height; ++y)
        std::memcpy(out.rgba.data() + row * static_cast<size_t>(y),
                    pixels + static_cast<ptrdiff_t>(stride) * y, row);
      icon = std::move(out);
    }
    if (rgba) g_object_unref(rgba);
    if (scaled) g_object_unref(scaled);
  }
  g_object_unref(loader);
  return icon;
}

WindowConfig application_window(std::span<const unsigned char> icon_png) {
  WindowConfig c;
  c.title = "Korvanta";
  c.width = 1280.0;
  c.height = 820.0;
  c.background = Rgba{24, 24, 27, 255};
  c.icon = decode_icon(icon_png, 64);
  c.data_folder = platform::local_data_folder().value_or(std::filesystem::path(".")) / "korvanta";
  return c;
}

WindowConfig application_window() { return application_window(assets::icon_png()); }

std::optional<Icon> application_icon() { return decode_icon(assets::icon_png(), 64); }

// --- the window ----------------------------------------------------------------------------------

// The view shows only the page of its own scheme: a navigation or a new window to any other
// address (a link, a script setting location) is refused, so that no foreign page can ever post
// to the message handler that drives the application. A new window asked for an https address
// (a link with target "_blank", such as the update banner's) is the system browser's: the address
// goes to xdg-open, and the view still opens nothing itself.
gboolean keep_to_own_scheme(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri ? uri : "";
  const std::string own = std::string(kScheme) + ":";
  if (address.starts_with(own)) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && address.starts_with("https://"))
    platform::xdg_open(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct Window::Parts {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<WebViewBridge> bridge;
  std::shared_ptr<SchemeTarget> scheme = std::make_shared<SchemeTarget>();
  GMainLoop* loop = nullptr;  // while run() runs

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* p = static_cast<Parts*>(data);
    p->scheme->bridge = nullptr;
    p->bridge->detach();
    p->window = nullptr;
    if (p->loop) g_main_loop_quit(p->loop);
  }
};

Window::Window(const WindowConfig& config) : parts_(std::make_unique<Parts>()) {
  const std::string data = config.data_folder.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(
      context, kScheme, &serve_page, new std::shared_ptr<SchemeTarget>(parts_->scheme),
      [](gpointer p) { delete static_cast<std::shared_ptr<SchemeTarget>*>(p); });

  parts_->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);  // the view holds it
  const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                           config.background.blue / 255.0, config.background.alpha / 255.0};
  webkit_web_view_set_background_color(parts_->view, &background);

  parts_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(parts_->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, logical_pixels(config.width), logical_pixels(config.height));
  if (config.icon) set_icon(*config.icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts_->view));

  parts_->bridge = std::make_unique<WebViewBridge>(parts_->view, window);
  parts_->scheme->bridge = parts_->bridge.get();
  g_signal_connect(parts_->window, "destroy", G_CALLBACK(&Parts::on_destroy), parts_.get());
  g_signal_connect(parts_->view, "decide-policy", G_CALLBACK(&keep_to_own_scheme), nullptr);
  webkit_web_view_load_uri(parts_->view, kPageUri);
}

Window::~Window() {
  if (parts_->window) gtk_widget_destroy(parts_->window);  // runs on_destroy
}

ui::Bridge& Window::bridge() { return *parts_->bridge; }

void Window::set_icon(const Icon& icon) {
  if (!parts_->window || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  if (pixbuf) {
    gtk_window_set_icon(GTK_WINDOW(parts_->window), pixbuf);
    g_object_unref(pixbuf);
  }
}

void Window::show() {
  if (parts_->window) gtk_widget_show_all(parts_->window);
}

void Window::run() {
  if (!parts_->window) return;
  show();
  parts_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(parts_->loop);
  g_main_loop_unref(parts_->loop);
  parts_->loop = nullptr;
}

bool Window::closed() const { return parts_->window == nullptr; }

GtkWindow* Window::gtk_window() const {
  return parts_->window ? GTK_WINDOW(parts_->window) : nullptr;
}

WebKitWebView* Window::web_view() const { return parts_->window ? parts_->view : nullptr; }

}  // namespace korvanta::desktop
