// The player: plays one recording on the audio output at a time.
//
// Three threads take part:
//   user-interface thread  holds `Player` handles; sends commands and reads `PlayerShared`; never
//                          waits
//   playback thread        "korvanta-audio": owns the open recording and its output stream,
//                          decodes ahead into the ring, converts channels and rate, jumps over
//                          skip ranges, loops, seeks, records errors
//   output thread          the audio output's data callback: drains the ring, counts the frames
//                          played, stops at a range end or the end of the recording; it never
//                          allocates, locks or waits
// Commands travel over an unbounded channel and are handled strictly in the order they were sent;
// a read right after a send may still show the state before that command. The playback thread
// ends when every `Player` handle is gone.
//
// Positions are frames of the recording's own rate. The output may run at another rate (linear
// resampling) and with other channels (mono goes to every output channel, further source
// channels are dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/mp3index.hpp"
#include "audio/ring.hpp"
#include "audio/source.hpp"
#include "core/channel.hpp"
#include "core/edit.hpp"
#include "core/error.hpp"
#include "platform/audio_output.hpp"

namespace korvanta::audio {

inline constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

// The state that the handle, the playback thread and the output callback share.
struct PlayerShared {
  std::mutex error_mutex;
  // --- protected by error_mutex: the last recorded error, not yet taken
  std::optional<std::string> error;

  // Every field below is a single atomic value.
  std::atomic<uint64_t> base{0};    // playback thread: source frame the current play-out started at
  std::atomic<uint64_t> played{0};  // output callback adds, both reset at a seek: output frames
                                    // delivered since the last seek
  std::atomic<double> ratio{0.0};   // playback thread: source rate / output rate
  std::atomic<uint64_t> length{0};  // playback thread: the recording's length in source frames
  std::atomic<uint64_t> end{kNoFrame};  // playback thread sets, callback clears: range end, or none
  std::atomic<bool> loaded{false};      // playback thread: a recording is open and its stream runs
  std::atomic<bool> playing{false};     // playback thread sets, either clears: frames are delivered
  std::atomic<bool> ended{false};       // playback thread: decoding reached the end or failed
  std::atomic<bool> flush{false};  // playback thread sets, callback acknowledges: seek handshake
  std::atomic<bool> alt_selected{false};  // playback thread: the A/B alternate plays

  // base + played x ratio, without the limit at the length (the addition wraps).
  uint64_t raw_position() const;
  // Prints "korvanta audio: {}" with the error and keeps its text for `take_error`, replacing an
  // error not yet taken.
  void record_error(const Error& error);
};

using Samples = std::shared_ptr<const std::vector<float>>;

namespace command {
struct Load {
  std::filesystem::path path;
  std::shared_ptr<const Mp3Index> index;
  uint64_t frames = 0;
};
struct Unload {};
struct Play {};
struct Toggle {};
struct Seek {
  uint64_t frame = 0;
};
struct PlayRange {
  uint64_t start = 0;
  uint64_t end = 0;
};
struct SetAlt {
  Samples samples;  // interleaved, channels and rate of the loaded recording; null: none
  uint64_t start = 0;
};
struct SelectAlt {
  bool on = false;
};
struct SetLoop {
  std::optional<core::SampleRange> range;
};
struct SetSkips {
  std::vector<core::SampleRange> ranges;  // sorted, not overlapping
};
}  // namespace command

using Command = std::variant<command::Load, command::Unload, command::Play, command::Toggle,
                             command::Seek, command::PlayRange, command::SetAlt, command::SelectAlt,
                             command::SetLoop, command::SetSkips>;

struct UnconnectedPlayer;

// The handle: cheap to copy. Every call returns at once; when the playback thread is gone a
// command is dropped.
class Player {
 public:
  // Starts the playback thread on the system's audio output; a thread that cannot be started
  // ends the process ("spawn audio thread").
  Player();
  // The same on another output (tests use the manual device).
  explicit Player(std::shared_ptr<platform::AudioOutput> output);
  // A handle without a playback thread, for tests of the code that drives the player.
  static UnconnectedPlayer unconnected();

