// The player against the manual output device: the test is the device's clock and pulls every
// period of output itself. The counter fixtures tell which source frame each output frame came
// from, so frame counts, skips, loops and seeks are checked exactly.
//
// The playback thread decodes on its own schedule; when the test pulls faster than it decodes,
// the device gets silence for a period (as a real device would). Such all-zero frames are left
// out of what the tests compare: no frame of a counter fixture is all zeros.
#include "audio/player.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "platform/audio_output_manual.hpp"
#include "tests/support/fixtures.hpp"

namespace korvanta::audio {
namespace {

using core::SampleRange;
using platform::ManualDevice;
using platform::ManualOutput;
using platform::OutputConfig;
using platform::OutputConfigRange;
using platform::SampleFormat;
using testing::fixture;

constexpr SampleFormat F32 = SampleFormat::F32;
constexpr uint64_t kCounter16Frames = 220500;  // counter16.wav: 5 s at 44.1 kHz

// Like a PulseAudio device: one or two channels at the usual rates.
ManualDevice usual_device() {
  ManualDevice d;
  for (unsigned ch : {1u, 2u}) {
    for (uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
      d.configs.push_back({ch, rate, rate, F32});
    }
  }
  return d;
}

// Only 44.1 kHz stereo: every other rate is resampled.
ManualDevice device_44k() {
  ManualDevice d;
  d.configs = {{2, 44100, 44100, F32}};
  return d;
}

// Waits for the playback thread, with a deadline that only a hung thread misses.
template <typename F>
bool eventually(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counter index of a 16-bit counter frame, with the fraction that interpolation leaves.
double counter_position(float ch0, float ch1) {
  return (static_cast<double>(ch0) + 1) * 32768 + (static_cast<double>(ch1) + 1) * 32768 * 65536;
}

std::vector<uint64_t> frames_from(uint64_t a, uint64_t b) {
  std::vector<uint64_t> v(b - a);
  std::iota(v.begin(), v.end(), a);
  return v;
}

std::vector<uint64_t> concat(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Rig {
  explicit Rig(std::optional<ManualDevice> device = usual_device())
      : output(std::make_shared<ManualOutput>(std::move(device))), player(output) {}

  void load(const char* name, uint64_t frames) {
    player.load(fixture(name), nullptr, frames);
    ASSERT_TRUE(eventually([&] { return player.is_loaded(); })) << player.take_error().value_or("");
  }

  // Pulls one period and keeps its frames that carry sound.
  void pull_once() {
    const std::vector<float> out = output->pull();
    const size_t k = output->stream_config() ? output->stream_config()->channels : 2;
    bool gap = false;
    for (size_t i = 0; i + k <= out.size(); i += k) {
      bool silent = true;
      for (size_t j = 0; j < k; ++j) {
        EXPECT_FALSE(std::isnan(out[i + j])) << "a sample the callback did not write";
        silent = silent && out[i + j] == 0.0f;
      }
      if (silent) {
        gap = true;
      } else {
        heard.insert(heard.end(), out.begin() + static_cast<std::ptrdiff_t>(i),
                     out.begin() + static_cast<std::ptrdiff_t>(i + k));
      }
    }
    if (gap) std::this_thread::sleep_for(std::chrono::microseconds(200));  // let decoding catch up
  }

  // Pulls at least once and then until `done`; false when that takes longer than any healthy run
  // could. (A command that seeks waits for a pull to acknowledge it.)
  template <typename F>
  bool pull_until(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pull_once();
    } while (!done());
    return true;
  }

  // Pulls until `frames` frames were heard since the last take; answers the counter indexes of
  // those frames and keeps any later ones for the next take. The device has two channels.
  std::vector<uint64_t> take(size_t frames) {
    EXPECT_TRUE(pull_until([&] { return heard.size() >= 2 * frames; })) << heard.size() / 2;
    std::vector<uint64_t> out;
    for (size_t i = 0; i + 1 < heard.size() && out.size() < frames; i += 2) {
      out.push_back(static_cast<uint64_t>(std::llround(counter_position(heard[i], heard[i + 1]))));
    }
    heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(2 * out.size()));
    return out;
  }

  // Whether a seek to `frame` has been acknowledged by a pull.
  bool sought(uint64_t frame) const {
    return player.position() == frame && !player.shared().flush.load();
  }

  // Pulls a few periods more and answers whether any of them carried sound.
  bool hears_more() {
    for (int i = 0; i < 4; ++i) pull_once();
    const bool any = !heard.empty();
    heard.clear();
    return any;
  }

  std::shared_ptr<ManualOutput> output;
  Player player;
  std::vector<float> heard;  // interleaved frames with sound, as pulled
};

// Samples of `frames` stereo counter frames whose indexes begin at `first`.
Samples counter_samples(uint64_t first, uint64_t frames) {
  auto v = std::make_shared<std::vector<float>>();
  for (uint64_t i = first; i < first + frames; ++i) {
    for (unsigned c = 0; c < 2; ++c) {
      v->push_back(static_cast<float>(testing::counter_sample(i, c, 16)) / 32768.0f);
    }
  }
  return v;
}

// --- playing ranges, skips, loops and seeks ------------------------------------------------------

TEST(PlayerTest, PlayRangeDeliversExactlyTheRangeAndStopsThere) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  EXPECT_EQ(rig.output->stream_config(), (OutputConfig{2, 44100, F32}));
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {1000, 11000}, {0, 1}, {123457, 130001}, {kCounter16Frames - 5000, kCounter16Frames}};
  for (const auto& [a, b] : ranges) {
    rig.player.play_range(a, b);
    EXPECT_EQ(rig.take(b - a), frames_from(a, b)) << a << ".." << b;
    EXPECT_FALSE(rig.hears_more()) << a << ".." << b;
    EXPECT_FALSE(rig.player.is_playing());
    EXPECT_EQ(rig.player.position(), b);
    EXPECT_EQ(rig.player.shared().end.load(), kNoFrame);
  }
  // Play goes on from the range's end, with the frames already decoded past it.
  rig.player.play_range(5000, 6000);
  EXPECT_EQ(rig.take(1000), frames_from(5000, 6000));
  rig.player.play();
  EXPECT_EQ(rig.take(3000), frames_from(6000, 9000));
}

