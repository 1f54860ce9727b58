#include "ui/task.hpp"

#include <glib.h>

#include <algorithm>

namespace korvanta::ui {

namespace detail {

struct LoopRef {
  GMainContext* context = g_main_context_ref_thread_default();
  ~LoopRef() { g_main_context_unref(context); }
};

struct TaskState {
  GMainContext* context = g_main_context_ref_thread_default();
  bool over = false;          // cancelled, or a one-shot task that has run
  GSource* source = nullptr;  // the armed timer, if any
  bool repeat = false;
  bool running = false;  // inside fn, which must not be destroyed under itself
  guint interval_ms = 0;
  std::function<void()> fn;

  ~TaskState() {
    if (source) g_source_unref(source);
    g_main_context_unref(context);
  }
};

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void arm(const std::shared_ptr<TaskState>& s);

gboolean fire(gpointer data) {
  // A copy: the source's own reference goes away when this returns.
  std::shared_ptr<TaskState> s = *static_cast<std::shared_ptr<TaskState>*>(data);
  if (s->source) {
    g_source_unref(s->source);
    s->source = nullptr;
  }
  if (s->over) return G_SOURCE_REMOVE;
  if (!s->repeat) {
    auto fn = std::move(s->fn);
    s->over = true;
    fn();
    return G_SOURCE_REMOVE;
  }
  s->running = true;
  s->fn();
  s->running = false;
  // Re-armed only now, so the next period starts when this tick has returned.
  if (s->over)
    s->fn = nullptr;
  else
    arm(s);
  return G_SOURCE_REMOVE;
}

void arm(const std::shared_ptr<TaskState>& s) {
  GSource* src = g_timeout_source_new(s->interval_ms);
  g_source_set_callback(src, fire, new std::shared_ptr<TaskState>(s),
                        [](gpointer p) { delete static_cast<std::shared_ptr<TaskState>*>(p); });
  g_source_attach(src, s->context);
  s->source = src;  // keeps the reference from g_timeout_source_new
}

Task timer(std::chrono::milliseconds ms, bool repeat, std::function<void()> fn) {
  auto s = std::make_shared<TaskState>();
  s->repeat = repeat;
  s->interval_ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(ms.count(), 0));
  s->fn = std::move(fn);
  arm(s);
  return Task(s);
}

struct PoolJob {
  std::shared_ptr<TaskState> state;
  std::function<std::function<void()>()> job;
  std::function<void()> deliver;
  Loop loop = Loop::current();  // the caller's, since the job is made on its thread
};

void work(gpointer data, gpointer) {
  auto* j = static_cast<PoolJob*>(data);
  j->deliver = j->job();
  j->job = nullptr;
  // `over` is read on the loop's thread only. The posted function holds the only reference, so
  // the job (and the result with it) is freed on the loop's thread after delivery.
  const Loop loop = j->loop;
  loop.post([job = std::shared_ptr<PoolJob>(j)] {
    if (job->state->over) return;
    job->state->over = true;
    job->deliver();
  });
}

GThreadPool* pool() {
  static GThreadPool* p = g_thread_pool_new(work, nullptr, -1, FALSE, nullptr);
  return p;
}

}  // namespace

Task run_on_pool(std::function<std::function<void()>()> job) {
  auto s = std::make_shared<TaskState>();
  // `over` is read and written on the loop's thread only; the worker touches nothing but its
  // job's function and result.
  auto* j = new PoolJob{s, std::move(job), {}};
  g_thread_pool_push(pool(), j, nullptr);
  return Task(s);
}

}  // namespace detail

Loop Loop::current() { return Loop(std::make_shared<detail::LoopRef>()); }

void Loop::post(std::function<void()> fn) const {
  // An idle source of the loop's context runs on the thread that iterates that context
  // (g_main_context_invoke could run it right here, on the calling thread); the context does the
  // locking. The function is freed with the source, on whichever thread drops it.
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, detail::run_posted, new std::function<void()>(std::move(fn)),
                        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(src, ref_->context);
  g_source_unref(src);
}

void Task::cancel() const {
  if (!state_ || state_->over) return;
  state_->over = true;
  if (state_->source) {
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
    state_->source = nullptr;
  }
  if (!state_->running) state_->fn = nullptr;
}

bool Task::active() const { return state_ && !state_->over; }

Task every(std::chrono::milliseconds period, std::function<void()> tick) {
  return detail::timer(period, true, std::move(tick));
}

Task after(std::chrono::milliseconds delay, std::function<void()> then) {
  return detail::timer(delay, false, std::move(then));
}

}  // namespace korvanta::ui
