// The routes of a bridge: which handler a page's request reaches.
#include "ui/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui_host/main_loop.hpp"
#include "ui/memory_bridge.hpp"

namespace korvanta::ui {
namespace {

// A handler that answers at once with its own name as the body.
RouteHandler named(const std::string& name) {
  // The name is captured by copy, so the handler does not depend on the caller's string.
  return [name](const RouteRequest&, const RouteResponder& respond) {
    respond(RouteAnswer{200, {}, name});
  };
}

// The status and body that a request of `path` gets.
std::string ask(MemoryBridge& bridge, const std::string& path) {
  // Stays in place when no answer has arrived by the time `request` returns, so the comparison
  // fails with a readable value.
  std::string got = "(no answer)";
  bridge.request(RouteRequest{"korvanta://app" + path, path, {}},
                 [&](const RouteAnswer& a) { got = std::to_string(a.status) + " " + a.body; });
  return got;
}

TEST(BridgeRoutes, TheNewestRouteOfTheFirstSegmentAnswers) {
  MemoryBridge bridge;
  // `ask` joins status and body with a space, so a 404 with an empty body reads "404 ".
  EXPECT_EQ(ask(bridge, "/media/a.mp4"), "404 ");
  const uint64_t first = bridge.add_route("media", named("first"));
  bridge.add_route("other", named("other"));
  // A route takes a whole first segment with its closing slash: "/media/" reaches the handler with
  // nothing after it, while "/media" lacks the slash, "/mediax/a" only shares a prefix and
  // "//media/a" starts with an empty segment.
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
  // `first` is gone already, so no older route is left to fall back to, and "other" must not
  // notice.
  bridge.remove_route(second);
  EXPECT_EQ(ask(bridge, "/media/a"), "404 ");
  EXPECT_EQ(ask(bridge, "/other/a"), "200 other");
}

TEST(BridgeRoutes, AHandlerGetsTheRequestAndMayRemoveItsOwnRoute) {
  MemoryBridge bridge;
  RouteRequest seen;
  // Declared before the handler, which captures it by reference and reads it only when a request
  // comes, after `add_route` has assigned it.
  uint64_t id = 0;
  id = bridge.add_route("media", [&](RouteRequest r, const RouteResponder& respond) {
    seen = std::move(r);
    // The handler unregisters itself while it runs and still uses `respond` afterwards, so the
    // call must not depend on the route staying listed.
    bridge.remove_route(id);
    // With "b" ahead of "a", a bridge that sorted the headers would fail the comparison below.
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

TEST(BridgeRoutes, AResponderDeliversOnceOnTheLoopAndA500WhenDropped) {
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::string> delivered;
  bool on_loop = true;
  const auto deliver = [&](const RouteAnswer& a) {
    on_loop = on_loop && std::this_thread::get_id() == loop_thread;
    delivered.push_back(std::to_string(a.status) + " " + a.body);
  };
  RouteResponder answered = make_responder(Loop::current(), deliver);
  RouteResponder dropped = make_responder(Loop::current(), deliver);
  // The thread takes over `dropped` but only copies `answered`, whose other copy lives on here
  // until it is cleared below. The lambda is mutable because it assigns to its captured `dropped`.
  std::thread([answered, dropped = std::move(dropped)]() mutable {
    answered(RouteAnswer{206, {}, "first"});
    answered(RouteAnswer{200, {}, "second"});
    dropped = nullptr;  // the last copy goes unanswered
  }).join();
  answered = nullptr;
  EXPECT_TRUE(delivered.empty()) << "delivered before the loop ran";
  // Both outcomes were decided on the other thread before `join` returned, but they reach
  // `deliver` only once this thread runs its loop.
  EXPECT_TRUE(testing::run_until([&] { return delivered.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(delivered, (std::vector<std::string>{"206 first", "500 "}));
  EXPECT_TRUE(on_loop);
}

}  // namespace
}  // namespace korvanta::ui
