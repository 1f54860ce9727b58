// Channels between threads: many senders, one receiver.
//
// `channel<T>()` gives an unbounded queue; `channel<T>(capacity)` a bounded one whose `send`
// waits for room (capacity 1 carries a single result, such as an A/B preview).
//
// States and their order:
//   open          at least one Sender and the Receiver exist; sends queue, receives take in order
//   no senders    the last Sender was destroyed: receives drain what is queued, then report
//                 disconnection (try_recv gives nothing and `disconnected()` turns true)
//   no receiver   the Receiver was destroyed: every send fails at once and drops its value;
//                 a worker that must stop when nobody listens checks `send`'s result
// Nothing is lost between send and receive while both ends exist. All operations are thread-safe;
// a Receiver is used by one thread at a time (it is move-only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvanta {

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;  // a value arrived, or the last sender left
  std::condition_variable writable;  // room in a bounded queue, or the receiver left
  std::deque<T> queue;               // --- protected by mutex (as are the fields below)
  size_t capacity = 0;               // 0: unbounded
  size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity = 0);

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues a value; false (and the value dropped) when the receiver is gone. A bounded channel
  // waits for room.
  bool send(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->capacity) {
      state_->writable.wait(
          lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
    }
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Whether the receiving end still exists.
  bool connected() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(size_t);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;  // moved from
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value without waiting; nothing when the queue is empty.
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // The next value, waiting at most `timeout`; nothing on time-out or disconnection.
  template <typename Rep, typename Period>
  std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next value, waiting as long as a sender exists; nothing once all senders are gone and
  // the queue is drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // True once every sender is gone and nothing is left to receive.
  bool disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel(size_t);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    const bool bounded = state_->capacity != 0;
    lock.unlock();
    if (bounded) state_->writable.notify_one();
    return v;
  }

  void close() {
    if (!state_) return;  // moved from
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);  // destroyed outside the lock
    }
    state_->writable.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel; capacity 0 is unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace korvanta
