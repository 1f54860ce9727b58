// Tasks on the GLib main loop of the user-interface thread.
//
// - `every(period, tick)` runs tick repeatedly: the first time `period` after the call, and each
//   later time `period` after the previous tick has returned. It is re-armed only when a tick
//   returns, so a slow tick stretches the period and missed periods are never caught up.
// - `after(delay, then)` runs then once, `delay` after the call (a sleep).
// - `spawn_blocking(work, done)` runs work on a worker of a shared pool (threads are added as
//   jobs arrive, so one slow job never holds up another) and then done with its result back on
//   the loop of the thread that called it.
// - `Loop::current().post(fn)`, from any thread, runs fn on that loop: how a thread of one's own
//   hands its result back.
//
// All three attach to the calling thread's default main context (g_main_context_ref_thread_
// default), which for the user-interface thread is the loop that also renders the view and
// dispatches its events. `Task::cancel` stops a timer before its next run and keeps a blocking
// job's result from being delivered (the work itself runs to its end). Dropping a Task handle
// does not cancel it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvanta::ui {

namespace detail {
struct TaskState;
struct LoopRef;
}  // namespace detail

// The default main context of the thread that called `current()`, to be reached from any thread.
// `post` runs fn on the thread that iterates that loop, after the sources already due; a function
// posted to a loop that never runs again is dropped with it. Copies share the loop.
class Loop {
 public:
  static Loop current();
  void post(std::function<void()> fn) const;

 private:
  explicit Loop(std::shared_ptr<detail::LoopRef> ref) : ref_(std::move(ref)) {}
  std::shared_ptr<detail::LoopRef> ref_;
};

class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  void cancel() const;
  // False once cancelled, and once a one-shot task or a blocking job has delivered.
  bool active() const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

Task every(std::chrono::milliseconds period, std::function<void()> tick);
Task after(std::chrono::milliseconds delay, std::function<void()> then);

namespace detail {
// Runs job on the pool; the function it returns runs on the caller's loop unless cancelled.
Task run_on_pool(std::function<std::function<void()>()> job);
}  // namespace detail

template <typename T>
Task spawn_blocking(std::function<T()> work, std::function<void(T)> done) {
  return detail::run_on_pool([work = std::move(work), done = std::move(done)]() {
    auto result = std::make_shared<std::optional<T>>(work());
    return std::function<void()>([done, result]() { done(std::move(**result)); });
  });
}

}  // namespace korvanta::ui
