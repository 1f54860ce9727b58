/*
 * Hands `ui::every` a closure that keeps its own copy of the app.
 */
#include "app/state/tick_loop.hpp"

#include <chrono>

namespace korvanta::state {

ui::Task tick_loop(const App& app) {
  return ui::every(std::chrono::milliseconds(16), [app] { app.tick(); });
}

}  // namespace korvanta::state