TEST(PlayerTest, SkipRangesLeaveNoSkippedSample) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.set_skips({{2000, 5000}, {5000, 6000}, {8000, 9000}});
  rig.player.play_range(0, 12000);
  EXPECT_EQ(rig.take(7000),
            concat({frames_from(0, 2000), frames_from(6000, 8000), frames_from(9000, 12000)}));
  EXPECT_FALSE(rig.hears_more());
  EXPECT_EQ(rig.player.position(), 12000u);

  // Starting inside a skip jumps to its end; a skip that runs to the end stops playback.
  rig.player.set_skips({{1000, 2000}, {4000, kNoFrame}});
  rig.player.seek(1500);
  rig.player.play();
  EXPECT_EQ(rig.take(2000), frames_from(2000, 4000));
  ASSERT_TRUE(rig.pull_until([&] { return !rig.player.is_playing(); }));
  EXPECT_TRUE(rig.heard.empty());
  EXPECT_EQ(rig.player.position(), kCounter16Frames);
}

TEST(PlayerTest, ALoopOnTheAlternateWrapsExactly) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  // The alternate covers exactly the loop; its counter runs 100000 ahead of the recording's.
  rig.player.set_alt(counter_samples(120000, 10000), 20000);
  rig.player.set_loop(SampleRange{20000, 30000});
  rig.player.seek(20000);
  rig.player.select_alt(true);
  rig.player.play();
  const auto pass = frames_from(120000, 130000);
  EXPECT_EQ(rig.take(30000), concat({pass, pass, pass}));
  EXPECT_TRUE(rig.player.shared().alt_selected.load());
}

