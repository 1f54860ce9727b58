#include "app/jobs/ab.hpp"

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
}  // namespace korvanta::ab
