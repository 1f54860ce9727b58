/*
 * Makes a short excerpt of the current recording as the export format would sound and lets the
 * player switch between it and the source. `compare` starts a thread and sets Preparing,
 * `run_preview` sends one result through a channel, and `App::poll_ab` takes it, loads the player
 * and sets Active. `stop` leads back to Off from either state. The thread works on its own input
 * and does not touch the app's state.
 */
#include "app/jobs/ab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "audio/source.hpp"
#include "audio/transcode.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "platform/thread.hpp"

namespace korvanta::ab {
namespace {

constexpr double kLoopSeconds = 12.0;

// The preview, or the message of whatever stopped it.
AbResult make_preview(const PreviewInput& in) {
  std::shared_ptr<const audio::Mp3Index> index;
  if (in.scan->mp3) index = std::make_shared<const audio::Mp3Index>(*in.scan->mp3);
  auto source = audio::source::open(in.path, std::move(index));
  if (!source) return Error(source.error().message());
  auto samples = audio::transcode::ab_preview(in.profile, **source, in.start, in.end,
                                              in.pcm_bits.has_value(), in.pcm_bits.value_or(0));
  if (!samples) return Error(samples.error().message());
  return AbPreview{in.start, in.end, in.profile, std::move(*samples)};
}

}  // namespace

std::pair<uint64_t, uint64_t> loop_window(uint32_t sample_rate, uint64_t frames,
                                          uint64_t position) {
  const uint64_t w = sat_u64(static_cast<double>(sample_rate) * kLoopSeconds);
  // At 44100 Hz the window is 529200 frames. With 1000000 frames and the playhead at 800000, the
  // start moves back to 470800 and the end is 1000000; with 300000 frames the subtraction stops at
  // 0 and the loop is the whole recording.
  const uint64_t start = std::min(position, sat_sub(frames, w));
  return {start, std::min(sat_add(start, w), frames)};
}

void compare(const state::App& app) {
  const core::Profile profile = app.cutlist.peek().export_.profile;
  const uint64_t position = app.position.peek();
  const AbState& state = app.ab.peek();
  if (std::holds_alternative<AbState::Preparing>(state.value)) return;
  if (const auto* active = std::get_if<AbState::Active>(&state.value);
      active && active->profile == profile && active->start <= position &&
      position <= active->end) {
    AbState::Active next = *active;
    next.on_b = !next.on_b;
    app.player_handle().select_alt(next.on_b);
    app.ab.set(AbState{next});
    return;
  }

  const auto path = app.current();
  if (path && core::is_video_path(*path)) {
    app.error.set("A/B compares audio formats; a video is exported as MP4 clips.");
    return;
  }
  if (profile.kind == core::Profile::Kind::Original) {
    app.error.set(
        "Pick an export format first: Original is the source itself, so there is nothing to "
        "compare.");
    return;
  }
  audio::SharedScan scan = app.current_scan();
  if (!path || !scan) return;
  // Comes after every refusal above, so a refused request leaves a running A/B as it is.
  stop(app);

  const auto [start, end] = loop_window(scan->info.sample_rate, scan->info.frames, position);
  std::optional<uint32_t> bits;
  if (scan->info.bitrate.kind == audio::Bitrate::Kind::Pcm) bits = scan->info.bitrate.bits;

  auto [tx, rx] = channel<AbResult>(1);
  PreviewInput input{std::move(tx), *path, std::move(scan), start, end, profile, bits};
  try {
    // The input is moved into the thread's own storage, so the detached thread does not depend on
    // this function's locals. If the start throws, the state is already Off and no new job has
    // been stored.
    std::thread(run_preview, std::move(input)).detach();
  } catch (const std::system_error& e) {
    app.error.set(fmt::format("A/B preview failed: could not start a thread: {}", e.what()));
    return;
  }
  app.ab_job.set(std::make_shared<Receiver<AbResult>>(std::move(rx)));
  app.ab.set(AbState{AbState::Preparing{profile, start, end}});
}

void run_preview(const PreviewInput& input) {
  platform::set_thread_name("korvanta-ab");
  std::optional<AbResult> result;
  // An exception leaving a thread's function would end the process, so both handlers turn it into
  // an error result.
  try {
    result.emplace(make_preview(input));
  } catch (const std::exception& e) {
    result.emplace(Error(e.what()));
  } catch (...) {
    result.emplace(Error("unknown exception"));
  }
  (void)input.result.send(std::move(*result));
}

void stop(const state::App& app) {
  if (std::holds_alternative<AbState::Off>(app.ab.peek().value)) return;
  const audio::Player player = app.player_handle();
  player.set_alt(nullptr, 0);
  player.set_loop(std::nullopt);
  app.ab.set(AbState{});
  // Without the receiver, `poll_ab` cannot pick up a preview that finishes after A/B was left.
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
  // Cleared first so that the result is handled once; the local `job` still keeps the receiver
  // alive.
  ab_job.set(nullptr);
  // The outer optional says that a message came, the value inside whether the preview succeeded.
  if (!*result) {
    error.set(fmt::format("A/B preview failed: {}", result->error().message()));
    ab.set(ab::AbState{});
    return;
  }
  ab::AbPreview& preview = result->value();
  const audio::Player p = player_handle();
  // Only the samples are moved out; the range and format in `preview` are still read below.
  p.set_alt(std::make_shared<const std::vector<float>>(std::move(preview.samples)), preview.start);
  p.set_loop(core::SampleRange{preview.start, preview.end});
  p.seek(preview.start);
  p.play();
  position.set(preview.start);
  keep_in_view(preview.start, true);
  // `on_b` starts false, so the next `compare` inside the loop turns it true and selects the
  // encoded version.
  ab.set(ab::AbState{ab::AbState::Active{false, preview.profile, preview.start, preview.end}});
}

}  // namespace korvanta::state
