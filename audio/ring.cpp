/*
 * Copies samples through a circular buffer in at most two runs, up to its end and then on from
 * index 0. `push` and `pop` load both counters, limit the count to what fits or is held, copy, and
 * only then release their own counter, so the other thread finds the samples behind the count it
 * reads. Neither waits: a full or empty ring answers 0.
 */
#include "audio/ring.hpp"

#include <algorithm>

namespace korvanta::audio {

// A request of 0 becomes 1, which keeps the modulo from dividing by zero.
Ring::Ring(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), buffer_(new float[capacity_]()) {}

size_t Ring::available() const {
  return static_cast<size_t>(write_.load(std::memory_order_acquire) -
                             read_.load(std::memory_order_acquire));
}

size_t Ring::push(std::span<const float> in) {
  const uint64_t w = write_.load(std::memory_order_relaxed);  // ours alone
  const uint64_t r = read_.load(std::memory_order_acquire);
  const size_t n = std::min(in.size(), capacity_ - static_cast<size_t>(w - r));
  const size_t at = static_cast<size_t>(w % capacity_);
  // With capacity 7, w = 11 and n = 4, at is 4: three samples go to indexes 4 to 6, one to index
  // 0.
  const size_t first = std::min(n, capacity_ - at);
  std::copy_n(in.data(), first, buffer_.get() + at);
  std::copy_n(in.data() + first, n - first, buffer_.get());
  write_.store(w + n, std::memory_order_release);
  return n;
}

size_t Ring::pop(std::span<float> out) {
  // write first: a discard by the producer happens before any push it makes afterwards.
  const uint64_t w = write_.load(std::memory_order_acquire);
  const uint64_t r = read_.load(std::memory_order_acquire);
  const size_t n = std::min(out.size(), static_cast<size_t>(w - r));
  const size_t at = static_cast<size_t>(r % capacity_);
  const size_t first = std::min(n, capacity_ - at);
  std::copy_n(buffer_.get() + at, first, out.data());
  std::copy_n(buffer_.get(), n - first, out.data() + first);
  read_.store(r + n, std::memory_order_release);
  return n;
}

void Ring::discard() {
  read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace korvanta::audio
