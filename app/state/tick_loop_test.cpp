/*
 * Runs the main loop against the steady clock and watches `scans` for events sent through the
 * scanner's far end: the first shows up no sooner than 16 ms after the start.
 */
#include "app/state/tick_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/state/testing.hpp"
#include "tests/ui_host/main_loop.hpp"

namespace korvanta::state {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::run_until;

TEST(TickLoopTest, TicksTheAppOnTheMainLoopFrom16msOnAndKeepsTicking) {
  testing::TestApp t;
  const auto started = Steady::now();
  const ui::Task loop = tick_loop(t.app);
  t.scanner.events.send({"/m/a.wav", audio::ScanEvent::Started{}});
  ASSERT_TRUE(run_until([&] { return !t.app.scans.peek().empty(); }));
  EXPECT_GE(Steady::now() - started, 16ms);  // the wait comes first
  // Each path is sent only once the one before has arrived, so these two need further ticks.
  for (const char* path : {"/m/b.wav", "/m/c.wav"}) {
    t.scanner.events.send({path, audio::ScanEvent::Started{}});
    ASSERT_TRUE(run_until([&] { return t.app.scans.peek().count(path) != 0; })) << path;
  }
  loop.cancel();
}

}  // namespace
}  // namespace korvanta::state
