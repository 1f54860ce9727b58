// The loudness analysis of a recording and the export gains planned from it.
//
// The analysis decodes the whole file once through an EBU R128 meter (libebur128) and keeps, for
// every hop of a tenth of a second, the momentary loudness as a block energy and the hop's peak
// (`core::LoudnessMap`). Every later measurement of tracks or of the whole recording reads the
// map (`core::measure_ranges`) and never decodes again. The map goes through the loudness cache
// (cache.hpp), so an unchanged recording is analysed once.
//
// Units: frames are sample frames of the recording's own rate; loudness in LUFS, gains and peaks
// in dB relative to full scale, except the linear peaks of the map and of `ReplayGain`.
//
// The analysis runs on whichever thread calls it (the scan thread, or the export thread when an
// export needs a map nobody holds yet), which meters the loudness while helper threads of its own
// decode the next hops and measure the true peaks channel by channel; all of them have ended when
// it returns. A finished map is immutable and shared as `SharedLoudnessMap`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/export_track.hpp"
#include "audio/progress.hpp"
#include "audio/scan.hpp"
#include "audio/source.hpp"
#include "core/error.hpp"
#include "core/export_settings.hpp"
#include "core/loudness.hpp"

namespace korvanta::audio {

using SharedLoudnessMap = std::shared_ptr<const core::LoudnessMap>;

namespace loudness {

// An EBU R128 meter over interleaved float frames: the momentary loudness (the last 400 ms) and
// the sample and true peak of each hop. It measures the peaks of its channels on threads of its
// own while a hop is measured. Move-only; used by one thread at a time.
class Meter {
 public:
  // Fails with "loudness meter: {} channels, more than the 64 it takes" for more than 64
  // channels, and otherwise with "loudness meter: {}" and the meter's error name ("NoMem",
  // "InvalidMode" or "InvalidChannelIndex"); libebur128 gives no reason when it cannot create a
  // meter (for a channel count it takes, the cause is memory), so that is "NoMem".
  static Result<Meter> create(unsigned channels, uint32_t sample_rate);

  Meter(Meter&&) noexcept;
  Meter& operator=(Meter&&) noexcept;
  ~Meter();

  unsigned channels() const;

 private:
  friend Result<void> measure_hop(Meter& meter, unsigned channels, std::span<const float> hop,
                                  core::LoudnessMap& map);
  struct State;
  explicit Meter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Adds the frames of one hop (interleaved, `channels` samples a frame; a final hop may be short)
// to the meter and appends one entry to the map: the block energy 10^((M + 0.691) / 10) of the
// momentary loudness M after the hop (0 when M is not finite), and the largest peak over the
// channels of the hop's frames (true peak, never below the sample peak). A meter error, or a
// channel count other than the meter's ("InvalidChannelIndex"), fails with "loudness meter: {}"
// and appends nothing.
Result<void> measure_hop(Meter& meter, unsigned channels, std::span<const float> hop,
                         core::LoudnessMap& map);

// The map of a source read from its current position to its end, hop by hop (hop =
// max(1, rate / 10) frames). `expected_frames` is the length the progress is measured against:
// after each read `progress` gets the whole percent of it measured so far, when it grew (at most
// 1). Fails with a read error or a meter error.
Result<core::LoudnessMap> analyze_source(Source& source, uint64_t expected_frames,
                                         const ProgressFn& progress);

// The map of a recording: the file decoded with `source::open` (through the scan's MP3 index
// when it has one), measured against the scan's length. Fails with the error of the open, of a
// read or of the meter.
Result<core::LoudnessMap> analyze(const std::filesystem::path& path, const Scan& scan,
                                  const ProgressFn& progress);

// `analyze` through the loudness cache: a hit decodes nothing and reports no progress; a fresh
// map is written to the cache, and a failed write is printed ("korvanta: could not cache
// loudness for {}: {}") without failing. The recording's metadata error is the result.
Result<core::LoudnessMap> load_or_analyze(const std::filesystem::path& path, const Scan& scan,
                                          const ProgressFn& progress);

// Chooses each track's applied gain (`gain_db`) and its ReplayGain values (reference -18 LUFS)
// from the map, for the tracks' source ranges [start, end):
//   Off     no gain
//   Track   each track to `target` LUFS on its own, at most up to a peak of -1 dB
//   Album   one gain for all tracks: the tracks together to `target`, peak at most -1 dB
// With `apply` false (byte copies, whose samples stay as they are) every gain is 0 and the
// ReplayGain values describe the unchanged audio. The album pair is written unless the mode is
// Track, as long as the tracks together have a loudness; a track whose own range is too short or
// too quiet to pass the gates gets no ReplayGain values. Never fails.
void plan_gains(std::span<ExportTrack> tracks, const core::LoudnessMap& map,
                core::Normalize::Mode mode, float target, bool apply);

}  // namespace loudness

}  // namespace korvanta::audio
