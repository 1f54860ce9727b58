#include "app/downloads/download.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/state/testing.hpp"

namespace korvanta::download {
namespace {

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

}  // namespace
}  // namespace korvanta::download
