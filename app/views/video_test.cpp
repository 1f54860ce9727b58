#include "app/views/video.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/media/media_server.hpp"
#include "app/views/testing.hpp"
#include "core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/component.hpp"

namespace korvanta::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::ViewTest;

// The preview that `Shown` renders, if any; a test sets it.
ui::Signal<std::optional<VideoPreviewProps>>& shown_props() {
  static ui::Signal<std::optional<VideoPreviewProps>> props;
  return props;
}

// The preview inside an element that keeps the keyboard focus for the key map, as the grid does.
ui::Node Shown() {
  const state::App& app = ui::use_context<state::App>();
  const auto& props = shown_props().get();
  return ui::el("div")
      .attr("class", "anchor")
      .on(ui::events::mounted, [app](const ui::MountedEvent& e) { app.focus.set(e.element); })
      .child(props ? ui::component(VideoPreview, *props) : ui::nothing());
}

// The preview of a file that is not a video at all, at 1000 Hz, so that frames read as
// milliseconds; the operations of the first render are kept in `ops`.
struct Preview {
  Preview() {
    testing::write_file(file, "not a video");
    shown_props().set(VideoPreviewProps{file, 1000});
    ops = v.ops();
  }
  ~Preview() { shown_props().set(std::nullopt); }
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // An event at the video element, whose id the operations that created it tell.
  void fire(std::string_view name, ui::EventData data = ui::MediaEvent{}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ops, m, std::regex(R"(\["create",(\d+),"video"\])")));
    v.bridge.fire(v.dom, std::stoull(m[1]), name, std::move(data));
    v.dom.flush();
  }

  TempDir dir;
  fs::path file = dir / "clip.mp4";
  ViewTest v{Shown};
  std::string ops;
};

// The scripts of the evaluations among page operations.
std::vector<std::string> evals(const std::string& ops) {
  std::vector<std::string> out;
  const auto parsed = core::json::parse(ops);
  if (!parsed) return {"unreadable operations: " + parsed.error().message()};
  for (const core::json::Value& op : parsed->items())
    if (op.items()[0].as_string() == "eval") out.push_back(op.items()[2].as_string());
  return out;
}

std::string sync(std::string_view args) {
  return fmt::format("window.korvantaVideo && window.korvantaVideo.sync({})", args);
}

// The page with every media URL written as URL.
std::string with_url_named(const std::string& html) {
  return std::regex_replace(html, std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}\.mp4)"),
                            "URL");
}

