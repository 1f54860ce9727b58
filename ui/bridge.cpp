#include "ui/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace korvanta::ui {

namespace {

// The route name of a path: its first segment, when a "/" follows it ("/media/a.mp4" -> "media");
// "" for "/media" or "media/a".
std::string_view route_name(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  const size_t end = path.find('/', 1);
  if (end == std::string_view::npos) return {};
  return path.substr(1, end - 1);
}

// Shared by the copies of one responder.
struct Reply {
  Reply(Loop l, std::function<void(RouteAnswer)> d) : loop(std::move(l)), deliver(std::move(d)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  Loop loop;
  std::function<void(RouteAnswer)> deliver;
  std::atomic<bool> answered{false};

  void answer(RouteAnswer a) {
    if (answered.exchange(true)) return;
    // The function moves into the posted one, which runs and is freed on the loop's thread.
    loop.post(
        [deliver = std::move(deliver), a = std::move(a)]() mutable { deliver(std::move(a)); });
  }
  ~Reply() { answer(RouteAnswer{500, {}, {}}); }
};

}  // namespace

RouteResponder make_responder(Loop loop, std::function<void(RouteAnswer)> deliver) {
  auto reply = std::make_shared<Reply>(std::move(loop), std::move(deliver));
  return [reply](RouteAnswer a) { reply->answer(std::move(a)); };
}

uint64_t Bridge::add_route(std::string name, RouteHandler handler) {
  const uint64_t id = next_route_++;
  routes_.push_back(Route{id, std::move(name), std::move(handler)});
  return id;
}

void Bridge::remove_route(uint64_t id) {
  std::erase_if(routes_, [id](const Route& r) { return r.id == id; });
}

void Bridge::route(RouteRequest request, RouteResponder respond) const {
  const std::string_view name = route_name(request.path);
  const auto newest = std::find_if(routes_.rbegin(), routes_.rend(),
                                   [&](const Route& r) { return !name.empty() && r.name == name; });
  if (newest == routes_.rend()) {
    respond(RouteAnswer{});
    return;
  }
  // A copy: the handler may add or remove routes while it runs.
  const RouteHandler handler = newest->handler;
  handler(std::move(request), std::move(respond));
}

}  // namespace korvanta::ui
