// Draining the channel of a running job that a cell holds (`App.download`, `App.cleaning`).
#pragma once

#include <optional>

#include "ui/reactive.hpp"

namespace korvanta::state {

// The job's next waiting event; none without a job, while none waits, or once its senders are
// gone. Reading the cell is not a write, and the receiver is held by a copy of its handle, so the
// caller may write the cell (end the job) while it handles the event.
template <typename Job>
auto next_event(const ui::Signal<std::optional<Job>>& cell) {
  const auto& job = cell.peek();
  using Event = decltype(job->events->try_recv());
  if (!job) return Event{};
  const auto events = job->events;
  return events->try_recv();
}

}  // namespace korvanta::state
