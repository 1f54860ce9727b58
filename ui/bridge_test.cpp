// The routes of a bridge: which handler a page's request reaches.
#include "ui/bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

// A handler that answers at once with its own name as the body.
RouteHandler named(std::string name) {
  return [name](RouteRequest, RouteResponder respond) { respond(RouteAnswer{200, {}, name}); };
}

// The status and body that a request of `path` gets.
std::string ask(MemoryBridge& bridge, const std::string& path) {
  std::string got = "(no answer)";
  bridge.request(RouteRequest{"korvanta://app" + path, path, {}},
                 [&](RouteAnswer a) { got = std::to_string(a.status) + " " + a.body; });
  return got;
}

TEST(BridgeRoutes, TheNewestRouteOfTheFirstSegmentAnswers) {
  MemoryBridge bridge;
  EXPECT_EQ(ask(bridge, "/media/a.mp4"), "404 ");
  const uint64_t first = bridge.add_route("media", named("first"));
  bridge.add_route("other", named("other"));
  const std::pair<const char*, const char*> cases[] = {
      {"/media/a.mp4", "200 first"}, {"/media/x/y", "200 first"}, {"/media/", "200 first"},
      {"/other/a", "200 other"},     {"/media", "404 "},          {"/mediax/a", "404 "},
      {"media/a", "404 "},           {"//media/a", "404 "},       {"/", "404 "},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ask(bridge, path), want) << path;

  const uint64_t second = bridge.add_route("media", named("second"));
  EXPECT_EQ(ask(bridge, "/media/a"), "200 second");
  bridge.remove_route(first);  // an older instance goes away: the newer one keeps the route
  EXPECT_EQ(ask(bridge, "/media/a"), "200 second");
  bridge.remove_route(second);
  EXPECT_EQ(ask(bridge, "/media/a"), "404 ");
  EXPECT_EQ(ask(bridge, "/other/a"), "200 other");
}

TEST(BridgeRoutes, AHandlerGetsTheRequestAndMayRemoveItsOwnRoute) {
  MemoryBridge bridge;
  RouteRequest seen;
  uint64_t id = 0;
  id = bridge.add_route("media", [&](RouteRequest r, RouteResponder respond) {
    seen = std::move(r);
    bridge.remove_route(id);
    respond(RouteAnswer{206, {{"b", "2"}, {"a", "1"}}, "xy"});
  });
  RouteAnswer answer;
  bridge.request(
      RouteRequest{"korvanta://app/media/t.mp4?q", "/media/t.mp4", {{"Range", "bytes=0-"}}},
      [&](RouteAnswer a) { answer = std::move(a); });
  EXPECT_EQ(seen.path, "/media/t.mp4");
  EXPECT_EQ(seen.uri, "korvanta://app/media/t.mp4?q");
  EXPECT_EQ(seen.headers, (Headers{{"Range", "bytes=0-"}}));
  EXPECT_EQ(answer.status, 206u);
  EXPECT_EQ(answer.headers, (Headers{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(ask(bridge, "/media/t.mp4"), "404 ");
}

}  // namespace
}  // namespace korvanta::ui
