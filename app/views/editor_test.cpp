/*
 * Checks the editor pane as a whole by comparing its full HTML with expected text, so a change in
 * a child component's markup shows up here too. The tests set the recordings, the selection, the
 * scans and the error of a test app, then read the page or the list of operations sent to it. Two
 * filters blank what the expected text leaves open, the waveform paths and the media URLs. The
 * remaining tests cover the error box, which nodes survive a change of selection, and the equality
 * of `ScanProps`.
 */
#include "app/views/editor.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/views/scan_props.hpp"
#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using state::ScanState;
using testing::ready_scan;
using testing::ViewTest;

// Both hint rows, every glyph written as its code point.
const std::string kKeys =
    "<div class=\"keys\">"
    "<span><kbd>Tab \u21E7Tab</kbd> next / prev split</span>"
    "<span><kbd>Enter</kbd> keep + next</span>"
    "<span><kbd>\u232B</kbd> delete + next</span>"
    "<span><kbd>, .</kbd> nudge 10 ms (\u21E7 100 ms)</span>"
    "<span><kbd>S</kbd> snap to silence</span>"
    "<span><kbd>M</kbd> add split</span>"
    "<span><kbd>C</kbd> listen again</span>"
    "<span><kbd>\u2318Z</kbd> undo</span>"
    "<span><kbd>\u2318Enter</kbd> file done</span>"
    "</div><div class=\"keys\">"
    "<span><kbd>T</kbd> title</span>"
    "<span><kbd>R</kbd> rename file</span>"
    "<span><kbd>P</kbd> preview cuts</span>"
    "<span><kbd>X</kbd> cut / keep this part</span>"
    "<span><kbd>G</kbd> cut / keep silence</span>"
    "<span><kbd>A</kbd> A/B compare</span>"
    "<span><kbd>F</kbd> flag file</span>"
    "<span><kbd>\u2318E</kbd> export</span>"
    "<span><kbd>\u21E7\u2318E</kbd> export done files</span>"
    "<span><kbd>Space</kbd> play / pause</span>"
    "<span><kbd>\u2190 \u2192</kbd> \u00B15 s (\u21E7 0.5 s, \u2325 10 ms)</span>"
    "<span><kbd>\u2191 \u2193</kbd> prev / next file</span>"
    "<span><kbd>+ \u2212</kbd> zoom</span>"
    "<span><kbd>drag marker</kbd> move split</span>"
    "</div>";

// The page with the text of every path's d attribute left out.
std::string without_paths(std::string html) {
  // `at` moves 9 characters, the length of the searched text, to stand just past the opening
  // quote; erasing up to the closing quote leaves an empty attribute. The next search starts from
  // there, so the same path is not found again.
  for (size_t at = 0; (at = html.find("<path d=\"", at)) != std::string::npos;) {
    at += 9;
    html.erase(at, html.find('"', at) - at);
  }
  return html;
}

// The page with every media URL of the media server written as URL.
std::string without_media_urls(const std::string& html) {
  // A URL matches only with a port, 32 lowercase hex digits and an extension of word characters;
  // one of another shape stays in the text and fails the comparison.
  return std::regex_replace(html, std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}\.\w+)"),
                            "URL");
}

// The expected text uses code point escapes while the view's source holds the glyphs themselves,
// so a look-alike, such as a hyphen in place of the minus sign in the zoom hint, fails.
TEST(KeysTest, BothRowsCodePointForCodePoint) {
  ViewTest v(Keys);
  EXPECT_EQ(v.html(), kKeys);
}

