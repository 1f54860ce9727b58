#include "audio/player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "core/numeric.hpp"
#include "platform/thread.hpp"

namespace korvanta::audio {
namespace {

using platform::OutputConfig;
using platform::SampleFormat;

// Most frames a BufferSource read (the A/B alternate, in memory) delivers: 4096, as many as the
// playback thread converts in one step (kDecodeFrames).
constexpr uint64_t kBlockFrames = 4096;
// The ring must have room for this many output frames before another block is decoded: 4096
// (93 ms at 44.1 kHz) fills the 0.3 s ring in a few steps, each long enough to be worth a wake-up.
constexpr size_t kDecodeFrames = 4096;
// Samples reserved for the decode and staging buffers: a stereo block of 4096 frames.
constexpr size_t kBufferRoom = 8192;
constexpr auto kIdleWait = std::chrono::milliseconds(5);
constexpr auto kFlushPoll = std::chrono::microseconds(500);
constexpr auto kFlushTimeout = std::chrono::milliseconds(250);

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Source frames that `played` output frames stand for.
uint64_t source_frames(uint64_t played, double ratio) {
  return sat_u64(static_cast<double>(played) * ratio);
}

// Appends one frame of k output samples: a single channel goes to every output channel; otherwise
// output channel j takes channel j, and 0 where the frame has no such channel.
void map_frame(std::span<const float> frame, unsigned k, std::vector<float>& out) {
  for (unsigned j = 0; j < k; ++j) {
    out.push_back(frame.size() == 1 ? frame[0] : (j < frame.size() ? frame[j] : 0.0f));
  }
}

// The open recording; playback thread only.
struct LoadedRecording {
  std::optional<core::SampleRange> loop;
  std::unique_ptr<platform::OutputStream> stream;  // destroying it stops the output callback
  std::vector<float> carry;         // last source frame of the previous block, for interpolation
  std::vector<float> interpolated;  // scratch for one interpolated frame
  double step = 1.0;                // source rate / output rate
  double interpolation = 0.0;       // source position relative to the next interpolation list
  std::vector<float> decode;        // receives each read of the source
  std::vector<float> staging;       // converted output samples not yet in the ring
  size_t staged = 0;                // how many of them were copied into the ring
  std::unique_ptr<Source> source;   // the recording, or a BufferSource while the alternate plays
  std::shared_ptr<Ring> ring;       // shared with the output callback
  std::unique_ptr<Source> stashed;  // the recording while the alternate plays
  Samples alt;                      // stored by SetAlt
  uint64_t alt_start = 0;
  unsigned channels = 0;         // of the output stream
  size_t threshold = 0;          // free samples the ring needs before another block is decoded
  uint64_t decode_position = 0;  // source frame the next decoded block starts at
  bool source_ended = false;     // the source answered false, or a read or seek failed
  bool stopped_at_skip = false;  // decoding reached a skip range and waits for a seek

  bool staging_copied() const { return staged >= staging.size(); }
};

// The playback thread's state and what it does with each command.
class Playback {
 public:
  Playback(std::shared_ptr<PlayerShared> shared, std::shared_ptr<platform::AudioOutput> output)
      : shared_(std::move(shared)), output_(std::move(output)) {}

  // Whether the thread may sleep until the next command: nothing to decode now.
  bool idle() const {
    return !rec_ || rec_->source_ended || rec_->stopped_at_skip ||
           rec_->ring->free() < rec_->threshold;
  }

  void handle(Command command);
  void fill();
  void follow_loop();
  void follow_skips();
  void close();

 private:
  void load(const command::Load& c);
  Result<LoadedRecording> open(const command::Load& c);
  void unload();
  void start();
  void seek(uint64_t frame);
  void select_alt(bool on);
  void convert(std::span<const float> block, unsigned c);

