#include "platform/audio_output_rtaudio.hpp"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::platform {
namespace {

// 1024 frames a buffer (23 ms at 44.1 kHz): measured paced at real time on a PulseAudio null
// sink, while 0 (RtAudio's "smallest possible") makes the callback thread spin. Four of them give
// the sound server about 90 ms to ride out a late callback.
constexpr unsigned kBufferFrames = 1024;
constexpr unsigned kBuffers = 4;
// RtAudio's ALSA backend reports an underrun that it recovered from as this warning.
constexpr std::string_view kAlsaUnderrun = "RtApiAlsa::callbackEvent: audio write error, underrun.";

bool compiled(RtAudio::Api api) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), api) != apis.end();
}

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints every failed lookup of its configuration ("cannot find card '0'") to standard
// error unless a handler takes the messages. The handler is process-wide; nothing else here talks
// to ALSA.
void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&ignore_alsa_error); });
}

class RtStream;

// RtAudio's error callback carries no user pointer. Every thread that can report an error for a
// stream marks the stream here first: the device thread in each data callback, the control thread
// around each RtAudio call it makes.
thread_local RtStream* t_stream = nullptr;
thread_local bool t_control = false;

class RtStream final : public OutputStream {
 public:
  RtStream(std::shared_ptr<RtAudio> rt, unsigned channels, DataCallback data, ErrorCallback error)
      : rt_(std::move(rt)), channels_(channels), data_(std::move(data)), error_(std::move(error)) {}

  ~RtStream() override {
    closing_ = true;
    const ControlCall guard(this);
    try {
      if (rt_->isStreamRunning()) rt_->abortStream();
    } catch (const std::exception&) {}
    try {
      if (rt_->isStreamOpen()) rt_->closeStream();  // joins RtAudio's callback thread
    } catch (const std::exception&) {}
  }

  Result<void> open(unsigned device, uint32_t rate) {
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = channels_;
    RtAudio::StreamOptions options;
    options.numberOfBuffers = kBuffers;
    unsigned frames = kBufferFrames;
    return call([&] {
      rt_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &RtStream::on_data, this,
                      &options, &RtStream::on_error);
    });
  }

  Result<void> start() override {
    return call([&] { rt_->startStream(); });
  }

 private:
  struct ControlCall {
    explicit ControlCall(RtStream* s) : prev_stream(t_stream), prev_control(t_control) {
      t_stream = s;
      t_control = true;
    }
    ~ControlCall() {
      t_stream = prev_stream;
      t_control = prev_control;
    }
    ControlCall(const ControlCall&) = delete;
    ControlCall& operator=(const ControlCall&) = delete;
    RtStream* prev_stream;
    bool prev_control;
  };

  // Runs an RtAudio call on the control thread. RtAudio reports a failure either by throwing or,
  // once the stream has an error callback, through that callback.
  template <typename F>
  Result<void> call(F&& f) {
    sync_error_.reset();
    const ControlCall guard(this);
    try {
      f();
    } catch (const std::exception& e) {
      return Error(e.what());
    }
    if (sync_error_) return Error(*sync_error_);
    return ok();
  }

  static int on_data(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtStream*>(user);
    t_stream = self;
    std::span<float> buffer(static_cast<float*>(out), size_t{frames} * self->channels_);
    if (self->failed_.load()) {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      return 2;  // abort: RtAudio stops the stream and its thread sleeps until it is closed
    }
    self->data_(buffer);
    return 0;
  }

  static void on_error(RtAudioError::Type, const std::string& text) {
    if (RtStream* self = t_stream) self->report(text);
  }

  void report(const std::string& text) {
    if (closing_.load()) return;
    if (t_control) {
      sync_error_ = text;  // returned by the call in progress on this, the control thread
      return;
    }
    if (text == kAlsaUnderrun) return;
    if (!failed_.exchange(true)) error_(text);
  }

  std::shared_ptr<RtAudio> rt_;
  const unsigned channels_;
  const DataCallback data_;
  const ErrorCallback error_;
  std::atomic<bool> failed_{false};        // set once by the device thread; read by it in on_data
  std::atomic<bool> closing_{false};       // set by the control thread before it stops the stream
  std::optional<std::string> sync_error_;  // --- control thread only
};

class RtDevice final : public OutputDevice {
 public:
  RtDevice(std::shared_ptr<RtAudio> rt, unsigned id, RtAudio::DeviceInfo info)
      : rt_(std::move(rt)), id_(id), info_(std::move(info)) {}

  // RtAudio lists discrete rates and a largest channel count; it takes 32-bit floats from us
  // whatever the device's own formats and converts them.
  Result<std::vector<OutputConfigRange>> supported_configs() override {
    std::vector<OutputConfigRange> out;
    for (unsigned ch = 1; ch <= info_.outputChannels; ++ch) {
      for (unsigned rate : info_.sampleRates) out.push_back({ch, rate, rate, SampleFormat::F32});
    }
    return out;
  }

  Result<OutputConfig> default_config() override {
    uint32_t rate = info_.preferredSampleRate;
    if (rate == 0 && !info_.sampleRates.empty()) {
      rate = *std::max_element(info_.sampleRates.begin(), info_.sampleRates.end());
    }
    if (rate == 0) return Error("the device reports no sample rate");
    return OutputConfig{info_.outputChannels, rate, SampleFormat::F32};
  }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputConfig& config, DataCallback data,
                                                    ErrorCallback error) override {
    if (config.format != SampleFormat::F32) return Error("only 32-bit float streams are supported");
    if (config.channels == 0) return Error("a stream needs at least one channel");
    auto stream =
        std::make_unique<RtStream>(rt_, config.channels, std::move(data), std::move(error));
    KORVANTA_TRY(stream->open(id_, config.sample_rate));
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<RtAudio> rt_;  // one RtAudio holds one stream; a stream keeps it alive
  unsigned id_;
  RtAudio::DeviceInfo info_;
};

class RtAudioOutput final : public AudioOutput {
 public:
  std::unique_ptr<OutputDevice> default_device() override {
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
      if (!compiled(api)) continue;
      if (api == RtAudio::LINUX_ALSA) silence_alsa();
      try {
        auto rt = std::make_shared<RtAudio>(api);
        rt->showWarnings(false);
        const unsigned count = rt->getDeviceCount();
        if (count == 0) continue;
        const unsigned id = rt->getDefaultOutputDevice();
        if (id >= count) continue;
        RtAudio::DeviceInfo info = rt->getDeviceInfo(id);
        if (!info.probed || info.outputChannels == 0) continue;
        return std::make_unique<RtDevice>(std::move(rt), id, std::move(info));
      } catch (const std::exception&) {
        continue;
      }
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<AudioOutput> rtaudio_output() { return std::make_shared<RtAudioOutput>(); }

std::shared_ptr<AudioOutput> default_audio_output() { return rtaudio_output(); }

}  // namespace korvanta::platform
