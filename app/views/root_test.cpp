#include "app/views/root.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/downloads/update_check.hpp"
#include "app/state/testing.hpp"
#include "app/views/sidebar.hpp"
#include "tests/support/env.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui_host/main_loop.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using state::App;
using testing::TempDir;
using testing::TestDeps;
using testing::write_file;
using Ranges = std::vector<core::SampleRange>;

// Root on a page in memory, on far ends, started with `args` after the program; its update check
// asks `update` (by default no host).
struct RootView {
  TempDir dir;
  TestDeps far;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge, ui::Dom::Schedule::Manual};
  std::optional<App> app;

  explicit RootView(std::vector<std::string> args = {}, update_check::Source update = {}) {
    fs::create_directory(dir / "music");
    write_file(dir / "music" / "a.wav", "");
    write_file(dir / "music" / "b.mp3", "");
    args.insert(args.begin(), "korvanta");
    for (auto& a : args) a = fmt::format(fmt::runtime(a), fmt::arg("dir", dir.path().string()));
    dom.mount(ui::component(Root, RootProps{far.deps(dir / "settings"),
                                            args,
                                            [this](const App& a) { app = a; },
                                            {},
                                            std::move(update)}));
    bridge.ready();
    dom.flush();
  }
  // The skip lists the player was sent since the last call.
  std::vector<Ranges> skips() {
    std::vector<Ranges> out;
    for (const auto& c : far.player_commands())
      if (const auto* s = std::get_if<audio::command::SetSkips>(&c)) out.push_back(s->ranges);
    return out;
  }
};

TEST(RootTest, TheGridsClassAndColumnWidth) {
  struct Case {
    double width;
    bool dragging;
    const char* tag;
  };
  const Case cases[] = {
      {280.0, false, R"(<div class="app" style="grid-template-columns: 280px 1fr" tabindex="0">)"},
      {312.5, true,
       R"(<div class="app resizing" style="grid-template-columns: 312.5px 1fr" tabindex="0">)"},
      {180.25, false,
       R"(<div class="app" style="grid-template-columns: 180.25px 1fr" tabindex="0">)"},
  };
  RootView v;
  const std::string html = v.dom.html();
  EXPECT_TRUE(html.starts_with("<style>")) << html.substr(0, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    v.app->sidebar_width.set(c.width);
    v.app->sidebar_drag.set(c.dragging);
    v.dom.flush();
    EXPECT_THAT(v.dom.html(), ::testing::HasSubstr(c.tag));
  }
}

// The check's notice shows as the banner after the grid (the version as a text node), until the
// dismiss button takes it away for the rest of the run.
TEST(RootTest, TheUpdateBanner) {
  testing::Env env;
  env.set("DISABLE_UPDATE_CHECK", nullptr);
  testing::ReleaseHost maker;
  maker.put(update_check::kManifestPath,
            R"({"version": "v1.0.0-<i>", "platforms": {"macos": {}, "windows": {},
                "linux": {"x": {"url": "https://maker.test/get?a=1&b=2"}}}})");
  RootView v({}, update_check::Source{maker.url(), maker.ca_file()});
  const std::string before = v.dom.html();
  EXPECT_TRUE(v.dom.find_class("update-banner").empty());
  // Only the style element and the grid: the banner's place is an empty placeholder.
  EXPECT_TRUE(before.ends_with("</div><!---->")) << before.substr(before.size() - 40);

  const auto shown = [&] {
    v.dom.flush();
    return !v.dom.find_class("update-banner").empty();
  };
  ASSERT_TRUE(testing::run_until(shown, std::chrono::seconds(20)));
  const std::string html = v.dom.html();
  EXPECT_TRUE(html.ends_with(
      R"(<div class="update-banner"><span class="update-banner-text">Korvanta <strong>)"
      R"(v1.0.0-&lt;i&gt;</strong> is available (you have 0.1.9).</span>)"
      R"(<a class="update-banner-link" href="https://maker.test/get?a=1&amp;b=2?src=updater" )"
      R"(target="_blank">Download</a>)"
      R"(<button class="update-banner-dismiss" title="Dismiss">×</button></div>)"))
      << html.substr(html.find("</div><div class=\"update") + 6);

  v.bridge.fire(v.dom, v.dom.find_class("update-banner-dismiss")[0], "click", ui::MouseEvent{});
  v.dom.flush();
  EXPECT_EQ(v.dom.html(), before);
}

