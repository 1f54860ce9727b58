// Signals, memos and the observers that read them.
//
// Everything here belongs to one thread, the user-interface thread that created it; touching a
// signal or a memo from any other thread aborts with a diagnostic, because the GLib main loop
// that renders, dispatches events and runs tasks is single-threaded and nothing here locks.
//
// Reading with `get()` while an observer runs (a component rendering, a memo computing, an
// effect running) subscribes that observer; `peek()` reads without subscribing. `set()` and
// `update()` notify every current subscriber once per call, whether or not the value changed;
// each signal counts its writes (`writes()`) and can run a hook at each one (`set_write_hook`).
// A memo recomputes when something it read has changed and notifies its own subscribers only
// when the new value differs (operator==) from the old one.
//
// Notification is a push of two colours followed by a pull. A write marks its direct
// subscribers Dirty and, through every memo among them, everything further downstream Check. An
// observer in Check asks the memos it read to bring themselves up to date (in the order it read
// them) before deciding whether it must run at all; so a component that reads only a memo whose
// value stayed the same is not rendered again, and nobody ever sees a memo's stale value.
//
// Traps: `get()` and `peek()` return a reference to the stored value, which the next `set()` of
// that signal replaces; copy what must outlive a write. Observers (components, effects, memos)
// must be owned by a std::shared_ptr, which is how this layer creates them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace korvanta::ui {

namespace detail {

enum class State : uint8_t { Clean, Check, Dirty };

// Aborts with a diagnostic unless the calling thread is `owner`.
void check_thread(std::thread::id owner);

class Observer;
class MemoBase;

// Something an observer can read: a signal or a memo.
class Source {
 public:
  Source() : owner_(std::this_thread::get_id()) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  void check_thread() const { detail::check_thread(owner_); }

 protected:
  ~Source() = default;
  // Subscribes the running observer, if there is one. True when this is its first read of this
  // source in its current run.
  bool track() const;
  // Marks every observer that read this source in its latest run.
  void notify(State s) const;

 private:
  struct Sub {
    const Observer* raw;  // identity only; `weak` says whether it is still alive
    std::weak_ptr<Observer> weak;
    uint64_t epoch;
  };
  std::thread::id owner_;
  mutable std::vector<Sub> subs_;
};

class Observer : public std::enable_shared_from_this<Observer> {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer() = default;

  // Raises the state to `s` (Clean < Check < Dirty); leaving Clean calls `on_marked` once.
  void mark(State s);
  // Whether the observer must run now: Dirty, or Check with a memo it read that changed. A Check
  // observer whose memos all kept their values becomes Clean.
  bool stale();
  // Stops reacting for good: later writes mark nothing and `stale` stays false.
  void dispose();
  bool disposed() const { return disposed_; }

 protected:
  virtual void on_marked() = 0;

  // Makes this the running observer for its lifetime: a new run with a new epoch, so the
  // subscriptions of earlier runs lapse and the reads of this run subscribe afresh.
  class Run {
   public:
    explicit Run(Observer& o);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    Observer* previous_;
  };

 private:
  friend class Source;
  friend class MemoBase;
  uint64_t epoch_ = 0;
  State state_ = State::Clean;
  bool disposed_ = false;
  std::vector<std::weak_ptr<MemoBase>> memos_read_;  // in the order of the latest run's reads
};

class MemoBase : public Source, public Observer {
 public:
  // Recomputes when stale; notifies the subscribers when the value changed.
  virtual void refresh() = 0;

 protected:
  void on_marked() override;  // everything downstream may have to run: Check
  void track_memo() const;    // track(), and remember this memo in the reader's list
};

// Runs `fn` with no running observer, so that what it reads subscribes nobody.
class Untracked {
 public:
  Untracked();
  ~Untracked();
  Untracked(const Untracked&) = delete;
  Untracked& operator=(const Untracked&) = delete;

 private:
  Observer* previous_;
};

}  // namespace detail

// A reactive cell. The handle is cheap to copy; copies share the cell. Two handles compare equal
// when they share one cell.
template <typename T>
class Signal {
 public:
  Signal() : state_(std::make_shared<State>(T{})) {}
  explicit Signal(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

  // Reads and subscribes the running observer.
  const T& get() const {
    state_->check_thread();
    state_->subscribe();
    return state_->value;
  }
  // Reads without subscribing.
  const T& peek() const {
    state_->check_thread();
    return state_->value;
  }
  // Replaces the value and notifies, even when the new value equals the old one.
  void set(T value) const {
    state_->check_thread();
    state_->value = std::move(value);
    state_->changed();
  }
  // Replaces the value only when it differs from the stored one, so that readers hear of real
  // changes only.
  void set_if_changed(T value) const {
    if (!(peek() == value)) set(std::move(value));
  }
  // Changes the value in place with fn(T&) and notifies once.
  template <typename F>
  void update(F&& fn) const {
    state_->check_thread();
    std::forward<F>(fn)(state_->value);
    state_->changed();
  }

  // How many times the cell was written (`set` or `update`) since it was made.
  uint64_t writes() const { return state_->writes; }
  // Runs `hook` at every later write of the cell, once the new value is stored and before the
  // subscribers are told; an empty function removes it. Tests use it to see which cells an
  // operation writes, and in which order.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the hook is moved into the cell below
  void set_write_hook(std::function<void()> hook) const {
    state_->check_thread();
    state_->hook = std::move(hook);
  }

  friend bool operator==(const Signal& a, const Signal& b) { return a.state_ == b.state_; }

 private:
  struct State final : detail::Source {
    explicit State(T v) : value(std::move(v)) {}
    void subscribe() const { track(); }
    void changed() {
      ++writes;
      if (hook) hook();
      notify(detail::State::Dirty);
    }
    T value;
    uint64_t writes = 0;
    std::function<void()> hook;
  };
  std::shared_ptr<State> state_;
};

// A derived value: `compute` runs at once and again whenever what it read has changed (lazily,
// when the value is next needed). Subscribers hear of a recomputation only when the value
// differs by operator==.
template <typename T>
class Memo {
 public:
  explicit Memo(std::function<T()> compute) : state_(std::make_shared<State>(std::move(compute))) {
    state_->refresh();
  }

  const T& get() const {
    state_->check_thread();
    state_->refresh();
    state_->subscribe();
    return *state_->value;
  }
  const T& peek() const {
    state_->check_thread();
    state_->refresh();
    return *state_->value;
  }

  friend bool operator==(const Memo& a, const Memo& b) { return a.state_ == b.state_; }

  // The memo as an observer, for its owner to dispose of it.
  std::shared_ptr<detail::Observer> observer() const { return state_; }

 private:
  struct State final : detail::MemoBase {
    explicit State(std::function<T()> f) : compute(std::move(f)) { mark(detail::State::Dirty); }
    void subscribe() const { track_memo(); }
    void refresh() override {
      if (!stale()) return;
      std::optional<T> next;
      {
        Run run(*this);
        next.emplace(compute());
      }
      if (value && *value == *next) return;
      const bool first = !value;
      value = std::move(next);
      if (!first) notify(detail::State::Dirty);
    }
    std::function<T()> compute;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace korvanta::ui
