/*
 * Checks the transport bar by comparing its whole markup with text built from a few expected
 * labels, then by clicking its buttons and looking at what reaches the player and the app state.
 * Both tests put a scan into the shared `shown_scan()` before they build the view that shows it.
 */
#include "app/views/transport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using testing::ViewTest;

struct Texts {
  const char* glyph;
  const char* time;
  const char* length;
  bool preview;
  const char* zoom;
};

// The entire bar is spelled out, so a changed class, title or child order in the component must be
// changed here too. The empty comment `<!---->` is the place of the A/B status, which shows
// nothing in these cases.
std::string bar(const Texts& t) {
  return std::string("<div class=\"transport\"><button class=\"play\">") + t.glyph +
         "</button><span class=\"time\">" + t.time + "</span><span class=\"time dim\">/ " +
         t.length + "</span><button class=\"" + (t.preview ? "preview on" : "preview") +
         "\" title=\"Play only what the export keeps: skip cut silence and left-out tracks "
         "(P)\">" +
         (t.preview ? "\u2702 Preview cuts: on" : "\u2702 Preview cuts") +
         "</button><!----><span class=\"spacer\"></span><button>\u2212</button>"
         "<span class=\"zoom\">" +
         t.zoom + "</span><button>+</button></div>";
}

TEST(TransportTest, GlyphTimesSwitchAndZoomLabel) {
  struct Case {
    uint32_t rate;
    uint64_t frames, position;
    bool playing, preview;
    double span;
    Texts want;
  };
  // Times are frames over rate: 2877525 / 44100 is 65.25 s, so 01:05.250, and the hour field
  // appears from 3600 s on. Spans of 12.5 and 3.5 are exact ties, which the zoom label rounds to
  // the even number: 12 and 4.
  const Case cases[] = {
      {44100,
       2'877'525,
       0,
       false,
       false,
       20.0,
       {"\u25B6", "00:00.000", "01:05.250", false, "20 s view"}},
      {1000,
       4'000'000,
       3'725'500,
       true,
       true,
       12.5,
       {"\u275A\u275A", "1:02:05.500", "1:06:40.000", true, "12 s view"}},
      // Less than half a millisecond below a minute rounds up before it is split.
      {10000,
       600'000,
       599'996,
       false,
       true,
       2.0,
       {"\u25B6", "01:00.000", "01:00.000", true, "2 s view"}},
      {10000,
       36'000'000,
       35'999'990,
       true,
       false,
       600.0,
       {"\u275A\u275A", "59:59.999", "1:00:00.000", false, "600 s view"}},
      {44100,
       44100,
       22050,
       false,
       false,
       3.5,
       {"\u25B6", "00:00.500", "00:01.000", false, "4 s view"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.time);
    auto scan = std::make_shared<audio::Scan>();
    scan->info.sample_rate = c.rate;
    scan->info.frames = c.frames;
    testing::shown_scan() = scan;
    ViewTest v(testing::with_scan<Transport>);
    v.app.position.set(c.position);
    v.app.playing.set(c.playing);
    v.app.preview_cuts.set(c.preview);
    v.app.view.set({0, c.span});
    EXPECT_EQ(v.html(), bar(c.want));
  }
}

TEST(TransportTest, ThePlayAndPreviewButtonsCallTheirCommands) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = 1000;
  scan->info.frames = 1000;
  testing::shown_scan() = scan;
  ViewTest v(testing::with_scan<Transport>);
  // The result is dropped on purpose: it takes away whatever was sent during set-up, so the list
  // read after the click holds that click's command alone.
  v.player_commands();
  v.fire("play", "click");
  const auto sent = v.player_commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<audio::command::Toggle>(sent[0]));
  v.fire("preview", "click");
  // This button is checked through app state and the new label, as its switch lives in `App`.
  EXPECT_TRUE(v.app.preview_cuts.peek());
  EXPECT_NE(v.html().find("\u2702 Preview cuts: on"), std::string::npos);
}

}  // namespace
}  // namespace korvanta::views
