// A/B comparison of the export format with the source: its state in `App.ab`, the preview the
// "korvanta-ab" thread sends back on a channel holding one message (`App.ab_job` keeps its
// receiving end), and leaving A/B.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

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

// Leaves A/B when it is not Off: the player drops its alternate and its loop, then `App.ab`
// becomes Off and `App.ab_job` none. Does nothing while Off.
void stop(const state::App& app);

}  // namespace korvanta::ab
