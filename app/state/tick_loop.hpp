// The application's heartbeat: the task that runs `App::tick` on the user-interface thread.
#pragma once

#include "app/state/app.hpp"
#include "ui/task.hpp"

namespace korvanta::state {

// Ticks a copy of `app` on the user-interface thread's main loop: 16 ms after the call, then 16 ms
// after each tick has returned, so a slow tick stretches the period and none is caught up. Runs
// as long as the main loop does (the task handle can stop it).
ui::Task tick_loop(const App& app);

}  // namespace korvanta::state
