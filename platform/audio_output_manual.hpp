// A sound device for tests: no sound card and no thread of its own. The test is the device's
// clock: each `pull` runs the data callback of the running stream once, for one period, on the
// calling thread, and hands back what the callback wrote. The thread that pulls is therefore the
// device thread of the contract in audio_output.hpp.
//
// Each step of opening a stream can be made to fail with a given text, and a running stream can
// be failed as a sound server that went away would fail it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.hpp"

namespace korvanta::platform {

struct ManualDevice {
  std::vector<OutputConfigRange> configs;
  OutputConfig default_config{2, 44100, SampleFormat::F32};
  // Frames per data callback: 1024, the buffer size the RtAudio backend asks for.
  size_t period_frames = 1024;
  // When set, the named step fails with this text.
  std::optional<std::string> configs_error;
  std::optional<std::string> default_config_error;
  std::optional<std::string> open_error;
  std::optional<std::string> start_error;
};

class ManualOutput final : public AudioOutput {
 public:
  // Without a device, `default_device` answers none.
  explicit ManualOutput(std::optional<ManualDevice> device);
  ~ManualOutput() override;

  std::unique_ptr<OutputDevice> default_device() override;

  // --- the test's side; any thread, one at a time

  // Runs the data callback of the running stream once, for one period, and answers the samples it
  // wrote; empty when no stream runs (none opened or started yet, failed, or destroyed).
  std::vector<float> pull();
  // The configuration of the running stream.
  std::optional<OutputConfig> stream_config() const;
  // Frames pulled from the running stream since it started.
  uint64_t clock() const;
  // Fails the running stream: its error callback runs on this thread with `text`, and it is not
  // pulled again.
  void fail(const std::string& text);

  struct Shared;

 private:
  std::optional<ManualDevice> device_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvanta::platform
