#include "app/downloads/download.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/testing.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::download {
namespace {

using testing::TempDir;
using testing::TestApp;
using testing::WriteLog;
using Names = std::vector<std::string>;

TEST(DownloadTest, StagesAreEqualBySameVariantAndEqualFractions) {
  using S = DownloadStage;
  const float nan = std::nanf("");
  struct Case {
    S a, b;
    bool equal;
  };
  const Case cases[] = {
      {{S::SettingUp{0.5f}}, {S::SettingUp{0.5f}}, true},
      {{S::SettingUp{0.5f}}, {S::SettingUp{0.25f}}, false},
      {{S::FetchingInfo{}}, {S::FetchingInfo{}}, true},
      {{S::Downloading{}}, {S::Downloading{}}, true},  // both unknown
      {{S::Downloading{0.5f}}, {S::Downloading{0.5f}}, true},
      {{S::Downloading{}}, {S::Downloading{0.0f}}, false},
      {{S::Downloading{0.5f}}, {S::Converting{0.5f}}, false},
      {{S::Converting{}}, {S::Converting{}}, true},
      {{S::Converting{nan}}, {S::Converting{nan}}, false},  // float equality
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a.value.index() << " " << c.b.value.index());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(DownloadTest, FinishDownloadSetsThePhaseAndOpensTheLogOnFailure) {
  using P = DownloadPhase;
  struct Case {
    const char* name;
    std::optional<DownloadState> before;
    DownloadPhase phase;
    std::optional<DownloadState> after;
  };
  const DownloadState running{{P::Running{}}, {"line"}, false};
  const DownloadState shown{{P::Running{}}, {}, true};
  const Case cases[] = {
      {"no panel", std::nullopt, {P::Done{"a.m4a"}}, std::nullopt},
      {"done", running, {P::Done{"a.wav"}}, DownloadState{{P::Done{"a.wav"}}, {"line"}, false}},
      {"failed", running, {P::Failed{"no"}}, DownloadState{{P::Failed{"no"}}, {"line"}, true}},
      {"done keeps an open log",
       shown,
       {P::Done{"a.wav"}},
       DownloadState{{P::Done{"a.wav"}}, {}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.app.download_state.set(c.before);
    WriteLog log(t.app);
    t.app.finish_download(c.phase);
    EXPECT_EQ(t.app.download_state.peek(), c.after);
    EXPECT_EQ(log.take(), c.before ? Names{"download_state"} : Names{});
  }
}

// A running job whose events the test sends.
Sender<DownloadEvent> running(const TestApp& t, bool panel = true) {
  auto [tx, rx] = channel<DownloadEvent>();
  DownloadJob job;
  job.events = std::make_shared<Receiver<DownloadEvent>>(std::move(rx));
  t.app.download.set(std::move(job));
  if (panel) t.app.download_state.set(DownloadState{});
  return std::move(tx);
}

TEST(DownloadTest, PollStoresOnlyChangedStagesAndAppendsTheLog) {
  using S = DownloadStage;
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Stage{{S::FetchingInfo{}}}});  // the job's own stage
  tx.send({DownloadEvent::Log{"[info] fetching"}});
  tx.send({DownloadEvent::Stage{{S::Downloading{0.5f}}}});
  tx.send({DownloadEvent::Stage{{S::Downloading{0.5f}}}});
  WriteLog log(t.app);
  t.app.poll_download();
  EXPECT_EQ(log.take(), (Names{"download_state", "download"}));
  EXPECT_EQ(t.app.download.peek()->stage, (S{S::Downloading{0.5f}}));
  EXPECT_EQ(t.app.download_state.peek()->lines, std::deque<std::string>{"[info] fetching"});

  // Without a panel a line has nowhere to go.
  t.app.download_state.set(std::nullopt);
  tx.send({DownloadEvent::Log{"dropped"}});
  log.take();
  t.app.poll_download();
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(t.app.download.peek());
}

TEST(DownloadTest, TheLogKeepsItsNewest300Lines) {
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  t.app.download_state.update([](std::optional<DownloadState>& s) {
    for (int i = 0; i < 300; ++i) s->lines.push_back(std::to_string(i));
  });
  tx.send({DownloadEvent::Log{"300"}});
  tx.send({DownloadEvent::Log{"301"}});
  t.app.poll_download();
  const auto& lines = t.app.download_state.peek()->lines;
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "301");
}

TEST(DownloadTest, AFailureEndsTheJobAndLaterEventsAreDropped) {
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Failed{"HTTP Error 404"}});
  tx.send({DownloadEvent::Log{"after the end"}});
  t.app.poll_download();
  EXPECT_FALSE(t.app.download.peek());
  EXPECT_EQ(t.app.download_state.peek(),
            (DownloadState{{DownloadPhase::Failed{"HTTP Error 404"}}, {}, true}));
  EXPECT_FALSE(tx.connected());
}

TEST(DownloadTest, ADownloadedFileIsOpenedInItsFolderAndSelected) {
  TempDir music;
  testing::write_file(music / "a.wav", "");
  testing::write_file(music / "b.m4a.wav", "");
  TestApp t;
  Sender<DownloadEvent> tx = running(t);
  tx.send({DownloadEvent::Done{music / "b.m4a.wav"}});
  tx.send({DownloadEvent::Log{"after the end"}});
  t.app.poll_download();
  EXPECT_FALSE(t.app.download.peek());
  EXPECT_EQ(t.app.download_state.peek()->phase, (DownloadPhase{DownloadPhase::Done{"b.m4a.wav"}}));
  EXPECT_EQ(t.app.folder.peek(), music.path());
  EXPECT_EQ(t.app.current(), music / "b.m4a.wav");
  EXPECT_TRUE(t.app.download_state.peek()->lines.empty());
}

}  // namespace
}  // namespace korvanta::download
