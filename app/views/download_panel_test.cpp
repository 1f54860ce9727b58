/*
 * Renders the two download views in a test app and compares the page's HTML with expected text.
 * The helpers `status` and `panel` build that text, so a change of the views' markup is followed
 * there. The table tests put a state into `App.download` or `App.download_state` and read the
 * page. The button tests fire clicks through the bridge and check both the app's state and the
 * page.
 */
#include "app/views/download_panel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using download::DownloadPhase;
using download::DownloadStage;
using download::DownloadState;
using Stage = DownloadStage;
using testing::ViewTest;

// The status row above the panel, as the sidebar places them.
ui::Node Both() {
  return ui::fragment(ui::component(DownloadStatus), ui::component(DownloadLogPanel));
}

// `text` is the whole label with its percentage, `bar` the full class attribute and `width` the
// number before the percent sign, so a case states the shown and the drawn percentage separately.
std::string status(const std::string& text, const std::string& bar, const std::string& width) {
  return fmt::format(
      "<div class=\"download\"><div class=\"download-row\"><span class=\"dim\">{}</span>"
      "<button>Cancel</button></div><div class=\"{}\"><div style=\"width: {}%\"></div></div>"
      "</div>",
      text, bar, width);
}

TEST(DownloadStatusTest, EachStageShowsItsTextAndBar) {
  struct Case {
    DownloadStage stage;
    std::string text;
    std::string bar;
    std::string width;
  };
  // A missing fraction leaves the percentage out of the text and gives an indeterminate bar of
  // width 100, whereas a fraction of 0 is a known value and shows 0% with width 0. For 0.425 the
  // text cuts 42.5 to 42 while the bar keeps 42.5.
  const Case cases[] = {
      {{Stage::SettingUp{0.425f}},
       "Setting up the downloader (first time)… 42%",
       "progress",
       "42.5"},
      {{Stage::FetchingInfo{}}, "Fetching video info…", "progress indeterminate", "100"},
      // The text drops the fraction part; the bar's width is the float's own shortest text.
      {{Stage::Downloading{0.999f}}, "Downloading… 99%", "progress", "99.9"},
      {{Stage::Downloading{0.0f}}, "Downloading… 0%", "progress", "0"},
      {{Stage::Downloading{std::nullopt}}, "Downloading…", "progress indeterminate", "100"},
      {{Stage::Converting{1.0f}}, "Converting to WAV… 100%", "progress", "100"},
      {{Stage::Converting{std::nullopt}}, "Converting to WAV…", "progress indeterminate", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ViewTest v(DownloadStatus);
    EXPECT_EQ(v.html(), "<!---->");
    testing::fed_download(v.app);
    v.app.download.update([&](auto& job) { job->stage = c.stage; });
    EXPECT_EQ(v.html(), status(c.text, c.bar, c.width));
  }
}

// The panel's row, then the message and the log, each in its place.
std::string panel(const std::string& label, bool shown, bool closable,
                  const std::string& error = "<!---->", const std::string& log = "<!---->") {
  // The toggle's text names what a click would do, so an unfolded log reads Hide log. `error` and
  // `log` default to the placeholder, which holds their places when they draw nothing.
  return fmt::format(
      "<div class=\"download-log\"><div class=\"download-row\">{}<span class=\"spacer\"></span>"
      "<button>{}</button>{}</div>{}{}</div>",
      label, shown ? "Hide log" : "Show log",
      closable ? "<button title=\"Close\">×</button>" : "<!---->", error, log);
}

TEST(DownloadLogPanelTest, EachPhaseShowsItsLabelMessageAndLog) {
  const std::string output = "<span class=\"dim\">Downloader output</span>";
  // Log lines are text, not markup: the tags and the ampersand of the first line come out escaped,
  // and the second keeps its two spaces.
  const std::string log =
      "<div class=\"log\"><div><div>[info] &lt;b&gt;one&lt;/b&gt; &amp; two</div>"
      "<div>[download]  50.0%</div></div></div>";
  struct Case {
    const char* what;
    DownloadPhase phase;
    bool show_log;
    std::string html;
  };
  // Close is offered for a result but not for a running job, and the error message stays when the
  // log is folded. Quotes are escaped in the title attribute but not in element text.
  const Case cases[] = {
      {"running, folded", {DownloadPhase::Running{}}, false, panel(output, false, false)},
      {"running, unfolded",
       {DownloadPhase::Running{}},
       true,
       panel(output, true, false, "<!---->", log)},
      {"failed",
       {DownloadPhase::Failed{"Download failed: <no> \"format\""}},
       true,
       panel("<span class=\"bad\">✗ Download failed</span>", true, true,
             "<div class=\"download-error\">Download failed: &lt;no&gt; \"format\"</div>", log)},
      {"failed, folded",
       {DownloadPhase::Failed{"Download cancelled"}},
       false,
       panel("<span class=\"bad\">✗ Download failed</span>", false, true,
             "<div class=\"download-error\">Download cancelled</div>")},
      {"done",
       {DownloadPhase::Done{"Song \"A\" <live>.wav"}},
       false,
       panel("<span class=\"ok\" title=\"Song &quot;A&quot; &lt;live&gt;.wav\">✓ Downloaded</span>",
             false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTest v(DownloadLogPanel);
    EXPECT_EQ(v.html(), "<!---->");
    v.app.download_state.set(
        DownloadState{c.phase, {"[info] <b>one</b> & two", "[download]  50.0%"}, c.show_log});
    EXPECT_EQ(v.html(), c.html);
  }
}

TEST(DownloadLogPanelTest, TheButtonsFoldTheLogAndCloseTheResult) {
  ViewTest v(DownloadLogPanel);
  v.app.download_state.set(DownloadState{{DownloadPhase::Failed{"boom"}}, {"line"}, true});
  const std::vector<uint64_t> buttons = v.created("button");  // the toggle, then the close
  ASSERT_EQ(buttons.size(), 2u);
  // The flush after the event lets the page catch up with the state the handler changed, before
  // the next step looks at it.
  const auto click = [&](uint64_t id) {
    v.bridge.fire(v.dom, id, "click", ui::MouseEvent{});
    v.dom.flush();
  };
  // Folding keeps the message.
  click(buttons[0]);
  EXPECT_EQ(v.html(), panel("<span class=\"bad\">✗ Download failed</span>", false, true,
                            "<div class=\"download-error\">boom</div>"));
  // The same id works a second time: folding changes the button's text in place and does not
  // create another button.
  click(buttons[0]);
  EXPECT_TRUE(v.app.download_state.peek()->show_log);
  EXPECT_EQ(v.dom.find_class("log").size(), 1u);
  click(buttons[1]);
  EXPECT_EQ(v.app.download_state.peek(), std::nullopt);
  EXPECT_EQ(v.html(), "<!---->");
}

// Cancel ends the job at once: the row goes, the panel fails with the log unfolded, and the
// job's flag tells its thread to stop.
TEST(DownloadStatusTest, CancelEndsTheJobAndUnfoldsTheLog) {
  ViewTest v(Both);
  testing::fed_download(v.app);
  v.app.download_state.update([](auto& s) { s->lines.push_back("[download] 10%"); });
  // The flag's handle is copied before the click because cancelling empties `download`, after
  // which the job can't be reached from the app.
  const auto cancelled = v.app.download.peek()->cancelled;
  const std::vector<uint64_t> buttons = v.created("button");  // Cancel, then the toggle
  ASSERT_EQ(buttons.size(), 2u);
  // The log is folded before the click, so the one seen afterwards was unfolded by the cancel
  // itself.
  EXPECT_EQ(v.dom.find_class("log").size(), 0u);
  v.bridge.fire(v.dom, buttons[0], "click", ui::MouseEvent{});
  EXPECT_TRUE(cancelled->load());
  EXPECT_FALSE(v.app.download.peek());
  EXPECT_EQ(
      v.app.download_state.peek(),
      (DownloadState{{DownloadPhase::Failed{"Download cancelled"}}, {"[download] 10%"}, true}));
  EXPECT_EQ(v.html(),
            "<!---->" + panel("<span class=\"bad\">✗ Download failed</span>", true, true,
                              "<div class=\"download-error\">Download cancelled</div>",
                              "<div class=\"log\"><div><div>[download] 10%</div></div></div>"));
}

}  // namespace
}  // namespace korvanta::views