  std::vector<core::SampleRange> skips_;
  std::optional<LoadedRecording> rec_;
  std::shared_ptr<PlayerShared> shared_;
  std::shared_ptr<platform::AudioOutput> output_;
};

void Playback::handle(Command command) {
  PlayerShared& sh = *shared_;
  std::visit(Overloaded{
                 [&](command::Load& c) { load(c); },
                 [&](command::Unload&) { unload(); },
                 [&](command::Play&) {
                   sh.end = kNoFrame;
                   start();
                 },
                 [&](command::Toggle&) {
                   sh.end = kNoFrame;
                   if (sh.playing) {
                     sh.playing = false;
                   } else {
                     start();
                   }
                 },
                 [&](command::Seek& c) {
                   sh.end = kNoFrame;
                   seek(c.frame);
                 },
                 [&](command::PlayRange& c) {
                   seek(c.start);
                   sh.end = c.end;
                   start();
                 },
                 [&](command::SetAlt& c) {
                   if (!c.samples) select_alt(false);
                   if (rec_) {
                     rec_->alt = std::move(c.samples);
                     rec_->alt_start = c.start;
                   }
                 },
                 [&](command::SelectAlt& c) { select_alt(c.on); },
                 [&](command::SetLoop& c) {
                   if (rec_) rec_->loop = c.range;
                 },
                 [&](command::SetSkips& c) {
                   skips_ = std::move(c.ranges);
                   if (!rec_) return;
                   const bool playing = sh.playing;
                   const uint64_t end = sh.end;
                   seek(sh.raw_position());
                   sh.playing = playing;
                   sh.end = end;
                 },
             },
             command);
}

void Playback::load(const command::Load& c) {
  unload();
  auto rec = open(c);
  if (!rec) {
    shared_->record_error(rec.error());
    return;
  }
  rec_ = std::move(*rec);
  shared_->loaded = true;
}

Result<LoadedRecording> Playback::open(const command::Load& c) {
  std::unique_ptr<Source> source = KORVANTA_TRY(source::open(c.path, c.index));
  const uint32_t rate = source->sample_rate();
  std::unique_ptr<platform::OutputDevice> device = output_->default_device();
  if (!device) return Error("no audio output device");
  const OutputConfig config = KORVANTA_TRY(player::choose_config(*device, rate));
  const unsigned k = config.channels;
  const uint32_t out_rate = config.sample_rate;
  // 0.3 s of output, and at least one frame.
  const uint64_t capacity = std::max<uint64_t>(uint64_t{k} * out_rate * 3 / 10, k);
  auto ring = std::make_shared<Ring>(static_cast<size_t>(capacity));

  PlayerShared& sh = *shared_;
  sh.length = c.frames;
  sh.base = 0;
  sh.played = 0;
  sh.ended = false;
  sh.ratio = static_cast<double>(rate) / static_cast<double>(out_rate);

  const player::CallbackState state{shared_, ring, k};
  std::unique_ptr<platform::OutputStream> stream = KORVANTA_TRY_CTX(
      device->open_stream(
          config, [state](std::span<float> out) { player::output_callback(state, out); },
          &player::stream_error),
      "opening audio output");
  KORVANTA_TRY_CTX(stream->start(), "starting audio output");

  LoadedRecording rec;
  rec.stream = std::move(stream);
  rec.step = static_cast<double>(rate) / static_cast<double>(out_rate);
  rec.decode.reserve(kBufferRoom);
  rec.staging.reserve(kBufferRoom);
  rec.source = std::move(source);
  rec.ring = std::move(ring);
  rec.channels = k;
  // Decode while room for 4096 output frames is free, or half the ring when the ring is smaller
  // than that (low output rates): at 8 to 12 kHz 0.3 s holds fewer than 4096 frames.
  rec.threshold = std::min<size_t>(size_t{k} * kDecodeFrames, rec.ring->capacity() / 2);
  return rec;
}

void Playback::unload() {
  PlayerShared& sh = *shared_;
  sh.playing = false;
  sh.loaded = false;
  close();
  sh.alt_selected = false;
  sh.base = 0;
  sh.played = 0;
  sh.length = 0;
  sh.ended = false;
  sh.flush = false;
}

void Playback::close() {
  if (!rec_) return;
  rec_->stream.reset();  // no callback runs once this returns
  rec_.reset();
}

void Playback::start() {
  if (rec_ && rec_->source_ended && rec_->ring->available() == 0 && rec_->staging_copied() &&
      shared_->end == kNoFrame) {
    seek(0);
  }
  shared_->playing = true;
}

void Playback::seek(uint64_t frame) {
  if (!rec_) return;
  LoadedRecording& r = *rec_;
  PlayerShared& sh = *shared_;
  const uint64_t p = std::min(frame, sh.length.load());
  // `ended` is cleared before the flush request: the callback that discards the ring must not
  // take the old end of the source for the end of this play-out and stop playing.
  sh.ended = false;
  sh.played = 0;
  sh.flush = true;
  sh.base = p;
  const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
  while (sh.flush && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFlushPoll);
  }
  sh.flush = false;
  r.ring->discard();  // the callback has let go of the ring, and nothing new was pushed
  sh.played = 0;

