// Running the GLib main loop of the calling thread in tests until something has happened.
#pragma once

#include <glib.h>

#include <chrono>

namespace korvanta::testing {

// Runs the thread-default main context until `done` holds or `limit` has passed; whether it
// held. Wakes at least every 10 ms to look at the clock.
template <typename F>
bool run_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  GMainContext* context = g_main_context_ref_thread_default();
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      held = false;
      break;
    }
    GSource* wake = g_timeout_source_new(10);
    g_source_set_callback(
        wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  g_main_context_unref(context);
  return held;
}

}  // namespace korvanta::testing