TEST(EditorTest, ThePaneFollowsTheSelectionAndItsAnalysis) {
  const std::string placeholder = "<!---->";
  // The header of a recording that nothing is cut in.
  const auto header = [](const char* stem, const char* ext) {
    return fmt::format(
        "<div class=\"file-name\"><h1 class=\"title\">{}<span class=\"dim\">{}</span></h1>"
        "<button class=\"rename\" title=\"Rename the file and its export folder (R)\">\u270E"
        "</button><span class=\"spacer\"></span><button class=\"primary\" disabled=\"\" "
        "title=\"Nothing is cut in this recording\">\u2702 Apply cuts</button></div>",
        stem, ext);
  };
  const std::string file_name = header("a", ".wav");
  // A Ready analysis of 10 s at 44.1 kHz without a cut-list entry: the facts, the overview, the
  // detail, the transport, no review bar, and the three places after it.
  const std::string info =
      "<div class=\"info\"><span class=\"chip\"></span><span class=\"chip\">bitrate "
      "unknown</span><span class=\"chip\">44.1 kHz</span><span class=\"chip\">mono</span>"
      "<span class=\"chip\">0:10</span><span class=\"chip\">0.0 MB</span></div>";
  const std::string transport =
      "<div class=\"transport\"><button class=\"play\">\u25B6</button><span "
      "class=\"time\">00:00.000</span><span class=\"time dim\">/ 00:10.000</span><button "
      "class=\"preview\" title=\"Play only what the export keeps: skip cut silence and "
      "left-out tracks (P)\">\u2702 Preview cuts</button><!----><span class=\"spacer\"></span>"
      "<button>\u2212</button><span class=\"zoom\">20 s view</span><button>+</button></div>";
  // A component that draws nothing leaves one placeholder, so `n` silent components in a row read
  // as `n` placeholders.
  const auto places = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += placeholder;
    return out;
  };
  // 10 s at 44.1 kHz; the waveform paths are left out (see `without_paths`). The overview holds
  // wave, silences, parts, A/B band, markers, window, playhead and pointer layer; the detail its
  // ruler (a step of 2 s) and wave, silences, parts, A/B band, markers, labels, playhead and
  // pointer layer. Without an edit the marks draw nothing.
  const std::string wave =
      "<svg class=\"wave\" viewBox=\"0 0 1600 100\" preserveAspectRatio=\"none\">"
      "<line x1=\"0\" y1=\"50\" x2=\"1600\" y2=\"50\" class=\"axis\"></line>"
      "<path d=\"\"></path></svg>";
  const std::string layers =
      "<div class=\"playhead\" style=\"left: 0%\"></div>"
      "<div class=\"seek-layer\"></div></div>";
  // The 10 s recording fits into the 20 s view, so the window mark starts at 0% and covers the
  // whole overview.
  const std::string overview = "<div class=\"overview\">" + wave + places(4) +
                               "<div class=\"window\" style=\"left: 0%; width: 100%\"></div>" +
                               layers;
  std::string ruler = "<div class=\"ruler\">";
  // The detail spans 20 s, so a step of 2 s is 10% of its width: tick 3 stands at 30% and reads
  // 0:06. The ten ticks run to 0:18, past the recording's end at 10 s.
  for (int i = 0; i < 10; ++i)
    ruler += fmt::format("<div class=\"tick\" style=\"left: {}%\">0:{:02}</div>", i * 10, i * 2);
  ruler += "</div>";
  // `w` is the waveform for audio and the placeholder for video, whose detail has no wave here.
  const auto detail = [&](const std::string& w) {
    return "<div class=\"detail\">" + ruler + "<div class=\"detail-wave\">" + w + places(5) +
           layers + "</div>";
  };
  // An absent `scan` means that the recording has no analysis yet. One that is present is stored
  // under the first recording, so such a case needs a list that isn't empty.
  struct Case {
    const char* what;
    std::vector<fs::path> recordings;
    std::optional<size_t> selected;
    std::optional<ScanState> scan;  // of the first recording
    std::optional<std::string> error;
    std::string html;
  };
  const std::vector<fs::path> one = {"/m/a.wav"};
  // With an index past the list the pane is a single placeholder: even the error that is set stays
  // hidden, because the error box isn't created. NaN and negative fractions both read 0% with an
  // empty bar, and 0.375 reads 37% beside a width of 37.5%.
  const Case cases[] = {
      {"no selection",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "<div class=\"empty\">No recording selected.</div>" + placeholder},
      {"no selection, an error",
       {},
       std::nullopt,
       std::nullopt,
       "Could not read /m: gone",
       "<div class=\"empty\">No recording selected.</div>"
       "<div class=\"error\">Could not read /m: gone</div>"},
      {"an index past the list", one, 1, std::nullopt, "hidden", placeholder},
      {"waiting", one, 0, std::nullopt, std::nullopt,
       file_name + "<div class=\"empty\">Waiting to analyse…</div>" + placeholder + kKeys},
      {"loading NaN", one, 0, ScanState{ScanState::Loading{std::nanf("")}}, std::nullopt,
       file_name +
           "<div class=\"empty\">Analysing… 0%<div class=\"progress\">"
           "<div style=\"width: 0%\"></div></div></div>" +
           placeholder + kKeys},
      {"loading negative", one, 0, ScanState{ScanState::Loading{-0.5f}}, std::nullopt,
       file_name +
           "<div class=\"empty\">Analysing… 0%<div class=\"progress\">"
           "<div style=\"width: 0%\"></div></div></div>" +
           placeholder + kKeys},
      {"loading 1.0", one, 0, ScanState{ScanState::Loading{1.0f}}, "still there",
       file_name +
           "<div class=\"empty\">Analysing… 100%<div class=\"progress\">"
           "<div style=\"width: 100%\"></div></div></div>"
           "<div class=\"error\">still there</div>" +
           kKeys},
      {"loading 0.375", one, 0, ScanState{ScanState::Loading{0.375f}}, std::nullopt,
       file_name +
           "<div class=\"empty\">Analysing… 37%<div class=\"progress\">"
           "<div style=\"width: 37.5%\"></div></div></div>" +
           placeholder + kKeys},
      // 0.999f × 100 is 99.9 as a float; widened to a double it would print 99.90000152587891.
      {"loading 0.999", one, 0, ScanState{ScanState::Loading{0.999f}}, std::nullopt,
       file_name +
           "<div class=\"empty\">Analysing… 99%<div class=\"progress\">"
           "<div style=\"width: 99.9%\"></div></div></div>" +
           placeholder + kKeys},
      {"waiting, another file's name reads the same",
       {"/m/a\xFF.wav", "/m/a\xFE.wav"},
       0,
       std::nullopt,
       std::nullopt,
       header("a\uFFFD", ".wav") +
           "<div class=\"bad\">\u201Ca\\xFF.wav\u201D and \u201Ca\\xFE.wav\u201D have names "
           "that read the same, so they would share one edit and one export folder. Rename them "
           "(R) so that their names differ; until then they cannot be edited or exported.</div>"
           "<div class=\"empty\">Waiting to analyse…</div>" +
           placeholder + kKeys},
      {"failed", one, 0, ScanState{ScanState::Failed{"no <audio> stream"}}, std::nullopt,
       file_name +
           "<div class=\"empty bad\">Could not read this file: no &lt;audio&gt; stream</div>" +
           placeholder + kKeys},
      {"ready audio", one, 0, ready_scan(44100, 441000), std::nullopt,
       file_name + info + overview + detail(wave) + transport + places(4) + placeholder + kKeys},
      {"ready video",
       {"/m/clip.MOV"},
       0,
       ready_scan(44100, 441000),
       std::nullopt,
       header("clip", ".MOV") + info +
           "<div class=\"video-preview\"><video id=\"video-preview\" src=\"URL\" "
           "playsinline=\"\" preload=\"auto\" muted></video></div>" +
           detail(placeholder) + transport + places(4) + placeholder + kKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(Editor);
    v.app.recordings.set(c.recordings);
    v.app.selected.set(c.selected);
    if (c.scan) v.app.scans.set({{c.recordings.front(), *c.scan}});
    v.app.error.set(c.error);
    // The filters apply to the actual page alone; the expected text already holds the empty path
    // attribute and the word URL.
    EXPECT_EQ(without_media_urls(without_paths(v.html())), c.html);
  }
}