  r.staging.clear();
  r.staged = 0;
  r.interpolation = 0.0;
  r.carry.clear();
  r.decode_position = p;
  r.source_ended = false;
  r.stopped_at_skip = false;
  sh.ended = false;
  if (auto sought = r.source->seek(p); !sought) {
    r.source_ended = true;
    sh.ended = true;
    sh.record_error(std::move(sought).error().context("seek failed"));
  }
}

void Playback::select_alt(bool on) {
  if (!rec_) return;
  LoadedRecording& r = *rec_;
  const uint64_t p = shared_->raw_position();
  if (on) {
    if (r.stashed || !r.alt) return;
    auto buffer = std::make_unique<BufferSource>(r.alt, r.source->channels(),
                                                 r.source->sample_rate(), r.alt_start);
    r.stashed = std::move(r.source);
    r.source = std::move(buffer);
    shared_->alt_selected = true;
  } else {
    if (!r.stashed) return;
    r.source = std::move(r.stashed);  // drops the alternate's source
    r.stashed.reset();
    shared_->alt_selected = false;
  }
  seek(p);
}

void Playback::fill() {
  if (!rec_) return;
  LoadedRecording& r = *rec_;
  for (;;) {
    if (!r.staging_copied()) {
      size_t n = std::min(r.ring->free(), r.staging.size() - r.staged);
      n -= n % r.channels;
      r.staged += r.ring->push(std::span<const float>(r.staging).subspan(r.staged, n));
      if (!r.staging_copied()) return;
    }
    if (r.source_ended || r.stopped_at_skip || r.ring->free() < r.threshold) return;

    const uint64_t p = r.decode_position;
    std::optional<uint64_t> next_skip;
    for (const core::SampleRange& s : skips_) {
      if (p < s.end) {
        if (p >= s.start) {
          r.stopped_at_skip = true;
          return;
        }
        next_skip = s.start;
        break;
      }
    }

    r.decode.clear();
    auto more = r.source->read(r.decode);
    if (!more || !*more) {
      if (!more) fmt::print(stderr, "korvanta audio: decode error: {}\n", more.error().message());
      r.source_ended = true;
      shared_->ended = true;
      return;
    }
    r.staging.clear();
    r.staged = 0;
    const unsigned c = std::max(r.source->channels(), 1u);
    size_t n = r.decode.size();
    const uint64_t next = p + n / c;
    if (next_skip && *next_skip < next) {
      n = static_cast<size_t>(*next_skip - p) * c;
      r.stopped_at_skip = true;
    }
    r.decode_position = next;
    convert(std::span<const float>(r.decode).first(n - n % c), c);
  }
}

void Playback::convert(std::span<const float> block, unsigned c) {
  LoadedRecording& r = *rec_;
  const size_t frames = block.size() / c;
  if (std::abs(r.step - 1.0) < 1e-9) {
    for (size_t i = 0; i < frames; ++i) map_frame(block.subspan(i * c, c), r.channels, r.staging);
    return;
  }
  // Linear interpolation over the carried frame followed by the block's frames.
  const bool carried = !r.carry.empty();
  const size_t m = frames + (carried ? 1 : 0);
  const auto frame = [&](size_t i) -> std::span<const float> {
    if (carried) {
      if (i == 0) return r.carry;
      --i;
    }
    return block.subspan(i * c, c);
  };
  if (m >= 2) {
    double w = r.interpolation;
    const auto last = static_cast<double>(m - 1);
    while (w < last) {
      const auto i = static_cast<size_t>(w);
      const auto f = static_cast<float>(w - static_cast<double>(i));
      const std::span<const float> a = frame(i);
      const std::span<const float> b = frame(i + 1);
      r.interpolated.resize(std::min(a.size(), b.size()));
      for (size_t j = 0; j < r.interpolated.size(); ++j)
        r.interpolated[j] = b[j] * f + a[j] * (1 - f);
      map_frame(r.interpolated, r.channels, r.staging);
      w += r.step;
    }
    r.interpolation = w - last;
    const std::span<const float> tail = frame(m - 1);  // a frame of the block, as m - 1 >= 1
    r.carry.assign(tail.begin(), tail.end());
  } else if (m == 1) {
    if (!carried) r.carry.assign(block.begin(), block.end());
  } else {
    r.carry.clear();
  }
}

void Playback::follow_loop() {
  if (!rec_ || !rec_->loop) return;
  LoadedRecording& r = *rec_;
  PlayerShared& sh = *shared_;
  const core::SampleRange loop = *r.loop;
  if (sh.end == kNoFrame && !sh.playing && r.source_ended && r.ring->available() == 0 &&
      r.staging_copied()) {
    // The loop's end lies beyond the recording's: everything was played, so start over.
    seek(loop.start);
    sh.playing = true;
  } else if (sh.playing && sh.raw_position() >= loop.end) {
    seek(loop.start);
  }
}

void Playback::follow_skips() {
  PlayerShared& sh = *shared_;
  if (!sh.playing) return;
  const uint64_t position = sh.raw_position();
  for (const core::SampleRange& s : skips_) {
    if (s.start <= position && position < s.end) {
      const uint64_t end = sh.end;
      seek(s.end);
      sh.end = end;
      if (s.end >= sh.length) sh.playing = false;
      return;
    }
  }
}

}  // namespace

