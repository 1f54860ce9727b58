// The ring between the playback thread and the audio output callback: single producer, single
// consumer, no locks.
//
// A zero-filled buffer of `capacity` samples and two counters, read and write, that only grow;
// sample counter c lives at index c mod capacity. Available samples = write - read, free samples =
// capacity - available.
//
// Who does what:
//   producer (playback thread)   `push`; `free`; `discard` only while the consumer is known to be
//                                idle (after the seek handshake, when it has acknowledged a
//                                flush and nothing new was pushed since)
//   consumer (output callback)   `pop`, `available`, `discard` (on a flush request)
// Each side writes only its own counter and publishes it after the samples it covers: the
// producer stores write after copying samples in, the consumer loads write before copying samples
// out and stores read after. The producer pushes whole frames, so with the consumer popping whole
// frames too, both counters stay on frame boundaries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korvanta::audio {

class Ring {
 public:
  // `capacity` samples, at least one.
  explicit Ring(size_t capacity);

  size_t capacity() const { return capacity_; }
  size_t available() const;
  size_t free() const { return capacity_ - available(); }

  // Copies min(free, in.size()) samples in; answers how many.
  size_t push(std::span<const float> in);
  // Copies min(available, out.size()) samples out to the front of `out`; answers how many.
  size_t pop(std::span<float> out);
  // Drops what the ring holds: read = write.
  void discard();

 private:
  size_t capacity_;
  std::unique_ptr<float[]> buffer_;
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> write_{0};
};

}  // namespace korvanta::audio
