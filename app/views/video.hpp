// The video preview: for a video recording the editor shows the picture in the overview's place.
// The sound never plays in the web view: the audio engine plays the recording as any other, and
// the video element stays muted and follows the audio playhead through a small script in the page
// (`window.korvantaVideo`, app/views/video.js).
//
// The picture comes from the local media server (app/media/media_server.hpp): first over its
// loopback URL, after the element's first error over the page's "media" route, after the second a
// message under the element; loaded metadata hides the message again. Without a media server the
// preview is only a "no local server" message. The recording plays and splits as usual either
// way. A click on the picture toggles playback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app.hpp"
#include "core/text.hpp"
#include "ui/node.hpp"

namespace korvanta::video {

struct VideoPreviewProps {
  std::filesystem::path path;  // the recording
  uint32_t sample_rate = 0;    // its analysis' rate, Hz
  friend bool operator==(const VideoPreviewProps& a, const VideoPreviewProps& b) {
    return path_equal(a.path, b.path) && a.sample_rate == b.sample_rate;
  }
};

// Takes a media URL back from the media server when the preview instance that registered it goes
// away; nothing without one.
class MediaRegistration {
 public:
  explicit MediaRegistration(std::optional<std::string> url) : url_(std::move(url)) {}
  MediaRegistration(MediaRegistration&& other) noexcept : url_(std::move(other.url_)) {
    other.url_.reset();
  }
  MediaRegistration(const MediaRegistration&) = delete;
  MediaRegistration& operator=(const MediaRegistration&) = delete;
  MediaRegistration& operator=(MediaRegistration&&) = delete;
  ~MediaRegistration();

 private:
  std::optional<std::string> url_;
};

// The last sync call sent to the page. Only the sync effect touches it.
struct VideoSyncState {
  state::Clock::time_point sent_at;  // when the record was made, then when the last call went
  double last_t = -1.0;              // seconds on the video's timeline
  uint32_t last_generation = 0;      // `load_generation` then
  bool last_playing = false;
};

// What the sync effect sees on one run.
struct VideoSyncInput {
  uint64_t position = 0;     // the playhead, frames
  uint32_t sample_rate = 0;  // Hz, of the preview's first render
  double audio_offset = 0;   // seconds from the video's time 0 to the audio's first frame
  bool playing = false;
  uint32_t generation = 0;  // `load_generation`
  state::Clock::time_point now;
};

// One run of the sync effect: the script to evaluate in the page, or none when the page need not
// hear of this run (then `s` is unchanged). A call is sent hard after a start, a stop or a newly
// loaded source, and when the playhead is more than 0.15 s from where it should be; otherwise,
// while playing, only once more than 0.25 s have passed since the last call, and while paused on
// every change of position. The time sent is the playhead less the audio offset, never below 0.
std::optional<std::string> video_sync_effect(VideoSyncState& s, const VideoSyncInput& in);

// The page script that defines `window.korvantaVideo` (app/views/video.js): evaluated once per
// preview instance; the new object keeps the lead that the one before it learned.
std::string_view page_script();

// Reads `App.position` and `App.playing` in its sync effect only, so a moving playhead does not
// render it again.
ui::Node VideoPreview(const VideoPreviewProps& props);

}  // namespace korvanta::video
