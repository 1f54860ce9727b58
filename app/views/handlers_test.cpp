/*
 * Mounts a backdrop, a box and an input as one tree, then checks the focus request queued by the
 * mount and how far a click travels up the chain.
 */
#include "app/views/handlers.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::views {
namespace {

TEST(HandlersTest, AMountedInputTakesTheFocusAndAClickInTheBoxStaysThere) {
  ui::MemoryBridge bridge;
  ui::Dom dom(bridge, ui::Dom::Schedule::Manual);
  int closed = 0;
  dom.mount(
      ui::el("div")
          .attr("class", "backdrop")
          .on(ui::events::click, [&] { ++closed; })
          .child(stop_click_propagation(ui::el("div")
                                            .attr("class", "box")
                                            .child(ui::el("input")
                                                       .attr("class", "field")
                                                       .on(ui::events::mounted, focus_on_mount)))));
  bridge.ready();
  dom.flush();
  const auto field = dom.find_class("field");
  ASSERT_EQ(field.size(), 1u);
  EXPECT_THAT(bridge.take_ops(), ::testing::HasSubstr(fmt::format("[\"focus\",{}]", field[0])));

  // The click starts on the input and climbs: the box's rule ends it before the backdrop's
  // listener can count it.
  EXPECT_TRUE(bridge.fire(dom, field[0], "click", ui::MouseEvent{}).stopped);
  EXPECT_EQ(closed, 0);
  // The same listener does count a click that starts on the backdrop, so the 0 above comes from
  // the stop and not from a dead handler.
  bridge.fire(dom, dom.find_class("backdrop")[0], "click", ui::MouseEvent{});
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace korvanta::views