TEST(PlayerTest, SelectAltSwitchesAtTheSamePosition) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.set_alt(counter_samples(120000, 10000), 20000);
  rig.player.seek(21000);
  rig.player.select_alt(true);
  rig.player.play_range(21000, 25000);
  EXPECT_EQ(rig.take(4000), frames_from(121000, 125000));
  EXPECT_TRUE(rig.player.shared().alt_selected.load());
  rig.player.select_alt(false);
  rig.player.play_range(25000, 26000);
  EXPECT_EQ(rig.take(1000), frames_from(25000, 26000));
  EXPECT_FALSE(rig.player.shared().alt_selected.load());
  // An alternate that begins later than the position delivers silence up to its start.
  rig.player.seek(19000);
  rig.player.select_alt(true);
  rig.player.play_range(19000, 21000);
  EXPECT_EQ(rig.take(1000), frames_from(120000, 121000));
  EXPECT_EQ(rig.player.position(), 21000u);
}

TEST(PlayerTest, ALoopOnTheRecordingRestartsAtItsStart) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.set_loop(SampleRange{10000, 20000});
  rig.player.seek(10000);
  rig.player.play();
  // Every jump lands on the loop's start exactly, coming from a frame at or past its end but
  // before `latest`; answers the number of jumps.
  const auto wraps = [](const std::vector<uint64_t>& heard, uint64_t latest) {
    size_t n = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
      if (heard[i] == heard[i - 1] + 1) continue;
      EXPECT_EQ(heard[i], 10000u) << "after " << heard[i - 1];
      EXPECT_GE(heard[i - 1], 19999u);
      EXPECT_LT(heard[i - 1], latest) << "the jump came late";
      ++n;
    }
    return n;
  };
  // The jump back comes once the playback thread sees that the position has reached the loop's
  // end. How far past the end that is depends on when the thread looks; pulled far faster than
  // real time, the thread keeps decoding, so the jump may come as late as the end of the
  // recording, where it comes at the latest.
  EXPECT_GE(wraps(rig.take(kCounter16Frames), kCounter16Frames), 1u);

  // Pulled at a pace that lets the thread look between periods, the jump comes within the
  // audio that was already on its way when the position passed the loop's end: at most the ring
  // and a few periods, far from the recording's end.
  rig.player.seek(10000);
  ASSERT_TRUE(rig.pull_until([&] { return rig.sought(10000); }));
  rig.heard.clear();
  constexpr uint64_t kPaced = 60000;
  ASSERT_TRUE(rig.pull_until([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    return rig.heard.size() >= 2 * kPaced;
  }));
  EXPECT_GE(wraps(rig.take(kPaced), 20000u + 44100), 2u);

  // A loop that ends beyond the recording restarts once everything was played.
  rig.player.toggle();
  ASSERT_TRUE(rig.pull_until([&] { return !rig.player.is_playing(); }));
  rig.heard.clear();
  rig.player.set_loop(SampleRange{kCounter16Frames - 3000, kCounter16Frames + 1000});
  rig.player.seek(kCounter16Frames - 3000);
  rig.player.play();
  const auto tail = frames_from(kCounter16Frames - 3000, kCounter16Frames);
  EXPECT_EQ(rig.take(6000), concat({tail, tail}));
}

TEST(PlayerTest, SeekWhilePausedTakesEffectWithinOneCallback) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.seek(50000);
  ASSERT_TRUE(eventually([&] { return rig.player.position() == 50000; }));
  rig.pull_once();  // paused: silence, and the ring decoded from frame 0 is discarded
  EXPECT_FALSE(rig.player.shared().flush.load());
  EXPECT_TRUE(rig.heard.empty());
  rig.player.play();
  EXPECT_EQ(rig.take(5000), frames_from(50000, 55000));
}

