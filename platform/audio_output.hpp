// Audio output: the one interface through which the player reaches a sound device.
//
// Backends:
//   audio_output_rtaudio.hpp  the system's sound server (PulseAudio, ALSA as a fallback) through
//                             RtAudio
//   audio_output_manual.hpp   a device without sound card or thread, whose clock a test advances
//                             by pulling the data callback by hand
//
// The calls, and the thread each runs on:
//   AudioOutput::default_device, every OutputDevice call, OutputStream::start and the
//   destruction of a stream run on the control thread: the one thread that owns these objects
//   (the player's playback thread). They may block while they talk to the sound server; they are
//   never made from inside a callback.
//   The data callback runs on the device thread (the backend's own thread; for the manual device,
//   whichever thread pulls), one call at a time, from `start` until the stream is destroyed. It
//   must fill its whole buffer and return without blocking, locking or allocating: the device
//   thread is a real-time thread.
//   The error callback runs on the device thread too, at most once per stream, when the stream
//   failed (the sound server went away). After it the data callback is not called again; the
//   stream stays silent until it is destroyed. It may print.
//
// Destroying an OutputStream stops it: once the destructor has returned, neither callback runs or
// will run again. Errors are values; no call throws, and no backend prints anything itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace korvanta::platform {

enum class SampleFormat : uint8_t { I16, I32, F32 };

// Configurations a device can open a stream with: `channels` at any rate from min_rate to
// max_rate (Hz, both included), in `format`.
struct OutputConfigRange {
  unsigned channels = 0;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const OutputConfigRange&, const OutputConfigRange&) = default;
};

struct OutputConfig {
  unsigned channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// Fills the buffer with interleaved samples: frames x channels of the stream.
using DataCallback = std::function<void(std::span<float> out)>;
// The stream failed; the text is the backend's own.
using ErrorCallback = std::function<void(const std::string& text)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts the callbacks.
  virtual Result<void> start() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Every configuration the device supports, in the device's own order.
  virtual Result<std::vector<OutputConfigRange>> supported_configs() = 0;
  // What the device would choose by itself.
  virtual Result<OutputConfig> default_config() = 0;
  // A stopped stream of 32-bit float samples; other formats are refused.
  virtual Result<std::unique_ptr<OutputStream>> open_stream(const OutputConfig& config,
                                                            DataCallback data,
                                                            ErrorCallback error) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The system's default output device; null when there is none (no sound server, no card).
  virtual std::unique_ptr<OutputDevice> default_device() = 0;
};

// The system's audio output: the RtAudio backend.
std::shared_ptr<AudioOutput> default_audio_output();

}  // namespace korvanta::platform