TEST(VideoPreviewPropsTest, EqualForTheSamePathAndRate) {
  struct Case {
    VideoPreviewProps a, b;
    bool equal;
  };
  const Case cases[] = {
      {{"/m/a.mp4", 48000}, {"/m/a.mp4", 48000}, true},
      {{"/m/a.mp4", 48000}, {"/m//a.mp4", 48000}, true},
      {{"/m/a.mp4", 48000}, {"/m/b.mp4", 48000}, false},
      {{"/m/a.mp4", 48000}, {"/m/a.mp4", 44100}, false},
      {{"./a.mp4", 48000}, {"a.mp4", 48000}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.path << " " << c.b.path << " " << c.b.sample_rate;
}

TEST(VideoPreviewTest, RendersTheLoopbackUrlAndServesTheRouteWhileItLives) {
  Preview p;
  ViewTest& v = p.v;
  const std::string& ops = p.ops;
  EXPECT_EQ(with_url_named(v.dom.html()),
            "<div class=\"anchor\"><div class=\"video-preview\"><video id=\"video-preview\" "
            "src=\"URL\" playsinline=\"\" preload=\"auto\" muted></video></div></div>");
  // The page script first, then the first sync, hard: nothing was sent before it.
  EXPECT_EQ(evals(ops),
            (std::vector<std::string>{std::string(page_script()), sync("0, false, true")}));

  std::smatch m;
  const std::string html = v.dom.html();
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"(src="([^"]+)\")")));
  const std::string path = "/media/" + media_server::token_of(m[1].str()) + ".mp4";
  const auto ask = [&] {
    std::promise<ui::RouteAnswer> answered;
    v.bridge.request(ui::RouteRequest{"", path, {}},
                     [&](ui::RouteAnswer a) { answered.set_value(std::move(a)); });
    auto future = answered.get_future();
    return future.wait_for(10s) == std::future_status::ready ? future.get()
                                                             : ui::RouteAnswer{0, {}, {}};
  };
  const ui::RouteAnswer served = ask();
  EXPECT_EQ(served.status, 206u);
  EXPECT_EQ(served.body, "not a video");

  // Gone: the route answers 404 and the file is no longer registered.
  shown_props().set(std::nullopt);
  v.dom.flush();
  EXPECT_EQ(ask().status, 404u);
  EXPECT_EQ(media_server::serve_asset(ui::RouteRequest{"", path, {}}).status, 404u);
}

TEST(VideoPreviewTest, TheSourceFallsBackToTheRouteThenShowsTheMessage) {
  Preview p;
  ViewTest& v = p.v;
  const std::string video =
      "<div class=\"anchor\"><div class=\"video-preview\"><video id=\"video-preview\" src=\"{}\" "
      "playsinline=\"\" preload=\"auto\" muted></video>{}</div></div>";
  const std::string message =
      "<div class=\"video-failed\">This video can't be shown here (its format isn't supported "
      "by the system's web view). Its audio plays and splits as usual.</div>";
  std::smatch m;
  const std::string first = v.dom.html();
  ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(/([0-9a-f]{32}\.mp4))")));
  const std::string route = "/media/" + m[1].str();

  struct Step {
    const char* event;
    std::string src;
    bool message;
  };
  const Step steps[] = {
      {"error", route, false},
      {"error", route, true},
      {"loadedmetadata", route, false},
      {"error", route, true},
  };
  for (const Step& s : steps) {
    p.fire(s.event);
    EXPECT_EQ(v.dom.html(), fmt::format(fmt::runtime(video), s.src, s.message ? message : ""))
        << s.event;
  }
  // Both texts are nodes of their own.
  EXPECT_THAT(v.ops(), ::testing::Not(::testing::HasSubstr("set_text")));
}

TEST(VideoPreviewTest, AClickTogglesPlaybackAndGivesTheFocusBack) {
  Preview p;
  ViewTest& v = p.v;
  v.player_commands();
  p.fire("click", ui::MouseEvent{});
  const auto sent = v.player_commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<audio::command::Toggle>(sent[0]));
  EXPECT_THAT(v.bridge.take_ops(),
              ::testing::HasSubstr(fmt::format("[\"focus\",{}]", v.first("anchor"))));
}

