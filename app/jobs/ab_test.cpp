#include "app/jobs/ab.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/testing.hpp"

namespace korvanta::ab {
namespace {

using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;

// A player command as a short text.
std::string describe(const audio::Command& c) {
  if (const auto* a = std::get_if<audio::command::SetAlt>(&c))
    return a->samples ? "set_alt samples" : "set_alt none";
  if (const auto* l = std::get_if<audio::command::SetLoop>(&c))
    return l->range ? "set_loop range" : "set_loop none";
  return "other";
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
    Names sent;
    for (const auto& command : t.player_commands()) sent.push_back(describe(command));
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(log.take(), c.writes);
    if (c.writes.empty()) {
      EXPECT_TRUE(t.app.ab_job.peek());
    } else {
      EXPECT_EQ(t.app.ab.peek(), AbState{});
      EXPECT_FALSE(t.app.ab_job.peek());
      EXPECT_FALSE(tx.connected());  // the preview thread's result has nowhere to go
    }
  }
}

// A pending preview whose sending end the test holds.
Sender<AbResult> pending(const TestApp& t) {
  auto [tx, rx] = channel<AbResult>(1);
  t.app.ab_job.set(std::make_shared<Receiver<AbResult>>(std::move(rx)));
  t.app.ab.set(AbState{AbState::Preparing{core::Profile::mp3_vbr(2), 0, 0}});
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
  EXPECT_EQ(t.app.view.peek(), (state::WaveView{290'000, 20.0}));
  EXPECT_EQ(t.app.ab.peek(), (AbState{AbState::Active{false, mp3, 300'000, 312'000}}));
}

TEST(AbTest, AFailedPreviewShowsItsMessageAndLeavesAB) {
  TestApp t;
  Sender<AbResult> tx = pending(t);
  tx.send(Error("opening /m/a.wav").context("decoding"));
  WriteLog log(t.app);
  t.app.poll_ab();
  EXPECT_EQ(log.take(), (Names{"ab_job", "error", "ab"}));
  EXPECT_EQ(t.app.error.peek(), "A/B preview failed: decoding: opening /m/a.wav");
  EXPECT_EQ(t.app.ab.peek(), AbState{});
  EXPECT_TRUE(t.player_commands().empty());
}

TEST(AbTest, WithoutAResultThePreviewStaysPending) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "the sender is gone" : "nothing sent yet");
    TestApp t;
    std::optional<Sender<AbResult>> tx = pending(t);
    if (dropped) tx.reset();
    WriteLog log(t.app);
    t.app.poll_ab();
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(t.app.ab_job.peek());
    EXPECT_TRUE(t.player_commands().empty());
  }
}

}  // namespace
}  // namespace korvanta::ab