uint64_t PlayerShared::raw_position() const {
  return base.load() + source_frames(played.load(), ratio.load());  // wraps
}

void PlayerShared::record_error(const Error& e) {
  const std::string text = e.message();
  fmt::print(stderr, "korvanta audio: {}\n", text);
  std::lock_guard lock(error_mutex);
  error = text;
}

Result<bool> BufferSource::read(std::vector<float>& out) {
  const uint64_t frames = samples_ ? samples_->size() / channels_ : 0;
  const uint64_t e = sat_add(start_, frames);
  if (position_ >= e) return false;
  if (position_ < start_) {
    const uint64_t n = std::min(start_ - position_, kBlockFrames);
    out.insert(out.end(), static_cast<size_t>(n * channels_), 0.0f);
    position_ += n;
  } else {
    const uint64_t n = std::min(e - position_, kBlockFrames);
    const auto first =
        samples_->begin() + static_cast<std::ptrdiff_t>((position_ - start_) * channels_);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n * channels_));
    position_ += n;
  }
  return true;
}

Player::Player() : Player(platform::default_audio_output()) {}

Player::Player(std::shared_ptr<platform::AudioOutput> output)
    : Player(channel<Command>(), std::move(output)) {}

Player::Player(std::pair<Sender<Command>, Receiver<Command>> ch,
               std::shared_ptr<platform::AudioOutput> output)
    : commands_(std::move(ch.first)), shared_(std::make_shared<PlayerShared>()) {
  try {
    std::thread(&player::run, std::move(ch.second), shared_, std::move(output)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "spawn audio thread: {}\n", e.what());
    std::abort();
  }
}

UnconnectedPlayer Player::unconnected() {
  auto [tx, rx] = channel<Command>();
  auto shared = std::make_shared<PlayerShared>();
  return UnconnectedPlayer{Player(std::move(tx), shared), std::move(rx), shared};
}

void Player::send(Command c) const { (void)commands_.send(std::move(c)); }

