// The HTML text of a mounted tree, as tests of views read it.
#include <gtest/gtest.h>

#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

// One tree with the cases where the output rules differ: raw style text, quotes in attributes and
// in a value, adjoining texts, void elements, flags that are on and off, and svg. Both nothing()
// and the empty fragment() should leave a placeholder comment.
Node Page() {
  return fragment(
      el("style").text("a > b { content: \"&\"; }"),
      el("div")
          .attr("class", "")
          .attr("title", "say \"<hi>\" & go")
          .text("1 < 2 & 3 > 2")
          .text(" · next")
          .child(nothing())
          .child(el("br"))
          .child(el("input").attr("type", "text").value("typed \"x\""))
          .child(el("select")
                     .value("1")
                     .children({})
                     .child(el("option").attr("value", "0").selected(false).text("A"))
                     .child(el("option").attr("value", "1").selected(true).text("B")))
          .child(el("video").muted(true).flag("playsinline", true).flag("controls", false)),
      fragment(),
      el("svg")
          .attr("viewBox", "0 0 4 100")
          .child(el("line").attr("class", "axis"))
          .child(el("path").attr("d", "M0,1Z")));
}

TEST(Html, SerialisesTheMountedTreeExactly) {
  MemoryBridge bridge;
  Dom dom(bridge, Dom::Schedule::Manual);
  dom.mount(component(Page));
  // The match is exact, so the order counts too: playsinline is an attribute and comes before the
  // property muted, although the view sets muted first. The false flags, controls and the first
  // option's selected, must leave no trace.
  EXPECT_EQ(
      dom.html(),
      "<style>a > b { content: \"&\"; }</style>"
      "<div class=\"\" title=\"say &quot;&lt;hi&gt;&quot; &amp; go\">1 &lt; 2 &amp; 3 &gt; 2"
      " · next<!----><br><input type=\"text\" value=\"typed &quot;x&quot;\">"
      "<select value=\"1\"><option value=\"0\">A</option>"
      "<option value=\"1\" selected>B</option></select>"
      "<video playsinline=\"\" muted></video></div>"
      "<!---->"
      "<svg viewBox=\"0 0 4 100\"><line class=\"axis\"></line><path d=\"M0,1Z\"></path></svg>");
  EXPECT_EQ(dom.find_class("axis").size(), 1u);
  // "ax" is only a prefix of the class "axis", so a substring search would fail here.
  EXPECT_TRUE(dom.find_class("ax").empty());
}

}  // namespace
}  // namespace korvanta::ui