TEST(PlayerTest, SeekWhilePlayingTheLastDecodedFramesKeepsPlaying) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.seek(kCounter16Frames - 2000);
  ASSERT_TRUE(rig.pull_until([&] { return rig.sought(kCounter16Frames - 2000); }));
  rig.player.play();
  // Decoding has reached the end; the ring still holds the last 2000 frames.
  ASSERT_TRUE(eventually([&] { return rig.player.is_playing() && rig.player.shared().ended; }));
  rig.player.seek(1000);
  ASSERT_TRUE(eventually([&] { return rig.player.position() == 1000; }));
  EXPECT_EQ(rig.take(3000), frames_from(1000, 4000));
  EXPECT_TRUE(rig.player.is_playing());
}

TEST(PlayerTest, PlayAfterTheEndStartsAgainAtZero) {
  for (const bool toggle : {false, true}) {
    Rig rig;
    rig.load("counter16.wav", kCounter16Frames);
    rig.player.seek(kCounter16Frames - 3000);
    rig.player.play();
    EXPECT_EQ(rig.take(3000), frames_from(kCounter16Frames - 3000, kCounter16Frames));
    ASSERT_TRUE(rig.pull_until([&] { return !rig.player.is_playing(); }));
    EXPECT_EQ(rig.player.position(), kCounter16Frames);
    if (toggle) {
      rig.player.toggle();
    } else {
      rig.player.play();
    }
    EXPECT_EQ(rig.take(2000), frames_from(0, 2000)) << "toggle " << toggle;
  }
}

// --- channels and rates --------------------------------------------------------------------------

TEST(PlayerTest, MonoReachesBothChannels) {
  Rig rig;
  rig.load("counter16_mono.wav", 22050);
  EXPECT_EQ(rig.output->stream_config(), (OutputConfig{2, 44100, F32}));
  rig.player.play_range(0, 22050);
  ASSERT_TRUE(rig.pull_until([&] { return rig.heard.size() >= 2 * 22050; }));
  ASSERT_EQ(rig.heard.size(), 2u * 22050);
  for (size_t i = 0; i < 22050; ++i) {
    ASSERT_EQ(rig.heard[2 * i], rig.heard[2 * i + 1]) << i;
    ASSERT_EQ(std::llround((rig.heard[2 * i] + 1.0) * 32768), static_cast<long long>(i));
  }
}