TEST(EditorTest, AClickOnTheBannerClearsItAndANewMessageShowsIt) {
  ViewTest v(Editor);
  v.app.error.set("Could not save the cutlist: full");
  v.html();
  v.fire("error", "click");
  // The click clears the app's error itself, and the box goes with it; `first` gives 0 when no
  // node has the class.
  EXPECT_EQ(v.app.error.peek(), std::nullopt);
  EXPECT_EQ(v.first("error"), 0u);
  v.app.error.set("again");
  EXPECT_THAT(v.html(), ::testing::HasSubstr("<div class=\"error\">again</div>"));
}

// The pane's content is keyed by the file name: another name replaces every node of it; the same
// name in another folder keeps them, except the video preview's place, which is keyed by the path.
TEST(EditorTest, AnotherFileNameRebuildsThePaneAndTheSameNameKeepsIt) {
  struct Case {
    const char* what;
    fs::path from, to;
    bool rebuilt;           // the pane's nodes are new
    bool preview_replaced;  // only the video preview's place is new
  };
  // The three same-name cases change only the folder. Audio then keeps its nodes, while a video
  // gets a new preview and keeps the rest. The .MOV case shows that an upper-case extension also
  // counts as video.
  const Case cases[] = {
      {"another name", "/a/one.wav", "/a/two.wav", true, false},
      {"same audio name elsewhere", "/a/one.wav", "/b/one.wav", false, false},
      {"same video name elsewhere", "/a/clip.mp4", "/b/clip.mp4", false, true},
      {"an upper-case video extension", "/a/clip.MOV", "/b/clip.MOV", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(Editor);
    v.app.recordings.set({c.from, c.to});
    // Both analyses have the same rate and length, so an operation after the switch comes from the
    // recording's name or path and not from different facts.
    v.app.scans.set({{c.from, ready_scan(44100, 441000)}, {c.to, ready_scan(44100, 441000)}});
    v.app.selected.set(0);
    // Takes the operations of the first render out of the way, so that the next call returns those
    // of the selection change alone.
    v.ops();
    // The hint rows read the same for each recording, so a new id for their node can only come
    // from a rebuilt pane.
    const uint64_t keys = v.first("keys");
    v.app.selected.set(1);
    const std::string ops = v.ops();
    EXPECT_EQ(v.first("keys") != keys, c.rebuilt) << ops;
    if (c.preview_replaced) {
      // A new preview in the old one's place, then its page script and first sync call.
      EXPECT_THAT(ops,
                  ::testing::MatchesRegex(
                      R"(\[\["create",[0-9]+,"div"\],\["attr",[0-9]+,"class","video-preview"\],)"
                      R"(.*\["insert",0,[0-9]+,[0-9]+\],\["remove",[0-9]+\],\["eval",.*)"));
      // The first and the last remove are the same one, so only the old preview is taken out.
      EXPECT_EQ(ops.find("\"remove\""), ops.rfind("\"remove\""));
    } else if (!c.rebuilt) {
      EXPECT_EQ(ops, "[]");
    }
  }
}

TEST(ScanPropsTest, EqualOnlyForTheSameScanObject) {
  const auto a = std::make_shared<audio::Scan>();
  // The twin has equal contents at another address, so the test shows that `ScanProps` compares
  // the pointer and does not look into the scan.
  const auto twin = std::make_shared<audio::Scan>(*a);
  EXPECT_EQ(ScanProps{a}, ScanProps{a});
  EXPECT_NE(ScanProps{a}, ScanProps{twin});
}

}  // namespace
}  // namespace korvanta::views