  // Closes the current recording and opens this one on the default output device; `frames` is
  // its length. A failure is recorded for `take_error` and leaves nothing loaded.
  void load(std::filesystem::path path, std::shared_ptr<const Mp3Index> index,
            uint64_t frames) const;
  void unload() const;
  // Plays on; from frame 0 when everything was played.
  void play() const;
  void toggle() const;
  // To `frame` (at most the length); playing or paused stays as it was.
  void seek(uint64_t frame) const;
  // Plays [start, end) and stops exactly at end.
  void play_range(uint64_t start, uint64_t end) const;
  // The A/B alternate: samples of the recording's channels and rate that begin at frame `start`.
  // None first switches back to the recording.
  void set_alt(Samples samples, uint64_t start) const;
  void select_alt(bool on) const;
  // Ignored while nothing is loaded.
  void set_loop(std::optional<core::SampleRange> range) const;
  // Kept across loads.
  void set_skips(std::vector<core::SampleRange> ranges) const;

  bool is_playing() const;
  bool is_loaded() const;
  // min(length, base + played x ratio).
  uint64_t position() const;
  // The last recorded error, once.
  std::optional<std::string> take_error() const;

  // The state the playback thread and the output callback keep up to date.
  const PlayerShared& shared() const { return *shared_; }

 private:
  Player(std::pair<Sender<Command>, Receiver<Command>> channel,
         std::shared_ptr<platform::AudioOutput> output);
  Player(Sender<Command> commands, std::shared_ptr<PlayerShared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)) {}
  void send(Command c) const;
  Sender<Command> commands_;
  std::shared_ptr<PlayerShared> shared_;
};

// The far end of an unconnected handle: `commands` receives what the handle sent, in order, and
// the test writes `shared` as the playback thread would (loaded, playing, base and length for the
// position, an error for `take_error`).
struct UnconnectedPlayer {
  Player player;
  Receiver<Command> commands;
  std::shared_ptr<PlayerShared> shared;
};

// The A/B alternate as a source: `samples` begin at frame `start`; before it, silence.
class BufferSource final : public Source {
 public:
  BufferSource(Samples samples, unsigned channels, uint32_t sample_rate, uint64_t start)
      : samples_(std::move(samples)),
        channels_(channels),
        rate_(sample_rate),
        start_(start),
        position_(start) {}

  unsigned channels() const override { return channels_; }
  uint32_t sample_rate() const override { return rate_; }
  Result<void> seek(uint64_t frame) override {
    position_ = frame;
    return ok();
  }
  // At most 4096 frames a call: zeros up to `start`, then the samples, then the end.
  Result<bool> read(std::vector<float>& out) override;

 private:
  Samples samples_;
  unsigned channels_;
  uint32_t rate_;
  uint64_t start_;
  uint64_t position_;
};

namespace player {

// The playback thread's body: handles commands until every handle is gone.
void run(Receiver<Command> commands, std::shared_ptr<PlayerShared> shared,
         std::shared_ptr<platform::AudioOutput> output);

// The output configuration for a source rate: among the device's 32-bit float ranges that hold the
// rate, the one nearest to two channels (the earliest on a tie), at that rate; else the device's
// default configuration when it is 32-bit float, with its own channels and rate.
Result<platform::OutputConfig> choose_config(platform::OutputDevice& device, uint32_t source_rate);

// What the output callback owns.
struct CallbackState {
  std::shared_ptr<PlayerShared> shared;
  std::shared_ptr<Ring> ring;
  unsigned channels = 0;  // of the output stream
};

// The data callback of the output stream: fills `out` (whole frames) from the ring while playing,
// with silence otherwise. Never allocates, locks or waits.
void output_callback(const CallbackState& state, std::span<float> out);

// The error callback of the output stream: prints "korvanta audio: stream error: {}".
void stream_error(const std::string& error);

}  // namespace player

}  // namespace korvanta::audio