TEST(RootTest, StartsUpAndTakesTheFocusAndTheTitle) {
  RootView v({"{dir}/music/b.mp3"});
  EXPECT_EQ(v.app->current(), v.dir / "music" / "b.mp3");
  EXPECT_THAT(v.dom.html(), ::testing::HasSubstr(R"(<div class="item selected")"));
  EXPECT_EQ(v.bridge.title(), "b.mp3 — Korvanta");
  const auto grid = v.dom.find_class("app");
  ASSERT_EQ(grid.size(), 1u);
  ASSERT_TRUE(v.app->focus.peek());
  EXPECT_EQ(v.app->focus.peek()->id(), grid[0]);
  EXPECT_THAT(v.bridge.take_ops(), ::testing::HasSubstr(fmt::format("[\"focus\",{}]", grid[0])));

  v.app->open(v.dir / "music" / "a.wav");
  v.dom.flush();
  EXPECT_EQ(v.bridge.title(), "a.wav — Korvanta");
}

TEST(RootTest, HandsTheSkipRangesToThePlayerOncePerChange) {
  RootView v({"{dir}/music"});
  const App& app = *v.app;
  EXPECT_EQ(v.skips(), (std::vector<Ranges>{{}}));  // after the first render

  const auto edit = [&](auto&& change) {
    app.cutlist.update([&](core::Cutlist& c) { change(c.recordings["a.wav"]); });
    v.dom.flush();
  };
  edit([](core::RecordingEdit& e) { e.silences = {{0, 100, false}}; });  // cuts the lead-in
  EXPECT_TRUE(v.skips().empty());  // preview off: still no ranges
  app.preview_cuts.set(true);
  v.dom.flush();
  EXPECT_EQ(v.skips(), (std::vector<Ranges>{{{0, 100}}}));
  edit([](core::RecordingEdit& e) { e.head.title = "Intro"; });  // the ranges stay
  EXPECT_TRUE(v.skips().empty());
  edit([](core::RecordingEdit& e) { e.silences = {{0, 250, false}}; });
  EXPECT_EQ(v.skips(), (std::vector<Ranges>{{{0, 250}}}));
  app.select(1);  // b.mp3 has no cuts
  v.dom.flush();
  EXPECT_EQ(v.skips(), (std::vector<Ranges>{{}}));
  app.preview_cuts.set(false);
  v.dom.flush();
  EXPECT_TRUE(v.skips().empty());  // empty before and after
}

TEST(RootTest, TicksTheAppOnTheMainLoopUntilTheRootIsDropped) {
  std::optional<RootView> view(std::in_place);
  const App app = *view->app;
  view->far.scanner.events.send({"/m/a.wav", audio::ScanEvent::Started{}});
  ASSERT_TRUE(testing::run_until([&] { return app.scans.peek().count("/m/a.wav") != 0; }));
  view.reset();
  app.error.set("shown");  // a tick would note when it first saw the message
  testing::run_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(app.error_since.peek());
}

// A progress step of the analysis of a recording that is not selected renders its row in the
// sidebar and nothing else: not the other rows, the sidebar or the pane of the selected one.
TEST(RootTest, AProgressStepOfAnotherRecordingRendersItsRowAlone) {
  RootView v({"{dir}/music"});
  const App& app = *v.app;
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = 1000;
  scan->info.frames = 60'000;
  const fs::path a = v.dir / "music" / "a.wav", b = v.dir / "music" / "b.mp3";
  app.scans.set({{a, state::ScanState{state::ScanState::Ready{scan}}},
                 {b, state::ScanState{state::ScanState::Loading{0.25f}}}});
  v.dom.flush();
  ASSERT_THAT(v.dom.html(), ::testing::HasSubstr("Apply cuts"));  // a's pane is shown
  v.bridge.clear();
  const uint64_t before = v.dom.renders();
  app.scans.update([&](auto& m) { m.at(b) = state::ScanState{state::ScanState::Loading{0.5f}}; });
  v.dom.flush();
  EXPECT_EQ(v.dom.renders() - before, 1u);
  EXPECT_THAT(v.bridge.take_ops(), ::testing::MatchesRegex(R"(\[\["set_text",[0-9]+,"50%"\]\])"));
}

TEST(WindowTitleTest, NamesTheSelectedFile) {
  const std::vector<fs::path> list = {"/m/concert.mp3", "/m/\xff.wav"};
  EXPECT_EQ(window_title(list, std::nullopt), "Korvanta");
  EXPECT_EQ(window_title(list, 2), "Korvanta");
  EXPECT_EQ(window_title(list, 0), "concert.mp3 — Korvanta");
  EXPECT_EQ(window_title(list, 1), "\xEF\xBF\xBD.wav — Korvanta");
}

}  // namespace
}  // namespace korvanta::views