// Six channels keep their first two (the others hold constants that would spoil the counter), and
// at 8 kHz the ring holds fewer than 4096 frames, yet decoding goes on.
TEST(PlayerTest, SixChannelsAndEightKilohertzPlayEveryFrame) {
  struct Case {
    const char* file;
    uint64_t frames;
    OutputConfig config;
  };
  const Case cases[] = {
      {"counter16_6ch.wav", 44100, {2, 44100, F32}},
      {"counter16_8k.wav", 16000, {2, 8000, F32}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.load(c.file, c.frames);
    EXPECT_EQ(rig.output->stream_config(), c.config) << c.file;
    rig.player.play_range(0, c.frames);
    EXPECT_EQ(rig.take(c.frames), frames_from(0, c.frames)) << c.file;
  }
}

TEST(PlayerTest, ResamplesLinearlyAndASeekStartsOnTheExactFrame) {
  Rig rig(device_44k());
  rig.load("counter16_48k.wav", 48000);
  EXPECT_EQ(rig.output->stream_config(), (OutputConfig{2, 44100, F32}));
  const double step = 48000.0 / 44100.0;
  const auto check = [&](uint64_t from, size_t frames) {
    ASSERT_TRUE(rig.pull_until([&] { return rig.heard.size() >= 2 * frames; }));
    EXPECT_EQ(counter_position(rig.heard[0], rig.heard[1]), static_cast<double>(from))
        << "the first frame is the source frame itself";
    for (size_t j = 0; j < frames; ++j) {
      const double expected = static_cast<double>(from) + static_cast<double>(j) * step;
      ASSERT_NEAR(counter_position(rig.heard[2 * j], rig.heard[2 * j + 1]), expected, 0.01) << j;
    }
    rig.heard.clear();
  };
  rig.player.play();
  check(0, 20000);
  rig.player.toggle();
  ASSERT_TRUE(rig.pull_until([&] { return !rig.player.is_playing(); }));
  rig.heard.clear();
  rig.player.seek(30001);
  rig.player.play();
  check(30001, 10000);
}

// --- commands before a load, unloading, errors ---------------------------------------------------

TEST(PlayerTest, CommandsBeforeALoad) {
  Rig rig;
  EXPECT_EQ(rig.player.position(), 0u);
  rig.player.set_loop(SampleRange{1000, 2000});          // lost: nothing is loaded
  rig.player.set_skips({{3000, 4000}});                  // kept for the next load
  rig.player.set_alt(counter_samples(100000, 5000), 0);  // dropped
  rig.player.seek(500);
  rig.player.play();
  rig.load("counter16.wav", kCounter16Frames);
  EXPECT_FALSE(rig.player.is_playing());
  EXPECT_EQ(rig.player.position(), 0u);
  rig.player.select_alt(true);  // no alternate stored
  rig.player.play_range(0, 6000);
  EXPECT_EQ(rig.take(5000), concat({frames_from(0, 3000), frames_from(4000, 6000)}));
  EXPECT_FALSE(rig.player.shared().alt_selected.load());

  rig.player.seek(9000);
  ASSERT_TRUE(rig.pull_until([&] { return rig.sought(9000); }));
  rig.player.unload();
  // Unload clears `loaded` first and the position after closing the stream.
  EXPECT_TRUE(eventually([&] { return !rig.player.is_loaded() && rig.player.position() == 0; }));
  EXPECT_FALSE(rig.output->stream_config()) << "the stream is closed";
}

TEST(PlayerTest, LoadFailuresAreRecordedOnceAndLeaveNothingLoaded) {
  struct Case {
    std::optional<ManualDevice> device;
    const char* file;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({std::nullopt, "counter16.wav", "no audio output device"});
  {
    ManualDevice d = usual_device();
    d.configs_error = "device busy";
    cases.push_back({d, "counter16.wav", "querying output configs: device busy"});
  }
  {
    ManualDevice d = device_44k();  // nothing at 48 kHz
    d.default_config_error = "device gone";
    cases.push_back({d, "counter24.wav", "no default output config: device gone"});
  }
  {
    ManualDevice d = device_44k();
    d.default_config = {2, 48000, SampleFormat::I16};
    cases.push_back({d, "counter24.wav", "output device has no f32 format"});
  }
  {
    ManualDevice d = usual_device();
    d.open_error = "refused";
    cases.push_back({d, "counter16.wav", "opening audio output: refused"});
  }
  {
    ManualDevice d = usual_device();
    d.start_error = "refused";
    cases.push_back({d, "counter16.wav", "starting audio output: refused"});
  }
  for (const Case& c : cases) {
    Rig rig(c.device);
    ::testing::internal::CaptureStderr();
    rig.player.load(fixture(c.file), nullptr, 1000);
    std::optional<std::string> error;
    EXPECT_TRUE(eventually([&] { return (error = rig.player.take_error()).has_value(); }));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "korvanta audio: " + c.message + "\n");
    EXPECT_EQ(rig.player.take_error(), std::nullopt) << "taken once";
    EXPECT_FALSE(rig.player.is_loaded());
    EXPECT_FALSE(rig.output->stream_config());
  }

  Rig rig;
  ::testing::internal::CaptureStderr();
  rig.player.load(fixture("counter16.wav").parent_path() / "missing.wav", nullptr, 1000);
  std::optional<std::string> error;
  ASSERT_TRUE(eventually([&] { return (error = rig.player.take_error()).has_value(); }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(*error, ::testing::StartsWith("opening "));
  EXPECT_THAT(*error, ::testing::HasSubstr("missing.wav"));
  // A failed load leaves the player usable.
  rig.load("counter16.wav", kCounter16Frames);
  rig.player.play_range(10, 20);
  EXPECT_EQ(rig.take(10), frames_from(10, 20));
}

TEST(PlayerTest, AStreamErrorIsPrintedAndNothingElseChanges) {
  Rig rig;
  rig.load("counter16.wav", kCounter16Frames);
  ::testing::internal::CaptureStderr();
  rig.output->fail("Connection terminated");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "korvanta audio: stream error: Connection terminated\n");
  EXPECT_TRUE(rig.output->pull().empty()) << "the failed stream is not pulled again";
  EXPECT_TRUE(rig.player.is_loaded());
}

TEST(PlayerTest, ThePlaybackThreadIsNamed) {
  Rig rig;
  const auto named = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "korvanta-audio") return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(named));
}

