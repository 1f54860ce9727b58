#include "app/jobs/ab.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

namespace korvanta::state {

void App::poll_ab() const {
  const auto job = ab_job.peek();
  if (!job) return;
  // Nothing yet, or a thread gone without a result: the job stays pending.
  auto result = job->try_recv();
  if (!result) return;
  ab_job.set(nullptr);
  if (!*result) {
    error.set(fmt::format("A/B preview failed: {}", result->error().message()));
    ab.set(ab::AbState{});
    return;
  }
  ab::AbPreview& preview = result->value();
  const audio::Player p = player_handle();
  p.set_alt(std::make_shared<const std::vector<float>>(std::move(preview.samples)), preview.start);
  p.set_loop(core::SampleRange{preview.start, preview.end});
  p.seek(preview.start);
  p.play();
  position.set(preview.start);
  keep_in_view(preview.start, true);
  ab.set(ab::AbState{ab::AbState::Active{false, preview.profile, preview.start, preview.end}});
}

}  // namespace korvanta::state
