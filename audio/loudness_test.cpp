#include "audio/loudness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/cache.hpp"
#include "tests/support/data_home.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/scans.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;
using testing::TempDir;
using testing::VectorSource;

double lufs_of(float energy) { return 10.0 * std::log10(static_cast<double>(energy)) - 0.691; }
double db(double linear) { return 20.0 * std::log10(linear); }

// A 1 kHz tone of amplitude `amp` on every channel, interleaved.
std::vector<float> tone(uint32_t rate, unsigned channels, size_t frames, float amp) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const float v = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                      static_cast<double>(i) / rate));
    for (unsigned c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// --- Metering -------------------------------------------------------------------------------------

TEST(LoudnessMeterTest, EachHopHoldsTheMomentaryLoudnessOfTheLast400Ms) {
  // A 1 kHz tone at -6 dBFS on both channels measures -6.02 LUFS once the meter's 400 ms window
  // is full. Before that the window still holds the silence the meter starts with: hop i of the
  // first four has (i + 1) quarters of the energy.
  constexpr uint32_t rate = 48000;
  const size_t hop = rate / 10;
  auto meter = loudness::Meter::create(2, rate);
  ASSERT_TRUE(meter) << meter.error().message();
  core::LoudnessMap map;
  const std::vector<float> samples = tone(rate, 2, 6 * hop, 0.5f);
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(
        loudness::measure_hop(*meter, 2, std::span(samples).subspan(i * hop * 2, hop * 2), map));
  }
  ASSERT_EQ(map.block_energy.size(), 6u);
  ASSERT_EQ(map.peak.size(), 6u);
  for (size_t i = 3; i < 6; ++i) EXPECT_NEAR(lufs_of(map.block_energy[i]), -6.02, 0.05) << i;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(map.block_energy[i] / map.block_energy[3], (i + 1) / 4.0, 0.01) << i;
  }
  // The true peak of a sampled tone is its amplitude, never below the largest sample.
  for (float p : map.peak) {
    EXPECT_GE(p, 0.4999f);
    EXPECT_NEAR(db(p), db(0.5), 0.05);
  }

  // A hop of another channel count is refused and adds nothing.
  auto refused = loudness::measure_hop(*meter, 1, std::span(samples).first(hop), map);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "loudness meter: InvalidChannelIndex");
  EXPECT_EQ(map.block_energy.size(), 6u);
}

TEST(LoudnessMeterTest, ThePeakIsThatOfTheLoudestChannel) {
  // Three channels, each measured on its own: in the second hop channel 1 carries a tone of
  // amplitude 0.25 and channel 2 one of 0.1; the first hop is silent from the start.
  constexpr uint32_t rate = 44100;
  const size_t hop = rate / 10;
  std::vector<float> samples(2 * hop * 3, 0.0f);
  const std::vector<float> t = tone(rate, 1, hop, 1.0f);
  for (size_t i = 0; i < hop; ++i) {
    samples[(hop + i) * 3 + 1] = 0.25f * t[i];
    samples[(hop + i) * 3 + 2] = 0.1f * t[i];
  }
  auto meter = loudness::Meter::create(3, rate);
  ASSERT_TRUE(meter);
  core::LoudnessMap map;
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        loudness::measure_hop(*meter, 3, std::span(samples).subspan(i * hop * 3, hop * 3), map));
  }
  EXPECT_EQ(map.block_energy[0], 0.0f);  // momentary loudness -infinity
  EXPECT_EQ(map.peak[0], 0.0f);
  EXPECT_GT(map.block_energy[1], 0.0f);
  EXPECT_NEAR(map.peak[1], 0.25f, 0.002f);
}

TEST(LoudnessMeterTest, TooManyChannelsAreNamedAsTheCause) {
  // libebur128 takes at most 64 channels and says only that it made no meter.
  ASSERT_TRUE(loudness::Meter::create(64, 44100));
  auto more = loudness::Meter::create(65, 44100);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "loudness meter: 65 channels, more than the 64 it takes");
}