TEST(PlayerTest, AnUnconnectedHandleHandsOverItsCommandsAndReadsTheStateItIsGiven) {
  UnconnectedPlayer far = Player::unconnected();
  const Player copy = far.player;
  copy.seek(7);
  far.player.play_range(1, 2);
  auto first = far.commands.try_recv();
  auto second = far.commands.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<command::Seek>(*first).frame, 7u);
  EXPECT_EQ(std::get<command::PlayRange>(*second).end, 2u);
  EXPECT_FALSE(far.commands.try_recv());

  far.shared->loaded = true;
  far.shared->length = 100;
  far.shared->base = 250;
  far.shared->error = "broken";
  EXPECT_TRUE(copy.is_loaded());
  EXPECT_EQ(copy.position(), 100u);  // limited to the length
  EXPECT_EQ(copy.take_error(), "broken");
  EXPECT_FALSE(copy.take_error());
}

// --- the pieces on their own ---------------------------------------------------------------------

TEST(BufferSourceTest, SilenceUntilItsStartThenItsSamplesThenTheEnd) {
  BufferSource src(counter_samples(0, 5000), 2, 44100, 10000);
  ASSERT_TRUE(src.seek(0));
  std::vector<size_t> blocks;
  std::vector<float> out;
  for (;;) {
    const size_t before = out.size();
    auto more = src.read(out);
    ASSERT_TRUE(more);
    if (!*more) break;
    blocks.push_back((out.size() - before) / 2);
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{4096, 4096, 1808, 4096, 904}));
  ASSERT_EQ(out.size(), 2u * 15000);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 20000, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(std::vector<float>(out.begin() + 20000, out.end()), *counter_samples(0, 5000));
  auto again = src.read(out);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  ASSERT_TRUE(src.seek(14000));
  out.clear();
  ASSERT_TRUE(src.read(out));
  EXPECT_EQ(out, *counter_samples(4000, 1000));
}

TEST(ChooseConfigTest, PicksTheFloatRangeNearestToStereoElseTheDefault) {
  struct Case {
    std::vector<OutputConfigRange> ranges;
    OutputConfig default_config;
    uint32_t rate;
    OutputConfig expected;
  };
  const OutputConfig def{6, 48000, F32};
  const Case cases[] = {
      {{{1, 44100, 44100, F32}, {2, 44100, 44100, F32}, {6, 44100, 44100, F32}},
       def,
       44100,
       {2, 44100, F32}},
      {{{6, 8000, 96000, F32}, {1, 8000, 96000, F32}}, def, 11025, {1, 11025, F32}},
      {{{3, 44100, 48000, F32}, {1, 44100, 48000, F32}}, def, 44100, {3, 44100, F32}},  // tie
      {{{2, 44100, 44100, SampleFormat::I16}, {1, 44100, 44100, F32}}, def, 44100, {1, 44100, F32}},
      {{{2, 44100, 44100, F32}}, def, 48000, def},             // rate not offered
      {{{2, 8000, 44100, F32}}, def, 44100, {2, 44100, F32}},  // bounds included
      {{}, def, 44100, def},
  };
  for (const Case& c : cases) {
    ManualDevice d;
    d.configs = c.ranges;
    d.default_config = c.default_config;
    auto device = ManualOutput(d).default_device();
    auto chosen = player::choose_config(*device, c.rate);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(*chosen, c.expected) << c.rate;
  }
}

