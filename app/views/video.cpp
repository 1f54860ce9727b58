#include "app/views/video.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "app/media/media_server.hpp"
#include "audio/mp4.hpp"
#include "core/numeric.hpp"
#include "ui/component.hpp"
#include "ui/page.hpp"

namespace korvanta::video {

namespace assets {
// app/views/video.js, built into the library.
std::span<const unsigned char> video_js();
}  // namespace assets

using state::App;

namespace {

// Drift the page need not hear of at once, and the pace of calls during steady playback.
constexpr double kHardDrift = 0.15;     // seconds
constexpr double kSteadyPeriod = 0.25;  // seconds

// Kept from the first render: the audio's start on the video's timeline and the rate that frames
// count at.
struct Timing {
  double audio_offset = 0;
  uint32_t sample_rate = 0;
};

// "/media/{token}.{ext}": the asset route's path of the same registration, a path of the page's
// own origin.
std::string asset_path(const std::string& url) {
  return fmt::format("/media/{}", url.substr(url.rfind('/') + 1));
}

}  // namespace

MediaRegistration::~MediaRegistration() {
  if (url_) media_server::unregister(*url_);
}

std::optional<std::string> video_sync_effect(VideoSyncState& s, const VideoSyncInput& in) {
  const double raw =
      static_cast<double>(in.position) / static_cast<double>(in.sample_rate) - in.audio_offset;
  // Before the audio's start the picture stays at its first frame; a rate of 0 (a damaged
  // analysis) gives no time at all, which reads as 0 too.
  const double t = std::isfinite(raw) && raw > 0 ? raw : 0.0;
  const double elapsed = std::chrono::duration<double>(in.now - s.sent_at).count();
  bool hard = true;
  if (in.generation == s.last_generation && in.playing == s.last_playing) {
    const double expected = in.playing ? s.last_t + elapsed : s.last_t;
    hard = std::abs(t - expected) > kHardDrift;
  }
  const bool send = hard || (in.playing ? elapsed > kSteadyPeriod : t != s.last_t);
  if (!send) return std::nullopt;
  s.sent_at = in.now;
  s.last_t = t;
  s.last_generation = in.generation;
  s.last_playing = in.playing;
  return fmt::format("window.korvantaVideo && window.korvantaVideo.sync({}, {}, {})",
                     shortest_text(t), in.playing, hard);
}

std::string_view page_script() {
  const auto bytes = assets::video_js();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ui::Node VideoPreview(const VideoPreviewProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const std::optional<std::string>& url =
      ui::use_once([&] { return media_server::register_(props.path); });
  const Timing& timing = ui::use_once([&] {
    return Timing{audio::mp4::audio_start(props.path).value_or(0.0), props.sample_rate};
  });
  ui::use_once([&] { return MediaRegistration(url); });
  const ui::Signal<bool> failed = ui::use_state(false);
  const ui::Signal<bool> use_asset_route = ui::use_state(false);
  // The fallback's requests, each answered on a thread of its own. The web view's scheme stays
  // registered for the window's life; the bridge hands "/media/" to the newest preview that
  // serves it and answers 404 while none does.
  ui::use_route(std::string(media_server::kAssetRoute), media_server::asset_route());
  const ui::Signal<uint32_t> load_generation = ui::use_state(uint32_t{0});
  VideoSyncState& sync = ui::use_once([&] { return VideoSyncState{app->now()}; });
  // Every preview defines the page object anew; the new one takes over the lead learned so far.
  ui::use_once([] { ui::current_page().eval(std::string(page_script())); });
  ui::use_effect([app, load_generation, timing, sync = &sync] {
    const VideoSyncInput in{app->position.get(), timing.sample_rate,    timing.audio_offset,
                            app->playing.get(),  load_generation.get(), app->now()};
    if (const auto script = video_sync_effect(*sync, in)) ui::current_page().eval(*script);
  });

  ui::Node box = ui::el("div").attr("class", "video-preview");
  if (!url)
    return std::move(box).child(
        ui::el("div")
            .attr("class", "video-failed")
            .text("The video can't be shown (no local server). Its audio plays and splits as "
                  "usual."));
  box.child(ui::el("video")
                .attr("id", "video-preview")
                .attr("src", use_asset_route.get() ? asset_path(*url) : *url)
                .muted(true)
                .flag("playsinline", true)
                .attr("preload", "auto")
                .on(ui::events::loadedmetadata,
                    [failed, load_generation] {
                      if (failed.peek()) failed.set(false);
                      // The effect sends a hard sync, now that the element can seek.
                      load_generation.set(load_generation.peek() + 1);
                    })
                .on(ui::events::error,
                    [failed, use_asset_route] {
                      // The first error tries the asset route; a later one shows the message.
                      if (!use_asset_route.peek())
                        use_asset_route.set(true);
                      else if (!failed.peek())
                        failed.set(true);
                    })
                .on(ui::events::click, [app] {
                  app->toggle_play();
                  app->refocus();
                }));
  if (failed.get())
    box.child(ui::el("div")
                  .attr("class", "video-failed")
                  .text("This video can't be shown here (its format isn't supported by the "
                        "system's web view). ")
                  .text("Its audio plays and splits as usual."));
  return box;
}

}  // namespace korvanta::video
