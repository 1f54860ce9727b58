/*
 * Checks how the A/B state, its pending job and the player commands change together. Each test
 * puts an App into a starting state, calls one of the entry points (stop, compare, set_profile or
 * poll_ab) and compares the outcome. Where a WriteLog is used, it is opened after the setup, so
 * its ordered list holds only the writes of the call under test. Some polling tests hold the
 * sending end of the result channel and feed it by hand, while the last two let compare start a
 * real preview and poll until the job is gone.
 */
#include "app/jobs/ab.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/state/testing.hpp"
#include "tests/support/fixtures.hpp"

namespace korvanta::ab {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;

// A player command as a short text.
std::string describe(const audio::Command& c) {
  if (const auto* a = std::get_if<audio::command::SetAlt>(&c)) {
    // Null samples are the clearing form of the command, so this check must come before the
    // dereference below.
    if (!a->samples) return "set_alt none";
    // The size counts single values over all channels, while start counts frames: 12 s of 44.1 kHz
    // stereo reads as 1058400 samples.
    return fmt::format("set_alt {} samples at {}", a->samples->size(), a->start);
  }
  if (const auto* l = std::get_if<audio::command::SetLoop>(&c)) {
    if (!l->range) return "set_loop none";
    return fmt::format("set_loop {}-{}", l->range->start, l->range->end);
  }
  if (const auto* s = std::get_if<audio::command::SelectAlt>(&c))
    return s->on ? "select_alt on" : "select_alt off";
  if (const auto* s = std::get_if<audio::command::Seek>(&c))
    return fmt::format("seek {}", s->frame);
  if (std::holds_alternative<audio::command::Play>(c)) return "play";
  // A kind not listed above still yields an entry, so an unexpected command breaks a comparison
  // instead of vanishing.
  return "other";
}

Names commands(TestApp& t) {
  Names sent;
  for (const auto& command : t.player_commands()) sent.push_back(describe(command));
  return sent;
}

TEST(AbTest, StopLeavesAnyStateButOffAndDropsThePendingPreview) {
  struct Case {
    const char* name;
    AbState state;
    Names commands;
    Names writes;
  };
  const core::Profile mp3 = core::Profile::mp3_vbr(2);
  const Case cases[] = {
      {"off", AbState{}, {}, {}},
      {"preparing",
       AbState{AbState::Preparing{mp3, 10, 20}},
       {"set_alt none", "set_loop none"},
       {"ab", "ab_job"}},
      {"active",
       AbState{AbState::Active{true, mp3, 10, 20}},
       {"set_alt none", "set_loop none"},
       {"ab", "ab_job"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app.ab.set(c.state);
    auto [tx, rx] = channel<AbResult>(1);
    t.app.ab_job.set(std::make_shared<Receiver<AbResult>>(std::move(rx)));
    WriteLog log(t.app);
    stop(t.app);
    EXPECT_EQ(commands(t), c.commands);
    EXPECT_EQ(log.take(), c.writes);
    // Only the off row expects no writes. It was given a receiver too, and that one has to survive
    // the stop.
    if (c.writes.empty()) {
      EXPECT_TRUE(t.app.ab_job.peek());
    } else {
      EXPECT_EQ(t.app.ab.peek(), AbState{});
      EXPECT_FALSE(t.app.ab_job.peek());
      EXPECT_FALSE(tx.connected());  // the preview thread's result has nowhere to go
    }
  }
}

constexpr uint64_t kRate = 44100;
// Seconds to frames, with any fraction of a frame cut off. Whole seconds are exact: s(5) is
// 220500.
constexpr uint64_t s(double seconds) { return static_cast<uint64_t>(seconds * kRate); }

// Selects `path` as the one recording of the list, analysed as `seconds` at 44.1 kHz (or still
// loading), with the export format `profile`.
void select(const TestApp& t, const fs::path& path, double seconds, bool ready,
            const core::Profile& profile) {
  testing::select_ready(t.app, path, kRate, s(seconds));
  // Replaces the whole scan map, so the recording stays selected but no longer has a finished
  // analysis.
  if (!ready) t.app.scans.set({{path, {state::ScanState::Loading{0.5f}}}});
  // Sets the format in the cut list directly, because exporting::set_profile would also act on
  // A/B.
  t.app.cutlist.update([&](core::Cutlist& c) { c.export_.profile = profile; });
}

TEST(AbTest, CompareSwitchesSidesInsideTheLoopAndStartsAPreviewElsewhere) {
  const core::Profile v2 = core::Profile::mp3_vbr(2);
  const core::Profile v0 = core::Profile::mp3_vbr(0);
  const AbState off{};
  const AbState active{AbState::Active{false, v2, s(5), s(17)}};
  auto preparing = [&](uint64_t start, uint64_t end) {
    return AbState{AbState::Preparing{v2, start, end}};
  };
  const char* video_msg = "A/B compares audio formats; a video is exported as MP4 clips.";
  const char* original_msg =
      "Pick an export format first: Original is the source itself, so there is nothing to "
      "compare.";
  const Names start_preview{"ab_job", "ab"};
  // A restart is a full stop followed by a start: the first two writes clear the old state and
  // job, the last two store the new job and then its state.
  const Names restart_preview{"ab", "ab_job", "ab_job", "ab"};
  const Names stop_player{"set_alt none", "set_loop none"};

  struct Row {
    const char* name;
    const char* path;
    double seconds;  // the recording's length
    bool ready;
    core::Profile profile;
    AbState before;
    uint64_t position;
    AbState after;
    Names writes;
    Names commands;
    std::optional<std::string> error;
  };
  // A new loop covers 12 s from the playhead, shifted back to fit and cut to the recording's
  // length: at 55 s of 60 it is 48 to 60 s, and in a 7 s recording 0 to 7 s. Both ends count as
  // inside, so a playhead at s(17) still switches sides, while s(17) + 1 starts a new preview.
  const Row rows[] = {
      {"the loop starts at the playhead",
       "/m/a.wav",
       60,
       true,
       v2,
       off,
       s(5),
       preparing(s(5), s(17)),
       start_preview,
       {},
       std::nullopt},
      {"near the end the loop ends with the recording",
       "/m/a.wav",
       60,
       true,
       v2,
       off,
       s(55),
       preparing(s(48), s(60)),
       start_preview,
       {},
       std::nullopt},
      {"a recording shorter than 12 s loops whole",
       "/m/a.wav",
       7,
       true,
       v2,
       off,
       s(3),
       preparing(0, s(7)),
       start_preview,
       {},
       std::nullopt},
      {"A while preparing does nothing",
       "/m/a.wav",
       60,
       true,
       v2,
       preparing(s(5), s(17)),
       s(30),
       preparing(s(5), s(17)),
       {},
       {},
       std::nullopt},
      {"at the loop's start the player switches to B",
       "/m/a.wav",
       60,
       true,
       v2,
       active,
       s(5),
       AbState{AbState::Active{true, v2, s(5), s(17)}},
       {"ab"},
       {"select_alt on"},
       std::nullopt},
      {"at the loop's end the player switches back to A",
       "/m/a.wav",
       60,
       true,
       v2,
       AbState{AbState::Active{true, v2, s(5), s(17)}},
       s(17),
       active,
       {"ab"},
       {"select_alt off"},
       std::nullopt},
      {"outside the loop a new preview starts from the playhead", "/m/a.wav", 60, true, v2, active,
       s(17) + 1, preparing(s(17) + 1, s(29) + 1), restart_preview, stop_player, std::nullopt},
      {"a preview of another format is replaced", "/m/a.wav", 60, true, v2,
       AbState{AbState::Active{false, v0, s(5), s(17)}}, s(6), preparing(s(6), s(18)),
       restart_preview, stop_player, std::nullopt},
      {"a video is refused", "/m/v.mp4", 60, true, v2, off, s(5), off, {"error"}, {}, video_msg},
      {"Original is refused",
       "/m/a.wav",
       60,
       true,
       core::Profile::original(),
       off,
       s(5),
       off,
       {"error"},
       {},
       original_msg},
      {"a recording still analysing: nothing",
       "/m/a.wav",
       60,
       false,
       v2,
       off,
       s(5),
       off,
       {},
       {},
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestApp t;
    select(t, row.path, row.seconds, row.ready, row.profile);
    t.app.ab.set(row.before);
    t.app.position.set(row.position);
    WriteLog log(t.app);
    compare(t.app);
    EXPECT_EQ(log.take(), row.writes);
    EXPECT_EQ(t.app.ab.peek(), row.after);
    EXPECT_EQ(commands(t), row.commands);
    EXPECT_EQ(t.app.error.peek(), row.error);
    const bool preparing_now = std::holds_alternative<AbState::Preparing>(row.after.value);
    // A job is expected only when this call started it. The row that is already preparing had its
    // state set by hand without a job, so there the pointer stays null although the state is
    // Preparing.
    EXPECT_EQ(t.app.ab_job.peek() != nullptr, preparing_now && row.writes != Names{});
  }
}

TEST(AbTest, AnotherExportFormatStopsAB) {
  TestApp t;
  select(t, "/m/a.wav", 60, true, core::Profile::mp3_vbr(2));
  t.app.ab.set(AbState{AbState::Active{true, core::Profile::mp3_vbr(2), s(5), s(17)}});
  // The active preview was made as MP3, so choosing FLAC ends the comparison with the same two
  // clearing commands that stop sends.
  exporting::set_profile(t.app, core::Profile::flac());
  EXPECT_EQ(t.app.ab.peek(), AbState{});
  EXPECT_EQ(commands(t), (Names{"set_alt none", "set_loop none"}));
}

// A pending preview whose sending end the test holds.
Sender<AbResult> pending(const TestApp& t) {
  auto [tx, rx] = channel<AbResult>(1);
  t.app.ab_job.set(std::make_shared<Receiver<AbResult>>(std::move(rx)));
  // The empty range is enough here, since the state after a successful poll takes its range from
  // the preview that arrives.
  t.app.ab.set(AbState{AbState::Preparing{core::Profile::mp3_vbr(2), 0, 0}});
  // A structured binding is not moved implicitly on return, so without std::move the sender would
  // be copied.
  return std::move(tx);
}

TEST(AbTest, APreviewLoopsAndPlaysFromItsStartCentredInView) {
  TestApp t;
  testing::select_ready(t.app, "/m/a.wav", 1000, 600'000);
  t.app.position.set(200'000);
  t.app.view.set({190'000, 20.0});
  const core::Profile mp3 = core::Profile::mp3_cbr(128);
  Sender<AbResult> tx = pending(t);
  tx.send(AbPreview{300'000, 312'000, mp3, {0.25f, -0.25f}});
  WriteLog log(t.app);
  t.app.poll_ab();

  const auto sent = t.player_commands();
  // Guards the indexing below. The samples and the loop have to reach the player before the seek
  // and the play, so that playback begins inside a loop that is already set.
  ASSERT_EQ(sent.size(), 4u);
  const auto& alt = std::get<audio::command::SetAlt>(sent[0]);
  ASSERT_TRUE(alt.samples);
  EXPECT_EQ(*alt.samples, (std::vector<float>{0.25f, -0.25f}));
  EXPECT_EQ(alt.start, 300'000u);
  EXPECT_EQ(std::get<audio::command::SetLoop>(sent[1]).range,
            (core::SampleRange{300'000, 312'000}));
  EXPECT_EQ(std::get<audio::command::Seek>(sent[2]).frame, 300'000u);
  EXPECT_TRUE(std::holds_alternative<audio::command::Play>(sent[3]));

  EXPECT_EQ(log.take(), (Names{"ab_job", "position", "view", "ab"}));
  EXPECT_FALSE(t.app.ab_job.peek());
  EXPECT_EQ(t.app.position.peek(), 300'000u);
  // The view's first value moves by the same 100'000 frames as the playhead, which keeps the
  // loop's start 10'000 frames after it; the second value is unchanged.
  EXPECT_EQ(t.app.view.peek(), (state::WaveView{290'000, 20.0}));
  // False means that the comparison opens on side A, the source itself.
  EXPECT_EQ(t.app.ab.peek(), (AbState{AbState::Active{false, mp3, 300'000, 312'000}}));
}

TEST(AbTest, AFailedPreviewShowsItsMessageAndLeavesAB) {
  TestApp t;
  Sender<AbResult> tx = pending(t);
  // The context goes in front of the message, which gives "decoding: opening /m/a.wav" after the
  // prefix checked below.
  tx.send(Error("opening /m/a.wav").context("decoding"));
  WriteLog log(t.app);
  t.app.poll_ab();
  EXPECT_EQ(log.take(), (Names{"ab_job", "error", "ab"}));
  EXPECT_EQ(t.app.error.peek(), "A/B preview failed: decoding: opening /m/a.wav");
  EXPECT_EQ(t.app.ab.peek(), AbState{});
  // Nothing had been handed to the player for this preview, so there is nothing to clear.
  EXPECT_TRUE(t.player_commands().empty());
}

TEST(AbTest, WithoutAResultThePreviewStaysPending) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "the sender is gone" : "nothing sent yet");
    TestApp t;
    // Optional, so that one pass can destroy the sender early while the other keeps it alive
    // through the poll.
    std::optional<Sender<AbResult>> tx = pending(t);
    if (dropped) tx.reset();
    WriteLog log(t.app);
    t.app.poll_ab();
    EXPECT_TRUE(log.take().empty());
    // A lost sender is treated like a result that has not come yet: the poll writes nothing and
    // keeps the job.
    EXPECT_TRUE(t.app.ab_job.peek());
    EXPECT_TRUE(t.player_commands().empty());
  }
}

// Polls the A/B result until it is taken, at most 60 s.
void poll_until_taken(const TestApp& t) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // An empty job cell is the end signal for success and failure alike, as poll_ab clears it in
  // both cases. Running out of time is not reported here; the callers' checks then fail on a state
  // that is still Preparing.
  while (t.app.ab_job.peek() && std::chrono::steady_clock::now() < until) {
    t.app.poll_ab();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(AbTest, AnMp3PreviewOfAWavArrivesActiveAndLoopsOnThePlayer) {
  // 75 s of 16-bit stereo at 44.1 kHz, described as its scan would.
  const fs::path wav = testing::fixture("music_75s_stereo.wav");
  const uint64_t channels = 2;
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = kRate;
  scan->info.channels = channels;
  scan->info.frames = s(75);
  // 44100 frames of 2 channels at 16 bits make 1411200 bits a second, hence 1411.
  scan->info.bitrate = audio::Bitrate::pcm(16, 1411);
  TestApp t;
  t.app.recordings.set({wav});
  t.app.selected.set(0);
  t.app.scans.set({{wav, {state::ScanState::Ready{std::move(scan)}}}});
  const core::Profile v2 = core::Profile::mp3_vbr(2);
  t.app.cutlist.update([&](core::Cutlist& c) { c.export_.profile = v2; });
  t.app.position.set(s(10));

  compare(t.app);
  // This cannot race with the preview's thread, because the state turns Active only in poll_ab,
  // which the test has not called yet.
  EXPECT_EQ(t.app.ab.peek(), (AbState{AbState::Preparing{v2, s(10), s(22)}}));
  poll_until_taken(t);
  EXPECT_EQ(t.app.ab.peek(), (AbState{AbState::Active{false, v2, s(10), s(22)}}));
  EXPECT_EQ(t.app.error.peek(), std::nullopt);
  EXPECT_EQ(t.app.position.peek(), s(10));
  // The decoded preview must be exactly as long as the loop, 12 s times 2 channels, although MP3
  // encoding pads its output. A different length would put side B out of step with side A.
  EXPECT_EQ(commands(t), (Names{fmt::format("set_alt {} samples at {}", s(12) * channels, s(10)),
                                fmt::format("set_loop {}-{}", s(10), s(22)),
                                fmt::format("seek {}", s(10)), "play"}));
}

TEST(AbTest, APreviewThatCannotOpenItsFileEndsOffWithTheMessage) {
  TestApp t;
  select(t, "/nowhere/gone.wav", 60, true, core::Profile::flac());
  compare(t.app);
  // The missing file does not stop compare itself: the state is Preparing first, and the failure
  // to open arrives later as the job's result.
  ASSERT_TRUE(std::holds_alternative<AbState::Preparing>(t.app.ab.peek().value));
  poll_until_taken(t);
  EXPECT_EQ(t.app.ab.peek(), AbState{});
  EXPECT_EQ(t.app.error.peek(),
            "A/B preview failed: opening /nowhere/gone.wav: No such file or directory");
  EXPECT_EQ(commands(t), Names{});
}

}  // namespace
}  // namespace korvanta::ab