void Player::load(std::filesystem::path path, std::shared_ptr<const Mp3Index> index,
                  uint64_t frames) const {
  send(command::Load{std::move(path), std::move(index), frames});
}
void Player::unload() const { send(command::Unload{}); }
void Player::play() const { send(command::Play{}); }
void Player::toggle() const { send(command::Toggle{}); }
void Player::seek(uint64_t frame) const { send(command::Seek{frame}); }
void Player::play_range(uint64_t start, uint64_t end) const {
  send(command::PlayRange{start, end});
}
void Player::set_alt(Samples samples, uint64_t start) const {
  send(command::SetAlt{std::move(samples), start});
}
void Player::select_alt(bool on) const { send(command::SelectAlt{on}); }
void Player::set_loop(std::optional<core::SampleRange> range) const {
  send(command::SetLoop{range});
}
void Player::set_skips(std::vector<core::SampleRange> ranges) const {
  send(command::SetSkips{std::move(ranges)});
}

bool Player::is_playing() const { return shared_->playing; }
bool Player::is_loaded() const { return shared_->loaded; }
uint64_t Player::position() const {
  return std::min(shared_->length.load(), shared_->raw_position());
}

std::optional<std::string> Player::take_error() const {
  std::lock_guard lock(shared_->error_mutex);
  return std::exchange(shared_->error, std::nullopt);
}

namespace player {

void run(Receiver<Command> commands, std::shared_ptr<PlayerShared> shared,
         std::shared_ptr<platform::AudioOutput> output) {
  platform::set_thread_name("korvanta-audio");
  Playback playback(std::move(shared), std::move(output));
  for (;;) {
    std::optional<Command> command =
        playback.idle() ? commands.recv_timeout(kIdleWait) : commands.try_recv();
    if (!command && commands.disconnected()) break;
    while (command) {
      playback.handle(std::move(*command));
      command = commands.try_recv();
    }
    playback.fill();
    playback.follow_loop();
    playback.follow_skips();
  }
  playback.close();
}

Result<OutputConfig> choose_config(platform::OutputDevice& device, uint32_t source_rate) {
  const std::vector<platform::OutputConfigRange> ranges =
      KORVANTA_TRY_CTX(device.supported_configs(), "querying output configs");
  const auto distance = [](unsigned channels) {
    return channels > 2 ? channels - 2 : 2 - channels;
  };
  const platform::OutputConfigRange* best = nullptr;
  for (const platform::OutputConfigRange& r : ranges) {
    if (r.format != SampleFormat::F32 || source_rate < r.min_rate || source_rate > r.max_rate)
      continue;
    if (!best || distance(r.channels) < distance(best->channels)) best = &r;
  }
  if (best) return OutputConfig{best->channels, source_rate, SampleFormat::F32};
  const OutputConfig fallback =
      KORVANTA_TRY_CTX(device.default_config(), "no default output config");
  if (fallback.format != SampleFormat::F32) return Error("output device has no f32 format");
  return fallback;
}

void output_callback(const CallbackState& state, std::span<float> out) {
  PlayerShared& sh = *state.shared;
  Ring& ring = *state.ring;
  const size_t n = out.size();
  const size_t k = state.channels;
  if (sh.flush) {
    ring.discard();
    sh.played = 0;
    sh.flush = false;
  }
  if (!sh.playing) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  size_t limit = n;
  const uint64_t end = sh.end;
  const double ratio = sh.ratio;
  if (end != kNoFrame) {
    const double e = static_cast<double>(end) -
                     (static_cast<double>(sh.played.load()) * ratio + static_cast<double>(sh.base));
    const uint64_t frames = sat_u64(std::ceil(std::max(e, 0.0) / ratio));
    limit = static_cast<size_t>(std::min<uint64_t>(n, sat_mul(frames, k)));
  }
  const size_t available = ring.available();
  const size_t copied = ring.pop(out.first(std::min(available, limit)));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(copied), out.end(), 0.0f);
  sh.played.fetch_add(copied / k);
  if (limit < n && available >= limit) {
    sh.playing = false;  // the range end was reached
    sh.end = kNoFrame;
  } else if (copied < n && sh.ended && ring.available() == 0) {
    sh.playing = false;  // the recording has been played out
  }
}

void stream_error(const std::string& error) {
  fmt::print(stderr, "korvanta audio: stream error: {}\n", error);
}

}  // namespace player

}  // namespace korvanta::audio
