/*
 * Runs `render_kept` and `decode_to_wav` on fixture recordings and judges them by the files they
 * leave behind. A result is read back with `read_wav`, which also checks the header's sizes, and
 * compared byte for byte with the source's own data or with a full decode. The failing cases limit
 * the file size, occupy names or play back rename errors, then look at what remains in the
 * temporary folder: a render must leave nothing of its own, while a conversion keeps its part file
 * once writing has begun.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/transcode.hpp"
#include "audio/wav.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/renames.hpp"
#include "tests/support/scans.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio::transcode {
namespace {

using core::SampleRange;
using testing::fixture;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;
using Ranges = std::vector<SampleRange>;

Bytes read_bytes(const std::filesystem::path& p) {
  const std::string s = testing::read_file(p);
  return Bytes(s.begin(), s.end());
}

// Reads a little-endian number; at + 3 must lie inside `b`. Each byte is widened before its shift,
// because a high byte shifted by 24 as an int would reach the sign bit.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// A WAV file's fmt chunk and data bytes, checked for sizes that agree with the file.
struct Wav {
  // Offsets the tests use: format code at 0, channels at 2, sample rate at 4, bytes per frame at
  // 12, bits per sample at 14.
  Bytes fmt;
  Bytes data;
};

Wav read_wav(const std::filesystem::path& p) {
  core::File f = *core::File::open(p);
  const auto layout = export_::read_wav_layout(f);
  EXPECT_TRUE(layout) << layout.error().message();
  if (!layout) return {};
  const Bytes all = read_bytes(p);
  // The RIFF size leaves out the id and the size field itself, 8 bytes, but counts a pad byte
  // after the data.
  EXPECT_EQ(le32(all, 4), all.size() - 8) << "RIFF size";
  // The size field is the 4 bytes before the data. It leaves out the pad byte, so the bytes
  // returned below have none either.
  EXPECT_EQ(le32(all, static_cast<size_t>(layout->data_offset) - 4), layout->data_len)
      << "data size";
  const auto from = all.begin() + static_cast<ptrdiff_t>(layout->data_offset);
  return {layout->fmt, Bytes(from, from + static_cast<ptrdiff_t>(layout->data_len))};
}

struct Render {
  Result<void> result;
  std::vector<float> progress;
};

Render render(const std::filesystem::path& src, const Scan& scan, const Ranges& kept,
              const std::filesystem::path& out) {
  Render r;
  r.result = render_kept(src, scan, kept, out, [&](float f) { r.progress.push_back(f); });
  return r;
}

// Every sample of a file through our own decoder, quantised as a 16-bit render writes them.
Bytes decoded_pcm16(const std::filesystem::path& p, const Scan& scan) {
  // The MP3 index goes to the decoder just as `decode_kept` passes it, so that frame numbers mean
  // the same in both streams.
  std::shared_ptr<const Mp3Index> index;
  if (scan.mp3) index = std::make_shared<const Mp3Index>(*scan.mp3);
  auto src = source::open(p, index);
  EXPECT_TRUE(src) << src.error().message();
  Bytes out;
  if (src) to_pcm16(testing::decode_all(**src), out);
  return out;
}

// The bytes of the ranges of a stream of frames `frame_bytes` wide, back to back.
Bytes slices(const Bytes& all, const Ranges& kept, size_t frame_bytes) {
  // Unlike the byte copy this doesn't clamp: each range must be ordered and lie within `all`, so a
  // test that reaches past the end passes the shortened range here.
  Bytes out;
  for (const SampleRange& r : kept) {
    out.insert(out.end(), all.begin() + static_cast<ptrdiff_t>(r.start * frame_bytes),
               all.begin() + static_cast<ptrdiff_t>(r.end * frame_bytes));
  }
  return out;
}

// Equal neighbours are allowed. The last value is exactly 1 when the frames done add up to the
// total.
void expect_rising_to_one(const std::vector<float>& progress) {
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress.front(), 0.0f);
  EXPECT_EQ(progress.back(), 1.0f);
}

// --- cleaned renders ------------------------------------------------------------------------------

TEST(RenderKept, PcmWavSourcesAreCopiedByteForByteWithTheirOwnFormat) {
  struct Case {
    const char* source;
    Ranges kept;
  };
  // The one-frame range right behind its neighbour must neither repeat nor drop a frame, as the
  // copy treats each range on its own.
  const Case cases[] = {
      {"counter16.wav", {{0, 100}, {200, 300}}},
      {"counter24.wav", {{5000, 17000}, {17000, 17001}, {40000, 96000}}},  // 24-bit stays 24-bit
      {"float32.wav", {{1, 2}, {30000, 30500}}},
      {"pcm8.wav", {{3, 6}}},  // an odd data length gets its pad byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    const auto out = dir / "Take (cleaned).wav";
    // All these sources get the same 16-bit scan. The byte copy takes the depth from the file: it
    // needs a scan without an MP3 index and a fmt chunk of plain samples.
    const Render r = render(fixture(c.source), testing::pcm_scan(16), c.kept, out);
    ASSERT_TRUE(r.result) << r.result.error().message();
    const Wav src = read_wav(fixture(c.source));
    const Wav got = read_wav(out);
    EXPECT_EQ(got.fmt, src.fmt);
    // The low byte of the frame width, enough for frames narrower than 256 bytes.
    const size_t align = src.fmt[12];
    EXPECT_TRUE(got.data == slices(src.data, c.kept, align));
    EXPECT_EQ(std::filesystem::file_size(out) % 2, 0u);
    expect_rising_to_one(r.progress);
    EXPECT_FALSE(std::filesystem::exists(dir / "Take (cleaned).wav.part"));
  }

  TempDir dir;
  const Render halves = render(fixture("counter16.wav"), testing::pcm_scan(16),
                               {{0, 100}, {200, 300}}, dir / "c.wav");
  // The copy reports once per range: 100 of 200 frames, then 200 of 200.
  EXPECT_EQ(halves.progress, (std::vector<float>{0.5f, 1.0f}));
}

TEST(RenderKept, RangesReachingPastTheDataAreCutAndTheHeaderSaysSo) {
  TempDir dir;
  const Ranges kept{{220000, 230000}, {500000, 600000}};  // counter16.wav has 220500 frames
  // The first range shrinks to the 500 frames that exist; the second starts past the end, becomes
  // empty and is skipped.
  const Render r = render(fixture("counter16.wav"), testing::pcm_scan(16), kept, dir / "c.wav");
  ASSERT_TRUE(r.result) << r.result.error().message();
  const Wav src = read_wav(fixture("counter16.wav"));
  EXPECT_TRUE(read_wav(dir / "c.wav").data == slices(src.data, {{220000, 220500}}, 4));
  // Progress is measured against the 500 frames really copied; against the 110000 asked for it
  // would stop below 0.01.
  EXPECT_EQ(r.progress.back(), 1.0f);

  // This range has a length, so it passes the first check in `render_kept`; `copy_kept` finds it
  // empty after cutting and gives the same message.
  const Render none =
      render(fixture("counter16.wav"), testing::pcm_scan(16), {{300000, 400000}}, dir / "d.wav");
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().message(), "nothing to keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "d.wav.part"));
}

TEST(RenderKept, OtherSourcesAreDecodedToSixteenBitsRangeByRange) {
  struct Case {
    const char* source;
    Scan scan;
    Ranges kept;
    unsigned channels;
  };
  // The ADPCM WAV has a RIFF structure but blocks of compressed frames: it is decoded too.
  Scan adpcm;
  // The scan has no MP3 index, so the fmt chunk alone must turn this file away from the byte copy.
  adpcm.info.bitrate = Bitrate::estimated(350);
  // Two FLAC ranges meet at frame 150001 and the second ends on the last frame, 220500, which
  // checks the seam and the very end.
  const Case cases[] = {
      {"counter16.flac", testing::pcm_scan(16), {{7, 4000}, {100000, 150001}, {150001, 220500}}, 2},
      {"vbr_44k_stereo.mp3",
       testing::mp3_scan(fixture("vbr_44k_stereo.mp3")),
       {{1000, 50000}, {300000, 400000}},
       2},
      {"vbr_22k_mono.mp3",
       testing::mp3_scan(fixture("vbr_22k_mono.mp3")),
       {{0, 20000}, {100000, 150000}},
       1},
      {"adpcm_ima_sox.wav", adpcm, {{100, 2000}, {30000, 60000}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    const auto out = dir / "x (cleaned).wav";
    const Render r = render(fixture(c.source), c.scan, c.kept, out);
    ASSERT_TRUE(r.result) << r.result.error().message();
    const Wav got = read_wav(out);
    ASSERT_EQ(got.fmt.size(), 16u);
    EXPECT_EQ(got.fmt[0], 1);  // PCM
    EXPECT_EQ(got.fmt[2], c.channels);
    EXPECT_EQ(got.fmt[14], 16);  // bits per sample
    // The expected bytes come from one decode from start to end, so a render that lands on a wrong
    // frame when it jumps to a range differs from them.
    const Bytes want = slices(decoded_pcm16(fixture(c.source), c.scan), c.kept, 2 * c.channels);
    ASSERT_EQ(got.data.size(), want.size());
    EXPECT_TRUE(got.data == want);
    expect_rising_to_one(r.progress);
  }
}

TEST(RenderKept, NothingToKeep) {
  TempDir dir;
  // No range, an empty one, and a list with a reversed one, which counts as 0 frames.
  for (const Ranges& kept : {Ranges{}, Ranges{{5, 5}}, Ranges{{9, 3}, {100, 100}}}) {
    const Render r = render(fixture("counter16.wav"), testing::pcm_scan(16), kept, dir / "c.wav");
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), "nothing to keep");
    EXPECT_TRUE(r.progress.empty());
  }
  // The total is checked before the temporary file is made, so there is nothing to clear away.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RenderKept, ASourceEndingEarlyFailsAndRemovesTheTemporaryFile) {
  TempDir dir;
  // counter16.flac holds 220500 frames.
  const Render r = render(fixture("counter16.flac"), testing::pcm_scan(16),
                          {{0, 1000}, {220000, 221000}}, dir / "c.wav");
  // Decoding doesn't cut ranges as the byte copy does: the second range wants 1000 frames, finds
  // 500 and fails. The first is already written by then.
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(), "the recording ended 500 samples early");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // The source is opened inside the write callback, so this failure goes through the same removal
  // as a failed write.
  const Render missing = render(dir / "gone.mp3", Scan{}, {{0, 10}}, dir / "c.wav");
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().chain().front(), "opening " + (dir / "gone.mp3").string());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RenderKept, AFailingWriteRemovesTheTemporaryFile) {
  struct Case {
    const char* source;
    Scan scan;
  };
  // One source takes the byte copy and one the decoder, as each writes through its own code.
  const Case cases[] = {
      {"counter16.wav", testing::pcm_scan(16)},
      {"vbr_44k_stereo.mp3", testing::mp3_scan(fixture("vbr_44k_stereo.mp3"))},
  };
  const Ranges kept{{20000, 70000}, {90000, 120000}};
  for (const Case& c : cases) {
    TempDir dir;
    const auto out = dir / "c.wav";
    // A render without a limit gives the full size. Its output must go before the next run,
    // because a render refuses a name that is taken.
    ASSERT_TRUE(render(fixture(c.source), c.scan, kept, out).result);
    const uint64_t size = std::filesystem::file_size(out);
    std::filesystem::remove(out);
    // 44 bytes hold just a header with a 16-byte fmt chunk; size - 1 lacks only the last byte.
    for (uint64_t limit : {uint64_t{0}, uint64_t{44}, uint64_t{8193}, size / 2, size - 1}) {
      Render r;
      {
        // The limit ends with this block, before the folder is checked.
        testing::FileSizeLimit cap(static_cast<rlim_t>(limit));
        r = render(fixture(c.source), c.scan, kept, out);
      }
      ASSERT_FALSE(r.result) << c.source << " at " << limit;
      EXPECT_EQ(r.result.error().cause(), "File too large");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.source << " at " << limit;
    }
  }
}

TEST(RenderKept, TemporaryFileAndRenameInTheWay) {
  TempDir dir;
  const Scan scan = testing::pcm_scan(16);
  std::filesystem::create_directories(dir / "a.wav.part");
  // A folder can't be opened for writing, so the render stops before its first sample and leaves
  // the folder alone.
  const Render blocked = render(fixture("counter16.wav"), scan, {{0, 10}}, dir / "a.wav");
  ASSERT_FALSE(blocked.result);
  EXPECT_EQ(blocked.result.error().message(),
            "creating " + (dir / "a.wav.part").string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a.wav.part"));

  // Whatever has the output's name stays, a folder or a file: the render fails and removes its
  // finished temporary file, which has nowhere to go.
  std::filesystem::create_directories(dir / "b.wav" / "x");
  testing::write_file(dir / "c.wav", "old");
  for (const char* name : {"b.wav", "c.wav"}) {
    SCOPED_TRACE(name);
    // The name is refused at the rename, when the samples are already written. A folder and a file
    // must give the same error.
    const Render taken = render(fixture("counter16.wav"), scan, {{0, 10}}, dir / name);
    ASSERT_FALSE(taken.result);
    EXPECT_EQ(taken.result.error().message(),
              "renaming to " + (dir / name).string() + ": File exists");
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".part")));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "b.wav" / "x"));
  EXPECT_EQ(testing::read_file(dir / "c.wav"), "old");
}

TEST(RenderKept, TheRenderNeverWritesThroughWhatHoldsItsTemporaryName) {
  for (const testing::Plant plant : testing::kPlants) {
    SCOPED_TRACE(testing::plant_name(plant));
    TempDir dir;
    // The temporary name follows from the output's name, so the render is sure to meet what is
    // planted here.
    const testing::Planted planted(plant, dir / "a (cleaned).wav.part");
    const Render r = planted.run([&] {
      return render(fixture("counter16.wav"), testing::pcm_scan(16), {{0, 10}},
                    dir / "a (cleaned).wav");
    });
    ASSERT_TRUE(r.result) << r.result.error().message();
    ASSERT_TRUE(testing::plain_file(dir / "a (cleaned).wav"));
    planted.expect_untouched();
  }
}

// The copy lands on every file system, also where neither renameat2's refusal nor a hard link
// is to be had (a folder of recordings on a network share).
TEST(RenderKept, TheCopyIsRenamedOnEveryFileSystem) {
  const Scan scan = testing::pcm_scan(16);
  for (const testing::RenameAnswers& system : testing::kFileSystems) {
    SCOPED_TRACE(system.name);
    // The played answers hold while this object lives, so it is made before the render.
    const testing::PlayedRenames playing(system);
    TempDir dir;
    const Render r = render(fixture("counter16.wav"), scan, {{0, 10}}, dir / "a (cleaned).wav");
    ASSERT_TRUE(r.result) << r.result.error().message();
    const Wav src = read_wav(fixture("counter16.wav"));
    EXPECT_TRUE(read_wav(dir / "a (cleaned).wav").data == slices(src.data, {{0, 10}}, src.fmt[12]));
    EXPECT_FALSE(std::filesystem::exists(dir / "a (cleaned).wav.part"));
  }
}

// When the rename fails for any reason, the finished temporary file goes with the failure.
TEST(RenderKept, AFailedRenameLeavesNoTemporaryFile) {
  const Scan scan = testing::pcm_scan(16);
  // A share that drops out at the rename.
  const testing::PlayedRenames failing({"a failing share", EIO});
  TempDir dir;
  const Render r = render(fixture("counter16.wav"), scan, {{0, 10}}, dir / "a (cleaned).wav");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(),
            "renaming to " + (dir / "a (cleaned).wav").string() + ": Input/output error");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// --- decoding to WAV ------------------------------------------------------------------------------

TEST(DecodeToWav, AnM4aKeepsEverySampleItsDecoderGives) {
  TempDir dir;
  std::vector<float> progress;
  const auto out = dir / "Song.wav";
  auto r = decode_to_wav(fixture("aac.m4a"), out, [&](float f) { progress.push_back(f); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "Song.wav.part"));

  const Wav got = read_wav(out);
  ASSERT_EQ(got.fmt.size(), 16u);
  EXPECT_EQ(got.fmt[2], 2);
  EXPECT_EQ(le32(got.fmt, 4), 44100u);
  const Bytes want = decoded_pcm16(fixture("aac.m4a"), Scan{});
  EXPECT_TRUE(got.data == want);
  // 1.5 s of audio behind the encoder's 1024 priming samples, none of them trimmed: the tone
  // that starts 0.5 s into the source starts 1024 frames later here.
  const size_t frames = got.data.size() / 4;
  // At 44100 Hz, 1.5 s is 66150 frames; with the priming that makes at least 67174.
  EXPECT_GE(frames, 66150u + 1024);
  // Scans the first channel for a level of about a quarter of full scale. If nothing is that loud
  // it gives `frames`, which the upper bound below rejects.
  auto first_loud = [&] {
    for (size_t i = 0; i < frames; ++i) {
      // The two bytes join as an int; the cast to 16 bits brings back the sign.
      const auto s = static_cast<int16_t>(got.data[4 * i] | got.data[4 * i + 1] << 8);
      if (std::abs(s) > 8000) return i;
    }
    return frames;
  }();
  // The tone is due at 22050 + 1024 = 23074, with 64 frames of leeway either way.
  EXPECT_GT(first_loud, 22050u + 1024 - 64);
  EXPECT_LT(first_loud, 22050u + 1024 + 64);
  // The total is the length the decoder declares; if that were unknown, `report` would stay silent
  // and the list would be empty.
  expect_rising_to_one(progress);
}

TEST(DecodeToWav, AFailureLeavesTheTemporaryFile) {
  TempDir dir;
  const auto out = dir / "Song.wav";
  Result<void> r;
  {
    // 20000 bytes let the header through and stop the samples, hence the "writing WAV" in front of
    // the cause.
    testing::FileSizeLimit cap(20000);
    r = decode_to_wav(fixture("aac.m4a"), out, {});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing WAV: File too large");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(std::filesystem::exists(dir / "Song.wav.part"));

  std::filesystem::create_directories(dir / "Other.wav.part");
  auto blocked = decode_to_wav(fixture("aac.m4a"), dir / "Other.wav", {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "creating " + (dir / "Other.wav.part").string() + ": Is a directory");

  // The source is opened before the output is touched, so no part file appears even though a
  // conversion would keep one.
  auto unreadable = decode_to_wav(fixture("random.wav"), dir / "Random.wav", {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain().front(), "opening " + fixture("random.wav").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "Random.wav.part"));
}

}  // namespace
}  // namespace korvanta::audio::transcode
