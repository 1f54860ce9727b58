/*
 * Drives audio streams by hand: a started stream registers itself in a state block shared by the
 * output, its devices and their streams, and the test's calls reach the stream through that block.
 * Starting a stream replaces whichever one was registered, so one stream at a time is pulled. Both
 * callbacks run on the calling thread with the mutex held, so a callback must not call back into
 * the output or start or destroy one of its streams.
 */
#include "platform/audio_output_manual.hpp"

#include <limits>
#include <mutex>
#include <utility>

namespace korvanta::platform {

namespace manual {
class ManualStream;
}

// What the streams of this output and the test's side share. The mutex is held through each
// pull, so a stream cannot be destroyed while its data callback runs.
struct ManualOutput::Shared {
  std::mutex mutex;
  // Not owning: the stream's destructor clears it, so it does not dangle.
  manual::ManualStream* running = nullptr;  // --- protected by mutex (as are the fields below)
  // Keeps its last value after the stream fails or is destroyed; the next successful start resets
  // it.
  uint64_t clock = 0;
};

namespace manual {

class ManualStream final : public OutputStream {
 public:
  ManualStream(std::shared_ptr<ManualOutput::Shared> shared, OutputConfig config, size_t period,
               std::optional<std::string> start_error, DataCallback data, ErrorCallback error)
      : shared_(std::move(shared)),
        config_(config),
        period_(period),
        start_error_(std::move(start_error)),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~ManualStream() override {
    std::lock_guard lock(shared_->mutex);
    // Another stream may have been started since; destroying this older one must leave that one
    // registered.
    if (shared_->running == this) shared_->running = nullptr;
  }

  Result<void> start() override {
    // A set start error returns before the shared state is touched, so a stream already running
    // keeps running and the clock stays.
    if (start_error_) return Error(*start_error_);
    std::lock_guard lock(shared_->mutex);
    shared_->running = this;
    shared_->clock = 0;
    return ok();
  }

  // The caller holds the mutex. With a period of 1024 frames and 2 channels the buffer has 2048
  // floats.
  std::vector<float> pull() {
    // A device hands over a buffer holding whatever was there before: NaN shows any sample that
    // the callback left unwritten.
    std::vector<float> buffer(period_ * config_.channels, std::numeric_limits<float>::quiet_NaN());
    data_(buffer);
    return buffer;
  }

  const OutputConfig& config() const { return config_; }
  size_t period() const { return period_; }
  void fail(const std::string& text) { error_(text); }

 private:
  std::shared_ptr<ManualOutput::Shared> shared_;
  OutputConfig config_;
  size_t period_;
  std::optional<std::string> start_error_;
  DataCallback data_;
  ErrorCallback error_;
};

class ManualOutputDevice final : public OutputDevice {
 public:
  ManualOutputDevice(ManualDevice device, std::shared_ptr<ManualOutput::Shared> shared)
      : device_(std::move(device)), shared_(std::move(shared)) {}

  Result<std::vector<OutputConfigRange>> supported_configs() override {
    if (device_.configs_error) return Error(*device_.configs_error);
    return device_.configs;
  }

  Result<OutputConfig> default_config() override {
    if (device_.default_config_error) return Error(*device_.default_config_error);
    return device_.default_config;
  }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputConfig& config, DataCallback data,
                                                    ErrorCallback error) override {
    // The set error wins over the format check. Channels and rate are not compared with the
    // device's listed configurations.
    if (device_.open_error) return Error(*device_.open_error);
    if (config.format != SampleFormat::F32) return Error("only 32-bit float streams are supported");
    return std::unique_ptr<OutputStream>(
        std::make_unique<ManualStream>(shared_, config, device_.period_frames, device_.start_error,
                                       std::move(data), std::move(error)));
  }

 private:
  ManualDevice device_;
  std::shared_ptr<ManualOutput::Shared> shared_;
};

}  // namespace manual

ManualOutput::ManualOutput(std::optional<ManualDevice> device)
    : device_(std::move(device)), shared_(std::make_shared<Shared>()) {}

ManualOutput::~ManualOutput() = default;

std::unique_ptr<OutputDevice> ManualOutput::default_device() {
  if (!device_) return nullptr;
  return std::make_unique<manual::ManualOutputDevice>(*device_, shared_);
}

std::vector<float> ManualOutput::pull() {
  std::lock_guard lock(shared_->mutex);
  auto* stream = shared_->running;
  if (!stream) return {};
  std::vector<float> out = stream->pull();
  // Counts frames, not samples: a stereo pull of 2048 floats at a period of 1024 adds 1024.
  shared_->clock += stream->period();
  return out;
}

std::optional<OutputConfig> ManualOutput::stream_config() const {
  std::lock_guard lock(shared_->mutex);
  auto* stream = shared_->running;
  if (!stream) return std::nullopt;
  return stream->config();
}

uint64_t ManualOutput::clock() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->clock;
}

void ManualOutput::fail(const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  auto* stream = shared_->running;
  if (!stream) return;
  // Unregistered before the callback runs, so a second call finds no stream and reports nothing.
  shared_->running = nullptr;
  stream->fail(text);
}

}  // namespace korvanta::platform
