#include "audio/loudness.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/cache.hpp"
#include "core/channel.hpp"
#include "core/edit.hpp"
#include "core/numeric.hpp"

namespace korvanta::audio::loudness {

namespace {

Error meter_error(int code) {
  const char* name = "NoMem";
  switch (code) {
    case EBUR128_ERROR_INVALID_MODE:
      name = "InvalidMode";
      break;
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
      name = "InvalidChannelIndex";
      break;
    default:
      break;
  }
  return Error::format("loudness meter: {}", name);
}

// The gain that meets both a loudness target and the peak ceiling: the smaller of the two, or
// the one that is a number.
double limited_gain(double to_target, double to_ceiling) {
  return std::fmin(to_target, to_ceiling);
}

constexpr double kCeilingDb = -1.0;
constexpr double kReplayGainReference = -18.0;

double linear(double db) { return std::pow(10.0, db / 20.0); }

// One libebur128 state, destroyed with its owner.
class Ebur128 {
 public:
  Ebur128() = default;
  explicit Ebur128(ebur128_state* st) : st_(st) {}
  Ebur128(Ebur128&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
  Ebur128& operator=(Ebur128&& o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Ebur128() {
    if (st_) ebur128_destroy(&st_);
  }
  ebur128_state* get() const { return st_; }

 private:
  ebur128_state* st_ = nullptr;
};

// At most this many threads measure peaks; a source with more channels gives each several.
// Eight: 7.1 gets a thread per channel, and a recording with more channels shares them instead
// of starting a thread for each.
constexpr unsigned kMostPeakThreads = 8;

// libebur128 makes no meter for more channels (its limit is not in its header) and reports that
// only as a missing state, which would read as "NoMem".
constexpr unsigned kMostChannels = 64;

}  // namespace

// --- Meter ------------------------------------------------------------------------------------

// The momentary loudness comes from one meter over all channels (its channel weights are
// libebur128's own). The true peak, which costs most of the metering (a 4x polyphase
// interpolation of every sample), is measured channel by channel: one mono meter per channel,
// on threads of their own that work on each hop while the loudness meter does. The hop's peak
// is the largest over the channels, so nothing depends on how they are split.
struct Meter::State {
  unsigned channels = 0;
  unsigned stride = 0;  // peak threads; thread k measures channels k, k + stride, ...
  Ebur128 loudness;
  std::vector<Ebur128> peak_meters;  // one per channel

  std::mutex mutex;
  std::condition_variable go;    // a new hop, or stop
  std::condition_variable done;  // every peak thread finished the hop
  // --- protected by mutex
  std::span<const float> hop;  // interleaved; read by the peak threads until they finish
  uint64_t generation = 0;     // counts hops handed out
  unsigned finished = 0;       // peak threads done with the current hop
  std::optional<int> error;    // the first meter error of the hop's peaks
  bool stop = false;
  // --- written by channel c's peak thread during a hop, read by measure_hop after it
  std::vector<double> peaks;

  std::vector<std::thread> threads;

  ~State() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    go.notify_all();
    for (auto& t : threads) t.join();
  }