TEST(LoudnessAnalysisTest, ProgressInWholePercentsAndReadErrors) {
  // 1000 frames at 1 kHz: hops of 100 frames. Progress reports each whole percent once as it
  // grows, never above 1 even when the expected length is too short.
  struct Case {
    uint64_t expected;
    std::vector<float> reports;
  };
  const Case cases[] = {
      {1000, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
      {2000, {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f}},
      {500, {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}},
  };
  for (const Case& c : cases) {
    VectorSource src(tone(1000, 1, 1000, 0.1f), 1, 1000, 300);
    std::vector<float> reports;
    auto map = loudness::analyze_source(src, c.expected, [&](float f) { reports.push_back(f); });
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(map->hop, 100u);
    EXPECT_EQ(map->peak.size(), 10u);
    ASSERT_EQ(reports.size(), c.reports.size()) << c.expected;
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_FLOAT_EQ(reports[i], c.reports[i]) << i;
  }

  // A read error ends the analysis with that error.
  VectorSource broken(tone(1000, 1, 1000, 0.1f), 1, 1000, 300);
  broken.fail_from(600);
  auto map = loudness::analyze_source(broken, 1000, nullptr);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), "read failed");
}

TEST(LoudnessAnalysisTest, OneEntryPerHopOfTheDecodedFile) {
  TempDir dir;
  // 10 000 silent frames at 44.1 kHz: hops of 4410 frames, the last one 1180 frames long;
  // silence has no loudness and no peak.
  const auto silent = dir / "silent.wav";
  std::string bytes;
  for (uint8_t b : testing::pcm_wav_header(2, 44100, 16, 10000 * 4))
    bytes.push_back(static_cast<char>(b));
  bytes.append(10000 * 4, '\0');
  testing::write_file(silent, bytes);
  Scan silent_scan;
  silent_scan.info.frames = 10000;
  auto map = loudness::analyze(silent, silent_scan, nullptr);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(*map, (core::LoudnessMap{4410, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}));

  // MP3 files decode through the scan's frame index, every frame of it.
  for (const char* name : {"cbr_44k_stereo.mp3", "vbr_22k_mono.mp3"}) {
    const Scan scan = testing::mp3_scan(fixture(name));
    auto mp3 = loudness::analyze(fixture(name), scan, nullptr);
    ASSERT_TRUE(mp3) << name << ": " << mp3.error().message();
    EXPECT_EQ(mp3->hop, scan.info.sample_rate / 10) << name;
    EXPECT_EQ(mp3->peak.size(), (scan.info.frames + mp3->hop - 1) / mp3->hop) << name;
    EXPECT_EQ(mp3->block_energy.size(), mp3->peak.size()) << name;
  }

  auto missing = loudness::analyze(dir / "missing.wav", silent_scan, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.wav"), std::string::npos);
}

TEST(LoudnessAnalysisTest, LoadOrAnalyzeKeepsTheMapInTheLoudnessCache) {
  testing::PrivateDataHome data;
  TempDir work;
  const auto p = work / "tone.wav";
  std::filesystem::copy_file(fixture("sine440_44k_stereo.wav"), p);
  Scan scan;
  scan.info.frames = 3 * 44100;

  int reports = 0;
  auto first = loudness::load_or_analyze(p, scan, [&](float) { ++reports; });
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(std::filesystem::exists(*scan::cache_path(p, "loud")));

  reports = 0;
  auto hit = loudness::load_or_analyze(p, scan, [&](float) { ++reports; });
  ASSERT_TRUE(hit);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(*hit, *first);

  // A failed analysis writes nothing.
  const auto bad = work / "bad.wav";
  testing::write_file(bad, "not audio");
  EXPECT_FALSE(loudness::load_or_analyze(bad, scan, nullptr));
  EXPECT_FALSE(std::filesystem::exists(*scan::cache_path(bad, "loud")));
}

// --- Export gains ---------------------------------------------------------------------------------

// A map of hops of 100 frames: track A [0, 2000) at -20 LUFS with peaks of -3 dB, track B
// [2000, 4000) at -10 LUFS with peaks of -0.5 dB, and track C [4000, 4300), three hops at
// -10 LUFS with peaks of -6 dB: too short for a momentary value of its own.
core::LoudnessMap three_tracks() {
  auto energy = [](double lufs) {
    return static_cast<float>(std::pow(10.0, (lufs + 0.691) / 10.0));
  };
  auto peak = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
  core::LoudnessMap m;
  m.hop = 100;
  for (int i = 0; i < 43; ++i) {
    m.block_energy.push_back(energy(i < 20 ? -20.0 : -10.0));
    m.peak.push_back(peak(i < 20 ? -3.0 : i < 40 ? -0.5 : -6.0));
  }
  return m;
}

std::vector<ExportTrack> track_list() {
  std::vector<ExportTrack> t(3);
  t[0].start = 0, t[0].end = 2000;
  t[1].start = 2000, t[1].end = 4000;
  t[2].start = 4000, t[2].end = 4300;
  // Values of an earlier plan, which a new plan replaces.
  for (auto& x : t) x.gain_db = 99, x.replay_gain = ReplayGain{{}, 99, 99};
  return t;
}

TEST(PlanGainsTest, GainsAndReplayGainPerMode) {
  using Mode = core::Normalize::Mode;
  // A and B together: 17 momentary values each, mean energy (10^-2 + 10^-1) / 2.
  const double album = 10.0 * std::log10(0.055);  // -12.596 LUFS, peak -0.5 dB
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Mode mode;
    float target;
    bool apply;
    double gain[3];   // A, B, C
    bool album_pair;  // on A and B
  };
  const Case cases[] = {
      // Each track on its own: A is held by the ceiling (min(6, 2)), B by the target.
      {"track -14", Mode::Track, -14.0f, true, {2.0, -4.0, 0.0}, false},
      // A target that is not a number leaves the ceiling.
      {"track NaN", Mode::Track, static_cast<float>(nan), true, {2.0, -0.5, 0.0}, false},
      // One gain for all, the short track C included.
      {"album -14", Mode::Album, -14.0f, true, {-14 - album, -14 - album, -14 - album}, true},
      {"album -8, ceiling", Mode::Album, -8.0f, true, {-0.5, -0.5, -0.5}, true},
      {"off", Mode::Off, -14.0f, true, {0, 0, 0}, true},
      // Byte copies: nothing applied; the values describe the audio as it is.
      {"album, copy", Mode::Album, -14.0f, false, {0, 0, 0}, true},
      {"track, copy", Mode::Track, -14.0f, false, {0, 0, 0}, false},
  };
  const core::LoudnessMap map = three_tracks();
  const double own_lufs[] = {-20.0, -10.0};
  const double own_peak[] = {-3.0, -0.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ExportTrack> tracks = track_list();
    loudness::plan_gains(tracks, map, c.mode, c.target, c.apply);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(tracks[i].gain_db, c.gain[i], 1e-5) << i;
    // C has no loudness of its own and gets no ReplayGain values.
    EXPECT_FALSE(tracks[2].replay_gain);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(tracks[i].replay_gain) << i;
      const ReplayGain& rg = *tracks[i].replay_gain;
      const double g = c.gain[i];
      EXPECT_NEAR(rg.track_gain_db, -18.0 - (own_lufs[i] + g), 1e-5) << i;
      EXPECT_NEAR(db(rg.track_peak), own_peak[i] + g, 1e-5) << i;
      ASSERT_EQ(rg.album.has_value(), c.album_pair) << i;
      if (rg.album) {
        EXPECT_NEAR(rg.album->first, -18.0 - (album + g), 1e-5) << i;
        EXPECT_NEAR(db(rg.album->second), -0.5 + g, 1e-5) << i;
      }
    }
  }

  // The example of a track at -20 LUFS with peaks of -3 dB brought to -14 LUFS: gain 2 dB, track
  // gain 0 dB, track peak at the ceiling.
  std::vector<ExportTrack> tracks = track_list();
  loudness::plan_gains(tracks, map, Mode::Track, -14.0f, true);
  EXPECT_NEAR(tracks[0].replay_gain->track_gain_db, 0.0, 1e-5);
  EXPECT_NEAR(tracks[0].replay_gain->track_peak, std::pow(10.0, -1.0 / 20.0), 1e-6);
}

TEST(PlanGainsTest, NothingToMeasureGivesNoGainAndNoValues) {
  // Silence everywhere: no track and no album loudness, so Album applies nothing either.
  core::LoudnessMap silent{100, std::vector<float>(43, 0.0f), std::vector<float>(43, 0.0f)};
  for (auto mode : {core::Normalize::Mode::Track, core::Normalize::Mode::Album}) {
    std::vector<ExportTrack> tracks = track_list();
    loudness::plan_gains(tracks, silent, mode, -14.0f, true);
    for (const ExportTrack& t : tracks) {
      EXPECT_EQ(t.gain_db, 0.0);
      EXPECT_FALSE(t.replay_gain);
    }
  }
}

}  // namespace
}  // namespace korvanta::audio
