#include "app/jobs/ab.hpp"

#include <optional>

#include "app/state/app.hpp"

namespace korvanta::ab {

void stop(const state::App& app) {
  if (std::holds_alternative<AbState::Off>(app.ab.peek().value)) return;
  const audio::Player player = app.player_handle();
  player.set_alt(nullptr, 0);
  player.set_loop(std::nullopt);
  app.ab.set(AbState{});
  app.ab_job.set(nullptr);
}

}  // namespace korvanta::ab
