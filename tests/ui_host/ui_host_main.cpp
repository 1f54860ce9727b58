// The test UI host: the test application (test_app.hpp) served over the loopback bridge. It
// prints the page's URL as its first line of output and runs until its standard input closes,
// so that it never outlives the test that started it.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "tests/ui_host/loopback_bridge.hpp"
#include "tests/ui_host/test_app.hpp"
#include "ui/dom.hpp"

int main() {
  using namespace korvanta;
  auto bridge = testing::LoopbackBridge::start();
  if (!bridge) {
    std::fprintf(stderr, "korvanta_ui_host: %s\n", bridge.error().message().c_str());
    return 1;
  }
  ui::Dom dom(**bridge);
  dom.mount(ui::component(testing::TestApp));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char buf[256];
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  std::printf("%s\n", (*bridge)->url().c_str());
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