  void measure_peaks(unsigned first) {
    std::vector<float> mono;
    uint64_t seen = 0;
    for (;;) {
      std::span<const float> samples;
      {
        std::unique_lock lock(mutex);
        go.wait(lock, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        samples = hop;
      }
      const size_t frames = samples.size() / channels;
      int err = EBUR128_SUCCESS;
      for (unsigned c = first; c < channels && err == EBUR128_SUCCESS; c += stride) {
        mono.resize(frames);
        for (size_t i = 0; i < frames; ++i) mono[i] = samples[i * channels + c];
        ebur128_state* st = peak_meters[c].get();
        err = ebur128_add_frames_float(st, mono.data(), frames);
        double sample = 0.0, true_peak = 0.0;
        if (ebur128_prev_sample_peak(st, 0, &sample) != EBUR128_SUCCESS) sample = 0.0;
        if (ebur128_prev_true_peak(st, 0, &true_peak) != EBUR128_SUCCESS) true_peak = 0.0;
        peaks[c] = std::fmax(sample, true_peak);  // a NaN side is passed over
      }
      std::lock_guard lock(mutex);
      if (err != EBUR128_SUCCESS && !error) error = err;
      if (++finished == stride) done.notify_one();
    }
  }
};

Meter::Meter(std::unique_ptr<State> state) : s_(std::move(state)) {}
Meter::Meter(Meter&&) noexcept = default;
Meter& Meter::operator=(Meter&&) noexcept = default;
Meter::~Meter() = default;

Result<Meter> Meter::create(unsigned channels, uint32_t sample_rate) {
  if (channels > kMostChannels) {
    return Error::format("loudness meter: {} channels, more than the {} it takes", channels,
                         kMostChannels);
  }
  auto s = std::make_unique<State>();
  s->channels = channels;
  s->loudness = Ebur128(ebur128_init(channels, sample_rate, EBUR128_MODE_M));
  if (!s->loudness.get()) return meter_error(EBUR128_ERROR_NOMEM);
  for (unsigned c = 0; c < channels; ++c) {
    s->peak_meters.emplace_back(ebur128_init(1, sample_rate, EBUR128_MODE_TRUE_PEAK));
    if (!s->peak_meters.back().get()) return meter_error(EBUR128_ERROR_NOMEM);
  }
  s->peaks.assign(channels, 0.0);
  s->stride = std::min(channels, kMostPeakThreads);
  try {
    for (unsigned k = 0; k < s->stride; ++k) {
      s->threads.emplace_back([st = s.get(), k] { st->measure_peaks(k); });
    }
  } catch (const std::system_error& e) {
    return Error::format("loudness meter: could not start a thread: {}", e.what());
  }
  return Meter(std::move(s));
}

unsigned Meter::channels() const { return s_->channels; }

// --- Measuring --------------------------------------------------------------------------------

Result<void> measure_hop(Meter& meter, unsigned channels, std::span<const float> hop,
                         core::LoudnessMap& map) {
  Meter::State& s = *meter.s_;
  if (channels != s.channels) return meter_error(EBUR128_ERROR_INVALID_CHANNEL_INDEX);
  const size_t frames = hop.size() / channels;
  hop = hop.first(frames * channels);
  {
    std::lock_guard lock(s.mutex);
    s.hop = hop;
    s.finished = 0;
    s.error.reset();
    ++s.generation;
  }
  s.go.notify_all();

  int err = ebur128_add_frames_float(s.loudness.get(), hop.data(), frames);
  double momentary = -std::numeric_limits<double>::infinity();
  if (err != EBUR128_SUCCESS ||
      ebur128_loudness_momentary(s.loudness.get(), &momentary) != EBUR128_SUCCESS) {
    momentary = -std::numeric_limits<double>::infinity();
  }
  const double energy = std::isfinite(momentary) ? std::pow(10.0, (momentary + 0.691) / 10.0) : 0.0;

  // The peak threads read the hop until they are done: wait for them whatever happened here.
  {
    std::unique_lock lock(s.mutex);
    s.done.wait(lock, [&] { return s.finished == s.stride; });
    if (err == EBUR128_SUCCESS && s.error) err = *s.error;
  }
  if (err != EBUR128_SUCCESS) return meter_error(err);

  double peak = 0.0;
  for (double p : s.peaks) peak = std::fmax(peak, p);
  map.block_energy.push_back(static_cast<float>(energy));
  map.peak.push_back(static_cast<float>(peak));
  return ok();
}

namespace {

// Hops of decoded samples, cut on a thread of their own so that decoding runs beside the meter
// (the meter's true-peak interpolation takes most of the time). The thread reads the source to
// its end and sends each whole hop, then the short rest, or the first read error; it stops when
// the receiver is gone. At most kHopsAhead hops wait in the channel: four (0.4 s of audio) even
// out the decoder's uneven reads without holding more than a few hundred KiB.
constexpr size_t kHopsAhead = 4;
using HopMessage = Result<std::vector<float>>;

void cut_hops(Source& source, size_t hop_samples, const Sender<HopMessage>& out) {
  std::vector<float> samples;
  samples.reserve(2 * hop_samples);
  for (;;) {
    auto more = source.read(samples);
    if (!more) {
      (void)out.send(std::move(more).error());
      return;
    }
    size_t pos = 0;
    for (; samples.size() - pos >= hop_samples; pos += hop_samples) {
      const auto first = samples.begin() + static_cast<ptrdiff_t>(pos);
      if (!out.send(std::vector<float>(first, first + static_cast<ptrdiff_t>(hop_samples)))) return;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(pos));
    if (!*more) {
      if (!samples.empty()) (void)out.send(std::move(samples));
      return;
    }
  }
}

}  // namespace

Result<core::LoudnessMap> analyze_source(Source& source, uint64_t expected_frames,
                                         const ProgressFn& progress) {
  const unsigned channels = source.channels();
  const uint32_t rate = source.sample_rate();
  Meter meter = KORVANTA_TRY(Meter::create(channels, rate));

  core::LoudnessMap map;
  map.hop = std::max<uint64_t>(1, rate / 10);
  const size_t hop_samples = static_cast<size_t>(map.hop) * channels;
  // One entry per hop; the scan's length tells how many there will be (a damaged cache may
  // claim anything, so the reservation is capped at a day of hops).
  const uint64_t expected_hops = expected_frames / map.hop + 1;
  const size_t reserve = static_cast<size_t>(std::min<uint64_t>(expected_hops, 24 * 3600 * 10));
  map.block_energy.reserve(reserve);
  map.peak.reserve(reserve);

  auto [tx, rx] = channel<HopMessage>(kHopsAhead);
  std::thread decoder;
  try {
    decoder = std::thread(
        [&source, hop_samples, tx = std::move(tx)] { cut_hops(source, hop_samples, tx); });
  } catch (const std::system_error& e) {
    return Error::format("could not start a thread: {}", e.what());
  }
  // Whatever ends the loop, the decoder stops (its next send fails once the receiver is gone)
  // and is joined before the source goes back to the caller.
  std::optional<Receiver<HopMessage>> hops(std::move(rx));
  struct Join {
    std::optional<Receiver<HopMessage>>& hops;
    std::thread& decoder;
    ~Join() {
      hops.reset();
      decoder.join();
    }
  } join{hops, decoder};

  const uint64_t total = std::max<uint64_t>(1, expected_frames);
  uint64_t reported = 0;
  while (auto hop = hops->recv()) {
    if (!*hop) return std::move(*hop).error();
    KORVANTA_TRY(measure_hop(meter, channels, **hop, map));
    const uint64_t done = sat_mul(sat_mul(map.block_energy.size(), map.hop), 100) / total;
    const uint64_t percent = std::min<uint64_t>(done, 100);
    if (percent > reported) {
      reported = percent;
      if (progress) progress(static_cast<float>(percent) / 100.0f);
    }
  }
  return map;
}

Result<core::LoudnessMap> analyze(const std::filesystem::path& path, const Scan& scan,
                                  const ProgressFn& progress) {
  // The source only reads the index, and `scan` outlives it: a non-owning pointer spares a copy
  // of every frame offset.
  std::shared_ptr<const Mp3Index> index;
  if (scan.mp3)
    index = std::shared_ptr<const Mp3Index>(std::shared_ptr<const Mp3Index>(), &*scan.mp3);
  std::unique_ptr<Source> source = KORVANTA_TRY(source::open(path, std::move(index)));
  return analyze_source(*source, scan.info.frames, progress);
}

Result<core::LoudnessMap> load_or_analyze(const std::filesystem::path& path, const Scan& scan,
                                          const ProgressFn& progress) {
  return scan::load_or_compute<core::LoudnessMap>(path, scan::kLoudnessExt, scan::kLoudnessMagic,
                                                  "loudness",
                                                  [&] { return analyze(path, scan, progress); });
}

// --- Export gains -----------------------------------------------------------------------------

void plan_gains(std::span<ExportTrack> tracks, const core::LoudnessMap& map,
                core::Normalize::Mode mode, float target, bool apply) {
  using Mode = core::Normalize::Mode;
  const double goal = target;

  std::vector<core::SampleRange> all;
  all.reserve(tracks.size());
  for (const ExportTrack& t : tracks) all.push_back({t.start, t.end});
  const core::RangeLoudness album = core::measure_ranges(map, all);

  const double album_gain = mode == Mode::Album && apply && album.lufs
                                ? limited_gain(goal - *album.lufs, kCeilingDb - album.peak_db)
                                : 0.0;
  const bool album_pair = mode != Mode::Track && album.lufs.has_value();

  for (ExportTrack& t : tracks) {
    const core::RangeLoudness own = core::measure_range(map, t.start, t.end);
    double g = 0.0;
    if (apply && mode == Mode::Track && own.lufs) {
      g = limited_gain(goal - *own.lufs, kCeilingDb - own.peak_db);
    } else if (apply && mode == Mode::Album) {
      g = album_gain;
    }
    t.gain_db = g;

    if (!own.lufs) {
      t.replay_gain.reset();
      continue;
    }
    ReplayGain rg;
    if (album_pair) {
      rg.album = {kReplayGainReference - (*album.lufs + g), linear(album.peak_db + g)};
    }
    rg.track_gain_db = kReplayGainReference - (*own.lufs + g);
    rg.track_peak = linear(g + own.peak_db);
    t.replay_gain = rg;
  }
}

}  // namespace korvanta::audio::loudness
