/*
 * Runs `scan_file` on fixture files and on files written into a temporary directory, and compares
 * the stream facts, frame index, peaks and loudness blocks with values worked out separately. The
 * cases cover each way a codec label and bit rate are chosen: from the MP3 index, from the bits
 * per sample, or from packet bytes over duration. The remaining tests follow the progress reports
 * and the errors returned for unreadable input.
 */
#include "audio/scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/mp3index.hpp"
#include "audio/peaks.hpp"
#include "audio/source.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;

// Scans a file that is expected to succeed. A failure is recorded with its message but does not
// stop the test: the caller gets an empty Scan, and its own checks then fail as well. `progress`,
// when given, collects the reported fractions in order.
Scan scan_ok(const std::filesystem::path& p, std::vector<float>* progress = nullptr) {
  auto s = scan::scan_file(p, [&](float f) {
    if (progress) progress->push_back(f);
  });
  EXPECT_TRUE(s) << p << ": " << (s ? "" : s.error().message());
  return s ? std::move(*s) : Scan{};
}

TEST(ScanTest, StreamFactsOfUncompressedFiles) {
  struct Case {
    const char* name;
    const char* codec;
    uint32_t rate;
    uint16_t channels;
    uint64_t frames;
    Bitrate bitrate;
  };
  // The rate is channels * rate * bits / 1000 in whole numbers, cut and not rounded: 2 * 44100 *
  // 16 / 1000 = 1411.2 gives 1411, and the 8-bit file's 705.6 gives 705. The label depends on the
  // bits per sample alone, so float samples are called PCM 32-bit too.
  const Case cases[] = {
      {"pcm16.wav", "PCM 16-bit", 44100, 2, 132300, Bitrate::pcm(16, 1411)},
      {"pcm24.wav", "PCM 24-bit", 48000, 2, 96000, Bitrate::pcm(24, 2304)},
      {"pcm8.wav", "PCM 8-bit", 44100, 2, 66150, Bitrate::pcm(8, 705)},
      {"float32.wav", "PCM 32-bit", 44100, 2, 66150, Bitrate::pcm(32, 2822)},
      {"sine1k_48k_mono.wav", "PCM 16-bit", 48000, 1, 96000, Bitrate::pcm(16, 768)},
  };
  for (const Case& c : cases) {
    const Scan s = scan_ok(fixture(c.name));
    EXPECT_EQ(s.info.codec, c.codec) << c.name;
    EXPECT_EQ(s.info.sample_rate, c.rate) << c.name;
    EXPECT_EQ(s.info.channels, c.channels) << c.name;
    EXPECT_EQ(s.info.frames, c.frames) << c.name;
    EXPECT_EQ(s.info.bytes, std::filesystem::file_size(fixture(c.name))) << c.name;
    EXPECT_EQ(s.info.bitrate, c.bitrate) << c.name;
    EXPECT_FALSE(s.mp3.has_value()) << c.name;
    EXPECT_EQ(s.loudness.block, c.rate / 20) << c.name;
    // A block is a twentieth of a second and a started block counts, hence the rounding up. For
    // pcm16.wav that is 132300 / 2205 = 60 blocks.
    EXPECT_EQ(s.loudness.db.size(), (c.frames + c.rate / 20 - 1) / (c.rate / 20)) << c.name;
  }
}

TEST(ScanTest, Mp3FilesCarryTheirIndexAndItsRates) {
  struct Case {
    const char* name;
    bool vbr;
  };
  const Case cases[] = {{"cbr_44k_stereo.mp3", false},
                        {"id3v2.mp3", false},
                        {"stray_sync.mp3", false},
                        {"vbr_44k_stereo.mp3", true},
                        {"vbr_22k_mono.mp3", true}};
  for (const Case& c : cases) {
    const Scan s = scan_ok(fixture(c.name));
    // Built a second time from the file, so that the index the scan moved or copied into its
    // result is compared with a fresh one.
    const Mp3Index index = *Mp3Index::build(fixture(c.name));
    ASSERT_TRUE(s.mp3.has_value()) << c.name;
    EXPECT_EQ(*s.mp3, index) << c.name;
    EXPECT_EQ(s.info.codec, "MP3") << c.name;
    EXPECT_EQ(s.info.sample_rate, index.sample_rate) << c.name;
    EXPECT_EQ(s.info.channels, index.channels) << c.name;
    // Decoded through the index: MPEG frame i is sample frames [i * spf, (i + 1) * spf), also
    // where FFmpeg's reader would take the false sync in front of stray_sync.mp3 for a frame.
    EXPECT_EQ(s.info.frames, index.offsets.size() * index.samples_per_frame) << c.name;
    if (c.vbr) {
      // Makes sure the fixture really varies: with equal lowest and highest rates the scan would
      // report Cbr.
      EXPECT_LT(index.min_kbps, index.max_kbps) << c.name;
      EXPECT_EQ(s.info.bitrate, Bitrate::vbr(index.min_kbps, index.avg_kbps, index.max_kbps))
          << c.name;
    } else {
      EXPECT_EQ(s.info.bitrate, Bitrate::cbr(128)) << c.name;
    }
  }
}

