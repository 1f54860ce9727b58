// Timers, sleeps and blocking work on the GLib main loop. Times are checked only from below
// (a timer never fires early), so a slow machine cannot make these tests fail.
#include "ui/task.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanta::ui {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the default main context until `done` holds (or 5 s pass, which fails the test).
template <typename F>
void run_until(F done) {
  const auto limit = Clock::now() + 5s;
  while (!done()) {
    ASSERT_LT(Clock::now(), limit) << "the main loop did not get there";
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(100us);
  }
}

TEST(Tasks, ATimerIsReArmedOnlyAfterItsTickReturns) {
  // Each tick takes longer than the period; a timer that catches up would start the next tick
  // sooner than one period after the previous one ended.
  std::vector<Clock::time_point> starts, ends;
  const auto created = Clock::now();  // before the timer is armed
  Task timer;
  timer = every(10ms, [&] {
    starts.push_back(Clock::now());
    std::this_thread::sleep_for(25ms);
    ends.push_back(Clock::now());
    if (ends.size() == 4) timer.cancel();
  });
  run_until([&] { return ends.size() == 4; });
  ASSERT_GE(starts.front() - created, 10ms);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - ends[i - 1], 10ms) << i;
  // Cancelled from inside its own tick: it never runs again.
  bool later = false;
  after(40ms, [&] { later = true; });
  run_until([&] { return later; });
  EXPECT_EQ(ends.size(), 4u);
  EXPECT_FALSE(timer.active());
}

TEST(Tasks, ASleepRunsOnceAndACancelledOneNever) {
  int fired = 0, cancelled_fired = 0;
  const auto start = Clock::now();
  Clock::time_point when;
  Task once = after(15ms, [&] {
    ++fired;
    when = Clock::now();
  });
  Task never = after(5ms, [&] { ++cancelled_fired; });
  EXPECT_TRUE(never.active());
  never.cancel();
  EXPECT_FALSE(never.active());
  bool sentinel = false;
  after(40ms, [&] { sentinel = true; });
  run_until([&] { return sentinel; });
  EXPECT_EQ(fired, 1);
  EXPECT_GE(when - start, 15ms);
  EXPECT_EQ(cancelled_fired, 0);
  EXPECT_FALSE(once.active());
}

TEST(Tasks, BlockingWorkRunsOnAWorkerAndDeliversOnTheLoopThread) {
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id worker;
  std::thread::id delivered_on;
  int result = 0;
  Task job = spawn_blocking<int>(
      [&] {
        worker = std::this_thread::get_id();
        return 42;
      },
      [&](int r) {
        delivered_on = std::this_thread::get_id();
        result = r;
      });
  run_until([&] { return result != 0; });
  EXPECT_NE(worker, loop_thread);
  EXPECT_EQ(delivered_on, loop_thread);
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(job.active());
}

TEST(Tasks, APostFromAnotherThreadRunsOnTheLoopInOrder) {
  const auto loop_thread = std::this_thread::get_id();
  const Loop loop = Loop::current();
  std::vector<int> ran;
  bool all_on_loop = true;
  std::thread([&] {
    for (int i = 0; i < 3; ++i)
      loop.post([&, i] {
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        ran.push_back(i);
      });
  }).join();
  EXPECT_TRUE(ran.empty()) << "ran before the loop did";
  run_until([&] { return ran.size() == 3; });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(all_on_loop);
}

TEST(Tasks, ACancelledJobRunsButDeliversNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> finished{false};
  bool delivered = false;
  Task job = spawn_blocking<int>(
      [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        finished = true;
        return 1;
      },
      [&](int) { delivered = true; });
  job.cancel();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // A second job, pushed after the first has finished, delivers after the first would have.
  run_until([&] { return finished.load(); });
  bool second = false;
  spawn_blocking<int>([] { return 2; }, [&](int) { second = true; });
  run_until([&] { return second; });
  const auto until = Clock::now() + 20ms;
  run_until([&] { return Clock::now() >= until; });
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace korvanta::ui
