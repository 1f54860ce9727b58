// Apply cuts: the running job that writes a copy of a recording without its cut parts
// (`App.cleaning`), its messages, and the last copy made (`App.last_clean`), which an undo right
// after removes again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/channel.hpp"
#include "core/edit.hpp"

namespace korvanta::cleaning {

// A message of the job's thread.
struct CleanEvent {
  struct Progress {
    float fraction = 0;  // 0 to 1
  };
  struct Done {
    uint64_t offset = 0;  // frames by which the copy's audio starts late; 0 for audio copies
  };
  struct Failed {
    std::string message;  // worded for the user
  };
  std::variant<Progress, Done, Failed> payload;
};

// The running job. Cheap to copy; copies share the event receiver, which only the
// user-interface thread drains (shared so that the tick drains it through a read of
// `App.cleaning` that is not a write).
struct CleanJob {
  std::shared_ptr<Receiver<CleanEvent>> events;
  std::filesystem::path original;  // the source recording
  std::filesystem::path copy;      // the copy being written
  core::RecordingEdit edit;        // planned for the copy, splits counted from its first frame
  float progress = 0;              // the last fraction received
};

// The source and the copy of the last successful Apply cuts.
struct CleanedCopy {
  std::filesystem::path original;
  std::filesystem::path copy;
  friend bool operator==(const CleanedCopy&, const CleanedCopy&) = default;
};

}  // namespace korvanta::cleaning
