/*
 * Checks names by reading them back from the kernel, on a short-lived thread so that the test
 * runner's own name stays.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace korvanta::platform {
namespace {

std::string name_given(const std::string& name) {
  std::string seen;
  std::thread([&] {
    set_thread_name(name);
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    // Written through the reference capture; the join completes it before the return.
    seen = buf;
  }).join();
  return seen;
}

TEST(ThreadNameTest, LongNamesAreCutToFifteenBytes) {
  EXPECT_EQ(name_given("korvanta-audio"), "korvanta-audio");
  EXPECT_EQ(name_given("korvanta-download"), "korvanta-downlo");
  EXPECT_EQ(name_given("korvanta-downlo"), "korvanta-downlo");
}

}  // namespace
}  // namespace korvanta::platform
