// The player through RtAudio on a private PulseAudio server with a null sink: what the sink plays
// is recorded from its monitor with parecord and checked for length, level, pitch and dropouts.
// Exact frame counts are the unit tests' business (the manual output device).
//
// Each test starts its own server (tests/support/pulse_server.hpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/player.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

// RtAudio's PulseAudio backend leaks a few small blocks of libpulse's on every device probe (a
// program that only lists the devices shows them too). Read by LeakSanitizer in sanitizer builds.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace korvanta {
namespace {

using testing::eventually;
using testing::fixture;
using testing::PulseServer;
using testing::spawn;
using testing::stop;
using testing::TempDir;

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// First in this file: RtAudio keeps the device list of the last PulseAudio server it reached for
// the whole process, so after a test that talked to a server, a load without one fails later, when
// the stream is opened ("opening audio output: ..."). ctest runs every test in a process of its
// own.
TEST(PulsePlaybackTest, WithoutAServerALoadFailsAtOnceAndQuietly) {
  TempDir tmp;
  setenv("PULSE_SERVER", ("unix:" + (tmp / "missing" / "native").string()).c_str(), 1);
  setenv("HOME", tmp.path().c_str(), 1);
  ::testing::internal::CaptureStderr();
  audio::Player player;
  const auto start = std::chrono::steady_clock::now();
  player.load(fixture("sine440_2s.wav"), nullptr, 88200);
  std::optional<std::string> error;
  ASSERT_TRUE(eventually([&] { return (error = player.take_error()).has_value(); }));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "korvanta audio: no audio output device\n");
  EXPECT_EQ(error, "no audio output device");
  EXPECT_FALSE(player.is_loaded());
  // A guard against connection time-outs and retries, not a performance target.
  EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(PulsePlaybackTest, AToneArrivesWholeAtTheSink) {
  PulseServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  server.use();
  TempDir tmp;
  const auto recording = tmp / "monitor.raw";
  pid_t rec = spawn({"parecord", "--device=null.monitor", "--raw", "--format=s16le", "--rate=44100",
                     "--channels=2", recording.string()},
                    {}, tmp / "parecord.log");
  ASSERT_GT(rec, 0);
  ASSERT_TRUE(eventually([] { return !output_of("pactl list short source-outputs").empty(); }))
      << testing::read_file(tmp / "parecord.log");

  ::testing::internal::CaptureStderr();
  {
    audio::Player player;
    player.load(fixture("sine440_2s.wav"), nullptr, 88200);
    ASSERT_TRUE(eventually([&] { return player.is_loaded(); })) << player.take_error().value_or("");
    player.play();
    ASSERT_TRUE(eventually([&] { return !player.is_playing() && player.position() == 88200; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the sink's latency
    EXPECT_EQ(player.take_error(), std::nullopt);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing of RtAudio's or ALSA's";
  stop(rec, SIGINT);

  const std::string raw = testing::read_file(recording);
  std::vector<double> left(raw.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) {
    int16_t s;
    std::memcpy(&s, raw.data() + 4 * i, 2);
    left[i] = s / 32768.0;
  }
  const double loud = 0.05;
  size_t first = 0, last = 0;
  bool any = false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) > loud) {
      if (!any) first = i;
      last = i;
      any = true;
    }
  }
  ASSERT_TRUE(any) << "the monitor recorded " << left.size() << " frames of silence";
  const double seconds = static_cast<double>(last - first + 1) / 44100;
  EXPECT_NEAR(seconds, 2.0, 0.02);

  double energy = 0;
  size_t crossings = 0;
  size_t quiet_run = 0, longest_quiet = 0;
  for (size_t i = first; i <= last; ++i) {
    energy += left[i] * left[i];
    if (i > first && left[i - 1] < 0 && left[i] >= 0) ++crossings;
    quiet_run = std::abs(left[i]) < loud ? quiet_run + 1 : 0;
    longest_quiet = std::max(longest_quiet, quiet_run);
  }
  const double level_db = 10 * std::log10(energy / static_cast<double>(last - first + 1));
  EXPECT_NEAR(level_db, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);  // a sine of amplitude 0.5
  EXPECT_NEAR(static_cast<double>(crossings) / seconds, 440.0, 2.0);
  // A sine of 0.5 stays below 0.05 for 3 or 4 samples around each zero crossing.
  EXPECT_LT(longest_quiet, 16u) << "a dropout";
}

TEST(PulsePlaybackTest, AServerThatGoesAwayEndsTheStreamWithOneMessage) {
  PulseServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  server.use();
  ::testing::internal::CaptureStderr();
  audio::Player player;
  player.load(fixture("counter16.wav"), nullptr, 220500);
  ASSERT_TRUE(eventually([&] { return player.is_loaded(); })) << player.take_error().value_or("");
  player.play();
  ASSERT_TRUE(eventually([&] { return player.position() > 4410; }));
  server.kill_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Without the stream ended, RtAudio would call both callbacks in a tight loop from now on.
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = cpu_seconds() - cpu_before;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("korvanta audio: stream error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_LT(cpu, 0.5) << "seconds of processor time in one second after the server went away";
  EXPECT_TRUE(player.is_loaded());
}

}  // namespace
}  // namespace korvanta