TEST(ScanTest, CompressedFilesWithoutIndexGetAnEstimatedRate) {
  // 128 kbit/s AAC: the packets' bytes over the decoded duration (priming samples included).
  const Scan aac = scan_ok(fixture("aac.m4a"));
  EXPECT_EQ(aac.info.codec, "aac");
  EXPECT_EQ(aac.info.frames, 67584u);  // 66 packets of 1024 frames
  // Stops here on another kind, since the bounds below only make sense for an estimate. They leave
  // room around the nominal 128 because the figure comes from the packet sizes.
  ASSERT_EQ(aac.info.bitrate.kind, Bitrate::Kind::Estimated);
  EXPECT_GE(aac.info.bitrate.kbps, 110u);
  EXPECT_LE(aac.info.bitrate.kbps, 140u);

  // The sound track of a video file.
  const Scan mov = scan_ok(fixture("aac_video.mov"));
  EXPECT_EQ(mov.info.codec, "aac");
  EXPECT_EQ(mov.info.bitrate.kind, Bitrate::Kind::Estimated);

  const Scan ogg = scan_ok(fixture("vorbis.ogg"));
  EXPECT_EQ(ogg.info.codec, "vorbis");
  EXPECT_EQ(ogg.info.bitrate.kind, Bitrate::Kind::Estimated);
}

TEST(ScanTest, ShortFileGivesTheSmallestPyramid) {
  testing::TempDir dir;
  // 1000 stereo frames at 44.1 kHz: a rising ramp on the left, silence on the right.
  std::vector<uint8_t> wav = testing::pcm_wav_header(2, 44100, 16, 1000 * 4);
  // The samples are little-endian, low byte first, and the two zero bytes are the right channel.
  // The largest value, 999 * 16 = 15984, stays within 16 bits.
  for (int i = 0; i < 1000; ++i) {
    const int v = i * 16;
    wav.insert(wav.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0});
  }
  testing::write_file(dir / "short.wav", {reinterpret_cast<const char*>(wav.data()), wav.size()});

  const Scan s = scan_ok(dir / "short.wav");
  EXPECT_EQ(s.info.frames, 1000u);
  // 1000 frames at 256 per entry make three full entries and a partial fourth. Those four fold
  // into one entry, and each level above still keeps one.
  ASSERT_EQ(s.peaks.levels[0].size(), 4u);
  for (size_t k = 1; k < PeakPyramid::kLevels; ++k) EXPECT_EQ(s.peaks.levels[k].size(), 1u);
  // Bin 1 holds frames 256-511: its largest sample is 511 * 16 / 32768.
  EXPECT_EQ(s.peaks.levels[0][1],
            (std::pair<int16_t, int16_t>(0, static_cast<int16_t>(511 * 16 * 32767 / 32768))));
  // 44100 / 20 = 2205 frames make a block; the 1000 frames do not fill it but still give one
  // value.
  EXPECT_EQ(s.loudness.block, 2205u);
  EXPECT_EQ(s.loudness.db.size(), 1u);
}

TEST(ScanTest, ProgressRisesFromTwoPercentToTheEnd) {
  for (const char* name : {"music_44k_stereo.wav", "vbr_44k_stereo.mp3"}) {
    std::vector<float> p;
    scan_ok(fixture(name), &p);
    // Three values are the fewest with which the loop below compares a pair.
    ASSERT_GE(p.size(), 3u) << name;
    EXPECT_FLOAT_EQ(p.front(), 0.02f) << name;
    EXPECT_FLOAT_EQ(p.back(), 1.0f) << name;
    // After the first report every step is at least 0.01.
    for (size_t i = 2; i < p.size(); ++i) EXPECT_GE(p[i] - p[i - 1], 0.01f) << name << " at " << i;
    // Steps of 0.01 from 0.02 to 1 allow about 100 reports; the limit leaves a little slack for
    // rounding.
    EXPECT_LE(p.size(), 102u) << name;
  }
}

TEST(ScanTest, FailuresNameTheCause) {
  struct Case {
    const char* name;
    const char* message_part;
  };
  // The extension alone picks the path: the .mp3 names fail while their index is built, and
  // random.wav goes to the decoder without one.
  const Case cases[] = {
      {"random.mp3", "no MPEG Layer III frames found"},
      {"info_only.mp3", "no MPEG audio frames found"},
      {"empty.mp3", "no MPEG Layer III frames found"},
      {"random.wav", "unsupported or corrupt audio file"},
  };
  for (const Case& c : cases) {
    // A null callback is allowed; the scan tests it before each report.
    auto s = scan::scan_file(fixture(c.name), nullptr);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << s.error().message();
  }
  auto missing = scan::scan_file("/nonexistent/a.wav", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading /nonexistent/a.wav: No such file or directory");
}

TEST(ScanTest, AFifoIsRefusedInsteadOfWaitedOn) {
  // A FIFO without a writer would hold the scan thread in open() for good, and every file queued
  // behind it with it: the scan, the sources and the frame index refuse it at once.
  testing::TempDir dir;
  // Both extensions are tried because `scan_file` builds an index for one and opens a decoder
  // directly for the other.
  for (const char* name : {"set.mp3", "set.wav"}) {
    const testing::Fifo fifo(dir / name);
    const std::string opening = "opening " + fifo.path().string();
    const Error errors[] = {
        fifo.without_blocking([&] { return scan::scan_file(fifo.path(), nullptr).error(); }),
        fifo.without_blocking([&] { return source::open(fifo.path(), nullptr).error(); }),
        fifo.without_blocking([&] { return Mp3Index::build(fifo.path()).error(); }),
    };
    for (const Error& e : errors) {
      // The cause must match exactly, while the full message is only searched for the step and
      // path, so context added around them does not matter.
      EXPECT_EQ(e.cause(), "not a regular file") << name << ": " << e.message();
      EXPECT_NE(e.message().find(opening), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace korvanta::audio
