// The application's one window: a GTK 3 window holding a WebKitGTK web view that shows the page
// of ui/page/ and carries a view's messages (the desktop bridge, desktop/webview_bridge.hpp).
//
// The window is built from a `WindowConfig`; `application_window()` gives the application's own.
// The page is served from the custom scheme "korvanta" (origin korvanta://app), so that it has
// an origin of its own and the bridge's routes (ui/bridge.hpp) are served beside it. The web view
// keeps its data (storage, caches) in the configured data folder.
//
// Everything runs on the thread that called gtk_init, from the default GLib main context, which
// is also the view's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/bridge.hpp"

// GTK and WebKit types, so that this header does not pull in their headers.
// The struct tags are GTK's and WebKit's own names, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace korvanta::desktop {

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An icon's pixels: 8-bit RGBA, rows from the top, no padding between rows.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes an image held in memory (its format recognised from its content) and scales it to
// exactly size x size pixels with GdkPixbuf's HYPER filter; an image without alpha becomes
// opaque. None when the bytes do not decode.
std::optional<Icon> decode_icon(std::span<const unsigned char> image, int size = 64);

struct WindowConfig {
  std::string title;
  double width = 0;  // inner size, logical pixels
  double height = 0;
  Rgba background;  // of the web view, behind the page
  std::optional<Icon> icon;
  std::filesystem::path data_folder;  // the web view's data; made when needed
};

// The application's window: title "Korvanta", inner size 1280 x 820, background
// rgba(24, 24, 27, 255), the built-in icon scaled to 64 x 64 (no icon when it does not decode),
// and the web-view data in the local data folder joined with "korvanta" (the application's one
// data folder), or "./korvanta" when there is no local data folder.
WindowConfig application_window();
// The same with the icon decoded from `icon_png` (none for no bytes).
WindowConfig application_window(std::span<const unsigned char> icon_png);
// The built-in icon scaled to 64 x 64; none when it does not decode.
std::optional<Icon> application_icon();

class Window {
 public:
  // Builds the window and starts loading the page; the window shows once `show()` is called.
  // gtk_init must have run.
  explicit Window(const WindowConfig& config);
  // Destroys the window if it is still open.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The bridge for the view that shows in this window; it lives as long as the window object.
  ui::Bridge& bridge();

  // The window's icon from now on (an icon whose pixels do not match its size is passed over).
  void set_icon(const Icon& icon);

  void show();
  // Shows the window and runs the main loop until the window is closed.
  void run();
  bool closed() const;

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace korvanta::desktop
