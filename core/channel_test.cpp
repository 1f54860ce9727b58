#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvanta {
namespace {

using namespace std::chrono_literals;

TEST(Channel, OrderAndDisconnectionSeenByTheReceiver) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.disconnected());
  {
    Sender<std::string> second = tx;  // copies count as senders
    EXPECT_TRUE(tx.send("a"));
    EXPECT_TRUE(second.send("b"));
  }
  { auto gone = std::move(tx); }
  // Queued values survive the senders; disconnection shows only once they are drained.
  EXPECT_FALSE(rx.disconnected());
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_TRUE(rx.disconnected());
  EXPECT_EQ(rx.recv(), std::nullopt);  // does not wait once nobody can send
  EXPECT_EQ(rx.recv_timeout(10s), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.connected());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.connected());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
    });
  }
  { auto mine = std::move(tx); }
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv_timeout(5s)) {
    const int t = *v / 1000;
    EXPECT_GT(*v % 1000, last[t]);  // each producer's values stay in order
    last[t] = *v % 1000;
    ++count;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, 4000);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, RecvTimeoutWaitsForALateValue) {
  auto [tx, rx] = channel<int>();
  // The value is sent only after the first wait timed out, however late this thread runs.
  std::atomic<bool> timed_out{false};
  std::thread late([tx = tx, &timed_out] {
    while (!timed_out) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    tx.send(7);
  });
  EXPECT_EQ(rx.recv_timeout(1ms), std::nullopt);
  timed_out = true;
  EXPECT_EQ(rx.recv_timeout(5s), 7);
  late.join();
}

TEST(Channel, BoundedSendWaitsForRoomAndGivesUpWhenTheReceiverLeaves) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.send(1));
  std::atomic<bool> second_done{false};
  std::thread t([&, tx = tx] {
    EXPECT_TRUE(tx.send(2));  // waits until 1 is taken
    second_done = true;
    EXPECT_FALSE(tx.send(3));  // waits until the receiver is gone, then fails
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_done);
  EXPECT_EQ(rx.try_recv(), 1);
  while (!second_done) std::this_thread::sleep_for(1ms);
  { auto gone = std::move(rx); }
  t.join();
}

TEST(Channel, TwoThreadsThroughASmallBoundAndUnbounded) {
  // A producer that outruns the receiver, through both kinds of channel: every value arrives
  // once and in order, and the end is seen after the last one.
  constexpr int kValues = 100000;
  for (size_t capacity : {size_t{0}, size_t{3}}) {
    auto [tx, rx] = channel<int>(capacity);  // 0: unbounded
    std::thread producer([tx = std::move(tx)] {
      for (int i = 0; i < kValues; ++i) tx.send(i);
    });
    int next = 0, wrong = 0;
    while (auto v = rx.recv()) wrong += *v != next++;
    producer.join();
    EXPECT_EQ(next, kValues) << capacity;
    EXPECT_EQ(wrong, 0) << capacity;
    EXPECT_TRUE(rx.disconnected());
  }
}

}  // namespace
}  // namespace korvanta