// The calls the page hears, through the component on the App's clock, which only the test
// moves. The rate is 1000 Hz: a frame is a millisecond.
TEST(VideoSyncTest, TheEffectSendsOnStartsStopsSeeksLoadsAndAboutFourTimesASecond) {
  struct Step {
    int ms = 0;                        // the clock moves first
    std::optional<int64_t> move{};     // then the playhead moves by this many frames (0: rewritten)
    std::optional<bool> playing{};     // then playback starts or stops
    bool loaded = false;               // then the element reports loaded metadata
    int times = 1;                     // the step is repeated
    std::vector<std::string> calls{};  // the sync calls after the last repetition, in order
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"loaded metadata sends a hard call",
       {{.ms = 10, .loaded = true, .calls = {"0, false, true"}},
        {.ms = 10, .loaded = true, .calls = {"0, false, true"}}}},
      {"paused: every move, hard beyond 0.15 s",
       {{.move = 5000, .calls = {"5, false, true"}},
        {.ms = 500, .move = 100, .calls = {"5.1, false, false"}},
        {.ms = 500, .move = 0, .calls = {}},
        {.move = -151, .calls = {"4.949, false, true"}}}},
      {"start and stop are hard",
       {{.playing = true, .calls = {"0, true, true"}},
        {.ms = 50, .move = 50, .playing = false, .calls = {"0.05, false, true"}},
        {.playing = true, .calls = {"0.05, true, true"}}}},
      {"playing steadily: a call once more than 0.25 s has passed",
       {{.playing = true, .calls = {"0, true, true"}},
        {.ms = 16, .move = 16, .times = 15, .calls = {}},
        {.ms = 16, .move = 16, .calls = {"0.256, true, false"}},
        {.ms = 16, .move = 16, .times = 15, .calls = {}},
        {.ms = 16, .move = 16, .calls = {"0.512, true, false"}}}},
      {"playing: 0.25 s exactly is not more",
       {{.playing = true, .calls = {"0, true, true"}},
        {.ms = 250, .move = 250, .calls = {}},
        {.ms = 1, .move = 1, .calls = {"0.251, true, false"}}}},
      {"playing: a seek by more than 0.15 s is hard at once",
       {{.playing = true, .calls = {"0, true, true"}},
        {.ms = 100, .move = 250, .calls = {}},
        {.ms = 100, .move = 3000, .calls = {"3.25, true, true"}},
        {.ms = 100, .move = -3000, .calls = {"0.25, true, true"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preview p;
    ViewTest& v = p.v;
    EXPECT_EQ(evals(p.ops).back(), sync("0, false, true"));
    for (const Step& s : c.steps) {
      for (int i = 0; i < s.times; ++i) {
        v.clock.advance(std::chrono::milliseconds(s.ms));
        if (s.move)
          v.app.position.set(
              static_cast<uint64_t>(static_cast<int64_t>(v.app.position.peek()) + *s.move));
        if (s.playing) v.app.playing.set(*s.playing);
        if (s.loaded) p.fire("loadedmetadata");
        std::vector<std::string> want;
        if (i + 1 == s.times)
          for (const std::string& call : s.calls) want.push_back(sync(call));
        EXPECT_EQ(evals(v.ops()), want) << "after " << s.ms << " ms, repetition " << i + 1;
      }
    }
  }
}

// The time sent is on the video's timeline: the playhead less the audio's start, never below 0,
// written as plain decimals.
TEST(VideoSyncTest, TheTimeIsThePlayheadLessTheOffsetInPlainDecimals) {
  struct Case {
    uint64_t position;
    uint32_t rate;
    double offset;
    const char* t;
  };
  const Case cases[] = {
      {2205, 44100, 0.1, "0"},     // 0.05 s before the audio's start
      {445410, 44100, 0.1, "10"},  // 10.1 s
      {0, 48000, 0, "0"},
      {1, 48000, 0, "0.000020833333333333333"},
      {1'000'000'000, 8000, 0, "125000"},
      {5, 0, 0, "0"},  // no rate: no time
  };
  for (const Case& c : cases) {
    VideoSyncState s;
    const auto script = video_sync_effect(
        s, VideoSyncInput{c.position, c.rate, c.offset, false, 0, state::Clock::time_point{}});
    EXPECT_EQ(script, sync(fmt::format("{}, false, true", c.t))) << c.position << " at " << c.rate;
  }
}

// No server: only the message, and no video element. The media server starts once per process and
// is never tried again, so this runs in one of its own (a death test runs the program again),
// whose first registration finds no descriptor left for the server's listener. The limit is
// lifted before the preview renders: the sanitizers' own checks need descriptors.
TEST(VideoPreviewProcess, WithoutAServerOnlyTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto without_server = [] {
    ViewTest v(Shown);
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
    const bool started = media_server::register_("/m/other.mp4").has_value();
    ::setrlimit(RLIMIT_NOFILE, &old);
    if (started) std::_Exit(2);
    shown_props().set(VideoPreviewProps{"/m/clip.mp4", 48000});
    const std::string html = v.html();
    const std::string want =
        "<div class=\"anchor\"><div class=\"video-preview\"><div class=\"video-failed\">The video "
        "can't be shown (no local server). Its audio plays and splits as usual.</div></div></div>";
    if (html != want) std::fprintf(stderr, "got %s\n", html.c_str());
    std::fflush(stderr);
    std::_Exit(html == want ? 0 : 1);
  };
  EXPECT_EXIT(without_server(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvanta::video
