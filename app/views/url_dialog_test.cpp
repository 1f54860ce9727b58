#include "app/views/url_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/views/testing.hpp"
#include "tests/support/env.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::views {
namespace {

namespace fs = std::filesystem;
using testing::ViewTest;

constexpr const char* kRefused = "That doesn't look like a link (it should start with https://)";

// The dialog below a home whose music folder holds markup, so the folder sentence is known.
struct UrlTest : ViewTest {
  UrlTest() : ViewTest(UrlDialog) {
    testing::write_file(tmp / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music & <more>\"\n");
    env.set("HOME", "/home/listener");
    env.set("XDG_CONFIG_HOME", tmp.path().c_str());
  }
  testing::TempDir tmp;
  testing::Env env;

  // The dialog's buttons in page order, after it opened: Audio, Video, Cancel, Download.
  std::vector<uint64_t> buttons() { return created("button"); }
  ui::EventPath click(uint64_t id) {
    auto path = bridge.fire(dom, id, "click", ui::MouseEvent{});
    dom.flush();
    return path;
  }
  ui::EventPath key(const char* name) {
    return fire("url", "keydown", ui::KeyEvent{name, name, {}});
  }
};

std::string dialog(bool video, bool disabled) {
  return fmt::format(
      "<div class=\"modal-backdrop\"><div class=\"modal\"><h2>Open from URL</h2>"
      "<div class=\"segmented\"><button class=\"{}\">Audio</button>"
      "<button class=\"{}\">Video</button></div>"
      "<p class=\"dim\">{}/home/listener/Music &amp; &lt;more&gt;/Korvanta/Downloads. Works with "
      "YouTube and most other video sites. The first time, the downloader (yt-dlp, about 75 MB) "
      "is set up automatically.</p>"
      "<input class=\"url\" type=\"url\" spellcheck=\"false\" "
      "placeholder=\"https://www.youtube.com/watch?v=\u2026\">"
      "<div class=\"modal-actions\"><button>Cancel</button>"
      "<button class=\"primary\"{}>Download<kbd>Enter</kbd></button></div></div></div>",
      video ? "" : "on", video ? "on" : "",
      video ? "The video is downloaded as MP4 (H.264, up to 1080p) and saved in "
            : "The audio is downloaded, converted to WAV and saved in ",
      disabled ? " disabled=\"\"" : "");
}

TEST(UrlDialogTest, TheSentenceFollowsTheChoiceAndDownloadWaitsForText) {
  struct Case {
    const char* text;
    bool video;
    bool disabled;
  };
  const Case cases[] = {
      {"", false, true},
      {" \t\u3000\u2028", true, true},  // Unicode white space only
      {"x", false, false},              // not a link yet, but something to submit
      {"  https://example.com/watch?v=a  ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UrlTest v;
    EXPECT_EQ(v.html(), "<!---->");
    v.app.open_url_dialog();
    const std::vector<uint64_t> buttons = v.buttons();
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(v.html(), dialog(false, true));
    if (c.video) v.click(buttons[1]);
    v.bridge.fire(v.dom, v.first("url"), "input", ui::FormEvent{c.text});
    EXPECT_EQ(v.app.url_dialog.peek(), c.text);
    EXPECT_EQ(v.html(), dialog(c.video, c.disabled));
  }
}

// Every way out closes the dialog and gives the focus back; only Enter and Download submit, and
// only Enter and Escape stop at the input.
TEST(UrlDialogTest, CloseAndSubmit) {
  enum Target { Backdrop, Box, Audio, Video, Cancel, Download, Input };
  struct Case {
    const char* what;
    const char* text;
    Target target;
    const char* key;  // a keydown at the input, else a click
    bool closed;
    bool refused;
  };
  const Case cases[] = {
      {"the backdrop", "x", Backdrop, nullptr, true, false},
      {"a click in the box", "x", Box, nullptr, false, false},
      {"a choice", "x", Audio, nullptr, false, false},
      {"Cancel", "x", Cancel, nullptr, true, false},
      {"Escape", "ftp://x", Input, "Escape", true, false},
      {"Enter with a blank text", "  ", Input, "Enter", true, true},
      {"Download with another scheme", "ftp://x", Download, nullptr, true, true},
      {"another key", "ftp://x", Input, "a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrlTest v;
    v.app.open_url_dialog();
    const std::vector<uint64_t> buttons = v.buttons();
    ASSERT_EQ(buttons.size(), 4u);
    v.bridge.fire(v.dom, v.first("url"), "input", ui::FormEvent{c.text});
    v.dom.flush();
    ui::EventPath path;
    if (c.key) {
      path = v.key(c.key);
      EXPECT_EQ(path.stopped, c.closed);
      EXPECT_FALSE(path.prevent_default);
    } else if (c.target == Backdrop || c.target == Box) {
      path = v.fire(c.target == Backdrop ? "modal-backdrop" : "modal", "click");
    } else {
      const uint64_t id = buttons[c.target == Audio    ? 0
                                  : c.target == Video  ? 1
                                  : c.target == Cancel ? 2
                                                       : 3];
      path = v.click(id);
    }
    EXPECT_EQ(v.app.url_dialog.peek().has_value(), !c.closed);
    EXPECT_EQ(v.html() == "<!---->", c.closed);
    EXPECT_EQ(v.app.error.peek(), c.refused ? std::optional<std::string>(kRefused) : std::nullopt);
    EXPECT_FALSE(v.app.download_state.peek());
  }
}

TEST(UrlDialogTest, VideoStaysChosenAcrossOpenings) {
  UrlTest v;
  v.app.open_url_dialog();
  v.click(v.buttons()[1]);
  v.fire("modal-backdrop", "click");
  v.app.open_url_dialog();
  // The input starts empty again: it has no value of its own.
  EXPECT_EQ(v.html(), dialog(true, true));
}

// A link goes as typed with the choice: the panel names the trimmed link and the video. The job
// cannot set up its tools (a file stands where their folder must go), so it fails at once
// without reaching any host.
TEST(UrlDialogTest, EnterStartsTheDownloadOfTheChosenKind) {
  UrlTest v;
  testing::write_file(v.tmp / "data", "");
  v.env.set("XDG_DATA_HOME", (v.tmp / "data").c_str());
  v.app.open_url_dialog();
  v.click(v.buttons()[1]);
  v.bridge.fire(v.dom, v.first("url"), "input", ui::FormEvent{" https://example.com/v\n"});
  v.key("Enter");
  EXPECT_FALSE(v.app.url_dialog.peek());
  EXPECT_EQ(v.app.error.peek(), std::nullopt);
  ASSERT_TRUE(v.app.download_state.peek());
  EXPECT_EQ(v.app.download_state.peek()->lines,
            std::deque<std::string>{"Downloading the video of https://example.com/v"});
  ASSERT_TRUE(v.app.download.peek());

  // The job ends with its failure; nothing of it outlives the test.
  const auto events = v.app.download.peek()->events;
  std::optional<download::DownloadEvent> last;
  while (auto e = events->recv_timeout(std::chrono::seconds(10))) last = std::move(*e);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<download::DownloadEvent::Failed>(last->payload));
}

}  // namespace
}  // namespace korvanta::views
