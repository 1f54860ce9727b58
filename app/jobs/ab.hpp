// A/B comparison of the export format with the source: its state in `App.ab`, the preview the
// "korvanta-ab" thread sends back on a channel holding one message (`App.ab_job` keeps its
// receiving end), starting a preview or switching sides, and leaving A/B.
//
// Threads: `compare` and `stop` run on the user-interface thread; each preview runs on a
// detached thread "korvanta-ab" of its own that reads the shared `Scan`, decodes through its own
// copy of the MP3 frame index and sends exactly one result, also when its work throws. A preview
// abandoned by `stop` or replaced by a newer one finishes and its send fails or lands in a
// channel nobody reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "audio/scan.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/export_settings.hpp"

namespace korvanta::state {
class App;
}

namespace korvanta::ab {

// The value of `App.ab`; Off at start. Ranges are half-open frames of the source.
struct AbState {
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Preparing {  // a preview is being made
    core::Profile profile;
    uint64_t start = 0;
    uint64_t end = 0;
    friend bool operator==(const Preparing&, const Preparing&) = default;
  };
  struct Active {           // the preview plays in a loop over [start, end)
    bool on_b = false;      // the encoded version is heard
    core::Profile profile;  // the format the preview was made for
    uint64_t start = 0;
    uint64_t end = 0;
    friend bool operator==(const Active&, const Active&) = default;
  };

  std::variant<Off, Preparing, Active> value;
  friend bool operator==(const AbState&, const AbState&) = default;
};

// An excerpt as it sounds after export, aligned with the source.
struct AbPreview {
  uint64_t start = 0;  // the loop range in frames
  uint64_t end = 0;
  core::Profile profile;
  std::vector<float> samples;  // interleaved, encoded and decoded again
};

// What the preview thread sends once: the preview, or why it could not be made.
using AbResult = Result<AbPreview>;

// What one preview thread works on.
struct PreviewInput {
  Sender<AbResult> result;  // capacity 1
  std::filesystem::path path;
  audio::SharedScan scan;
  uint64_t start = 0;  // the loop range in frames
  uint64_t end = 0;
  core::Profile profile;
  std::optional<uint32_t> pcm_bits;  // the source's bit depth when it is PCM
};

// The loop around the playhead: 12 s of the recording's rate from `position`, moved back to end
// at the recording's end, the whole recording when it is shorter. Returns (start, end).
std::pair<uint64_t, uint64_t> loop_window(uint32_t sample_rate, uint64_t frames, uint64_t position);

// The A key and the export bar's "A/B" button. While Preparing: nothing. While Active in the
// cut list's format with the playhead inside the loop (both ends included): switches the player
// to the other side. Otherwise starts a new preview from the playhead in that format: refused
// with a message in `App.error` for a video or for Original, nothing without an analysed current
// recording; any running A/B stops first, then `App.ab` is Preparing until the tick takes the
// result. A thread that cannot start leaves A/B Off with "A/B preview failed: could not start a
// thread: {}".
void compare(const state::App& app);

// The body of a "korvanta-ab" thread: opens the recording, encodes and decodes the range and
// sends the preview or the error's message; a send nobody receives is ignored.
void run_preview(const PreviewInput& input);

// Leaves A/B when it is not Off: the player drops its alternate and its loop, then `App.ab`
// becomes Off and `App.ab_job` none. Does nothing while Off.
void stop(const state::App& app);

}  // namespace korvanta::ab
