#include "app/views/interact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/scan_props.hpp"
#include "app/views/wave_testing.hpp"
#include "app/views/waveform.hpp"
#include "core/edit.hpp"

namespace korvanta::views {
namespace {

using state::WaveView;

// Rate 8, 1024 frames; the element is measured 1024 pixels wide from x 100, so with the whole
// recording in view one pixel is one frame and the grab distance is 6 frames.
constexpr uint32_t kRate = 8;
constexpr uint64_t kFrames = 1024;
constexpr ui::Rect kBox{100, 30, 1024, 80};

core::RecordingEdit splits_at(const std::vector<uint64_t>& at) {
  core::RecordingEdit e;
  for (uint64_t a : at) e.splits.push_back(testing::split_at(a));
  return e;
}

struct Page : testing::WavePage {
  // `overview`: the overview stack, else the detail stack; both over the whole recording.
  explicit Page(bool overview, const std::vector<uint64_t>& splits = {256, 512})
      : WavePage(
            testing::make_scan(kRate, kFrames),
            [overview] { return testing::current_stack(overview); }, splits_at(splits)) {
    app.view.set({0, double(kFrames) / kRate});
    html();
  }

  void mouse(std::string_view name, double x, uint32_t buttons = 0) {
    fire("seek-layer", name, ui::MouseEvent{x, 40, buttons, {}});
  }
  void wheel(double dx, double dy, uint32_t modifiers = 0) {
    fire("seek-layer", "wheel", ui::WheelEvent{dx, dy, {modifiers}});
  }
  std::vector<uint64_t> splits() {
    std::vector<uint64_t> out;
    for (const auto& s : app.cutlist.peek().recordings.at("a.wav").splits) out.push_back(s.at);
    return out;
  }
  size_t undo_steps() {
    const auto& h = app.history.peek();
    return h.count("a.wav") ? h.at("a.wav").undo_list.size() : 0;
  }
};

TEST(InteractTest, APressWithinTheGrabDistanceDragsOneFrameFartherSeeks) {
  struct Case {
    const char* what;
    std::vector<uint64_t> splits;
    double x;
    std::optional<size_t> dragged;  // else the playhead moves to `frame`
    uint64_t frame;
  };
  const Case cases[] = {
      {"6 frames after a marker", {256, 512}, 100 + 262, 0, 0},
      {"6 frames before one", {256, 512}, 100 + 506, 1, 0},
      {"7 frames after", {256, 512}, 100 + 263, std::nullopt, 263},
      {"equally near two: the earlier", {256, 268}, 100 + 262, 0, 0},
      {"left of the element", {256, 512}, 20, std::nullopt, 0},
      {"right of it", {256, 512}, 5000, std::nullopt, kFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page v(false, c.splits);
    v.bridge.reply_rect(1, kBox);
    v.app.position.set(700);
    v.mouse("mousedown", c.x);
    if (c.dragged) {
      EXPECT_TRUE(v.app.drag.peek().has_value());
      EXPECT_EQ(v.app.selected_split.peek(), c.dragged);
      EXPECT_EQ(v.app.position.peek(), 700u);
    } else {
      EXPECT_FALSE(v.app.drag.peek().has_value());
      EXPECT_EQ(v.app.position.peek(), c.frame);
    }
  }
}

TEST(InteractTest, TheBoxIsMeasuredOnMountAndOnResizeAndKeptOnAFailure) {
  Page v(false, {});  // no marker to grab: every press seeks
  // Before the first answer the element is one pixel wide at the left edge.
  v.mouse("mousedown", 0.5);
  EXPECT_EQ(v.app.position.peek(), 512u);
  v.mouse("mouseup", 0.5);
  v.bridge.reply_rect(1, kBox);
  v.mouse("mousedown", 100 + 300);
  EXPECT_EQ(v.app.position.peek(), 300u);
  // A failed query keeps the box.
  v.fire("seek-layer", "resize", ui::ResizeEvent{512, 80});
  v.bridge.reply_error(2, "no such element");
  v.mouse("mousedown", 100 + 400);
  EXPECT_EQ(v.app.position.peek(), 400u);
  // A resize measures again: half as wide, each pixel two frames.
  v.fire("seek-layer", "resize", ui::ResizeEvent{512, 80});
  v.bridge.reply_rect(3, ui::Rect{0, 30, 512, 80});
  v.mouse("mousedown", 200);
  EXPECT_EQ(v.app.position.peek(), 400u);
  v.mouse("mousedown", 100);
  EXPECT_EQ(v.app.position.peek(), 200u);
}

TEST(InteractTest, TheOverviewSeeksCentredAndNeverGrabs) {
  Page v(true);
  v.bridge.reply_rect(1, kBox);
  v.app.view.set({0, 32});  // a window of 256 frames
  v.html();
  v.mouse("mousemove", 100 + 256);
  EXPECT_EQ(v.first("grab"), 0u);
  v.mouse("mousedown", 100 + 256);
  EXPECT_FALSE(v.app.drag.peek().has_value());
  EXPECT_EQ(v.app.position.peek(), 256u);
  EXPECT_EQ(v.app.view.peek().start, 128u);  // centred on the press
}

TEST(InteractTest, AMarkerDragIsOneUndoStepAndEndsOnReleaseOrLeavingOrAMoveWithoutTheButton) {
  for (const char* end : {"mouseup", "mouseleave", "mousemove"}) {
    SCOPED_TRACE(end);
    Page v(false);
    v.bridge.reply_rect(1, kBox);
    v.mouse("mousedown", 100 + 258, 1);
    v.mouse("mousemove", 100 + 300, 1);
    v.mouse("mousemove", 100 + 320, 1);
    EXPECT_EQ(v.splits(), (std::vector<uint64_t>{320, 512}));
    EXPECT_EQ(v.undo_steps(), 0u);
    EXPECT_TRUE(v.app.dirty_since.peek().has_value());  // the tick would save it later
    v.mouse(end, 100 + 330, 0);
    EXPECT_FALSE(v.app.drag.peek().has_value());
    EXPECT_EQ(v.splits(), (std::vector<uint64_t>{320, 512}));
    EXPECT_EQ(v.undo_steps(), 1u);
    EXPECT_FALSE(v.app.dirty_since.peek().has_value());  // saved at the end of the drag
    // Later moves without the button only hover.
    v.mouse("mousemove", 100 + 600, 0);
    EXPECT_EQ(v.splits(), (std::vector<uint64_t>{320, 512}));
    EXPECT_EQ(v.app.position.peek(), 0u);
  }
}

TEST(InteractTest, MovingWithTheButtonScrubsAndWithoutItHovers) {
  Page v(false);
  v.bridge.reply_rect(1, kBox);
  v.mouse("mousemove", 100 + 700, 1);
  EXPECT_EQ(v.app.position.peek(), 700u);
  EXPECT_FALSE(v.app.drag.peek().has_value());
  v.mouse("mousemove", 100 + 510);
  EXPECT_NE(v.first("grab"), 0u);
  // A further move near the marker changes nothing on the page.
  v.ops();
  v.mouse("mousemove", 100 + 514);
  EXPECT_EQ(v.ops(), "[]");
  v.mouse("mousemove", 100 + 530);
  EXPECT_EQ(v.first("grab"), 0u);
  v.mouse("mousemove", 100 + 255);
  EXPECT_NE(v.first("grab"), 0u);
  v.mouse("mouseleave", 100 + 255);
  EXPECT_EQ(v.first("grab"), 0u);
}

TEST(InteractTest, TheWheelScrollsAlongTheDominantAxisAndZoomsWithTheCommandKey) {
  const double nan = std::nan("");
  constexpr uint32_t ctrl = ui::Modifiers::control, meta = ui::Modifiers::meta;
  struct Case {
    const char* what;
    double dx, dy;
    uint32_t modifiers;
    WaveView after;
  };
  // A window of 256 frames from 400; the layer is 1024 pixels wide, so a pixel is 1/4 frame.
  const Case cases[] = {
      {"down", 0, 100, 0, {425, 32}},
      {"up", 0, -100, 0, {375, 32}},
      {"horizontal dominates", -100, 40, 0, {375, 32}},
      {"a tie goes to y", 40, -40, 0, {390, 32}},
      {"NaN scrolls nothing", nan, nan, 0, {400, 32}},
      {"Ctrl, down: out", 0, 3, ctrl, {0, 40}},
      {"Meta, up: in", 0, -3, meta, {0, 25.6}},
      {"Ctrl, horizontal only: in", 7, 0, ctrl, {0, 25.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page v(false);
    v.bridge.reply_rect(1, kBox);
    v.app.view.set({400, 32});
    v.app.position.set(0);  // out of view: zooming keeps the middle
    v.html();
    v.wheel(c.dx, c.dy, c.modifiers);
    EXPECT_DOUBLE_EQ(v.app.view.peek().span, c.after.span);
    if (c.modifiers == 0) {
      EXPECT_EQ(v.app.view.peek().start, c.after.start);
    }
  }
}

}  // namespace
}  // namespace korvanta::views
