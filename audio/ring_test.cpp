/*
 * Checks the ring with rising sample values, so that a lost, repeated or misplaced sample shows up
 * as a wrong number. Two tests run on one thread and follow the counters through wraps and a
 * discard. The last one runs a producer and a consumer side by side and compares the whole stream.
 */
#include "audio/ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace korvanta::audio {
namespace {

std::vector<float> counting(size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(RingTest, CopiesAroundTheEndInOrder) {
  Ring ring(7);  // not a multiple of the 2-sample frames pushed below
  EXPECT_EQ(ring.free(), 7u);
  float next = 0;  // value of the next sample pushed
  float expect = 0;
  for (int round = 0; round < 20; ++round) {
    const std::vector<float> in = counting(4, next);
    const size_t pushed = ring.push(in);
    // A round leaves one more sample behind until, in round 4 counted from 0, four are held and
    // only 3 of the 4 offered fit. `next` moves by what was taken, so the refused sample is
    // offered again.
    EXPECT_EQ(pushed, std::min<size_t>(4, 7 - (static_cast<size_t>(next - expect))));
    next += static_cast<float>(pushed);
    EXPECT_EQ(ring.available() + ring.free(), 7u);

    std::vector<float> out(3, -1.0f);
    const size_t popped = ring.pop(out);
    ASSERT_EQ(popped, std::min<size_t>(3, static_cast<size_t>(next - expect)));
    for (size_t i = 0; i < popped; ++i) EXPECT_EQ(out[i], expect + static_cast<float>(i));
    for (size_t i = popped; i < out.size(); ++i)
      EXPECT_EQ(out[i], -1.0f) << "beyond what was popped";
    expect += static_cast<float>(popped);
  }
}

TEST(RingTest, DiscardDropsWhatIsHeldAndKeepsTheCounters) {
  Ring ring(8);
  const std::vector<float> in = counting(6, 1);
  ASSERT_EQ(ring.push(in), 6u);
  // Both counters stand at 6 afterwards, so the next five samples land at indexes 6, 7, 0, 1 and
  // 2.
  ring.discard();
  EXPECT_EQ(ring.available(), 0u);
  EXPECT_EQ(ring.free(), 8u);
  ASSERT_EQ(ring.push(counting(5, 100)), 5u);  // wraps past index 8
  std::vector<float> out(8);
  ASSERT_EQ(ring.pop(out), 5u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), counting(5, 100));
}

TEST(RingTest, OneProducerAndOneConsumerOnTheirOwnThreads) {
  // The playback thread and the output callback at full speed, in chunks of changing sizes: the
  // consumer sees every sample once, in order (ThreadSanitizer checks the publication order).
  constexpr size_t kSamples = 1 << 20;
  Ring ring(1000);
  std::thread producer([&] {
    std::mt19937 rng(1);
    std::vector<float> chunk;
    for (size_t sent = 0; sent < kSamples;) {
      chunk =
          counting(std::min<size_t>(1 + rng() % 700, kSamples - sent), static_cast<float>(sent));
      // A nearly full ring takes only part of a chunk; the remainder is offered until it is gone,
      // so no value is skipped.
      for (std::span<const float> rest(chunk); !rest.empty();) {
        const size_t n = ring.push(rest);
        rest = rest.subspan(n);
        if (n == 0) std::this_thread::yield();
      }
      sent += chunk.size();
    }
  });
  std::mt19937 rng(2);
  std::vector<float> out(700);
  size_t got = 0, wrong = 0;
  while (got < kSamples) {
    const size_t n = ring.pop(std::span<float>(out).first(1 + rng() % out.size()));
    // Values stay below 2^20, which a float holds exactly, so comparing with != is sound.
    // Mismatches are counted here and checked once after the join.
    for (size_t i = 0; i < n; ++i) wrong += out[i] != static_cast<float>(got + i);
    got += n;
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(ring.available(), 0u);
}

}  // namespace
}  // namespace korvanta::audio