// The callback on its own: a ring of 100 stereo frames holding frames 0..99.
struct CallbackRig {
  CallbackRig() {
    state.shared = std::make_shared<PlayerShared>();
    state.ring = std::make_shared<Ring>(400);
    state.channels = 2;
    state.shared->ratio = 1.0;
    const Samples s = counter_samples(0, 100);
    EXPECT_EQ(state.ring->push(*s), 200u);
  }
  std::vector<float> call(size_t frames) {
    std::vector<float> out(2 * frames, std::nanf(""));
    player::output_callback(state, out);
    return out;
  }
  player::CallbackState state;
};

TEST(OutputCallbackTest, AFlushDiscardsTheRingInTheSameCallbackEvenWhilePaused) {
  for (const bool playing : {false, true}) {
    CallbackRig rig;
    PlayerShared& sh = *rig.state.shared;
    sh.playing = playing;
    sh.played = 77;
    sh.flush = true;
    const std::vector<float> out = rig.call(16);
    EXPECT_EQ(out, std::vector<float>(32, 0.0f));
    EXPECT_FALSE(sh.flush.load());
    EXPECT_EQ(sh.played.load(), 0u);
    EXPECT_EQ(rig.state.ring->available(), 0u);
    EXPECT_EQ(sh.playing.load(), playing) << "a flush alone never stops playback";
  }
}

TEST(OutputCallbackTest, StopsAtTheRangeEndInSourceFrames) {
  struct Case {
    double ratio;  // source rate / output rate
    uint64_t base, played, end;
    size_t expect_frames;  // copied in a call for 64 frames
    bool still_playing;
  };
  const Case cases[] = {
      {1.0, 1000, 0, 1010, 10, false}, {1.0, 1000, 20, 1010, 0, false},  // already past the end
      {1.0, 1000, 0, 2000, 64, true},                                    // end beyond this call
      {2.0, 1000, 0, 1010, 5, false},  // 10 source frames are 5 output frames
      {0.5, 1000, 0, 1010, 20, false}, {2.0, 1000, 0, 1011, 6, false},  // a part frame rounds up
  };
  for (const Case& c : cases) {
    CallbackRig rig;
    PlayerShared& sh = *rig.state.shared;
    sh.ratio = c.ratio;
    sh.base = c.base;
    sh.played = c.played;
    sh.end = c.end;
    sh.playing = true;
    const std::vector<float> out = rig.call(64);
    EXPECT_EQ(sh.played.load(), c.played + c.expect_frames) << c.ratio << " " << c.end;
    EXPECT_EQ(sh.playing.load(), c.still_playing) << c.ratio << " " << c.end;
    EXPECT_EQ(sh.end.load(), c.still_playing ? c.end : kNoFrame);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2 * c.expect_frames),
              *counter_samples(0, c.expect_frames));
    EXPECT_TRUE(std::all_of(out.begin() + 2 * c.expect_frames, out.end(),
                            [](float v) { return v == 0.0f; }));
  }
}

TEST(OutputCallbackTest, AnEmptyRingStopsPlaybackOnlyAtTheEndOfTheRecording) {
  for (const bool ended : {false, true}) {
    CallbackRig rig;
    PlayerShared& sh = *rig.state.shared;
    sh.playing = true;
    sh.ended = ended;
    rig.call(64);
    EXPECT_TRUE(sh.playing) << "frames were left";
    const std::vector<float> out = rig.call(64);  // 36 frames left
    EXPECT_EQ(sh.played.load(), 100u);
    EXPECT_EQ(sh.playing.load(), !ended);
    EXPECT_TRUE(std::all_of(out.begin() + 72, out.end(), [](float v) { return v == 0.0f; }));
  }
}

}  // namespace
}  // namespace korvanta::audio
