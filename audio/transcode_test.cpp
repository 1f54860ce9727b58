/*
 * Tests encoding from the smallest converters up to whole tracks. Samples go from a `VectorSource`
 * through `encode_track` into a `MemoryWriter`, and the bytes are checked against a header built
 * by hand, parsed field by field, or decoded again. Noise that already lies on the target bit grid
 * makes the WAV and FLAC paths exact, so they are compared without a tolerance; MP3 is judged by
 * its structure. Failures such as a source that ends early or a full disk run through WAV, FLAC
 * and MP3 alike.
 */
#include "audio/transcode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/id3.hpp"
#include "audio/transcode_internal.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio::transcode {
namespace {

using core::Profile;
using testing::VectorSource;
using Bytes = std::vector<uint8_t>;

// Collects what is written; fails the n-th write (1-based) when told to.
class MemoryWriter final : public core::ByteWriter {
 public:
  // With 0 no write fails, because the first call already counts as 1.
  explicit MemoryWriter(size_t fail_on = 0) : fail_on_(fail_on) {}
  Result<void> write(std::span<const uint8_t> b) override {
    // A failing call is counted but stores nothing. Later calls succeed again, so a caller that
    // writes on after an error shows in `calls()`.
    if (++calls_ == fail_on_) return Error("disk full");
    bytes.insert(bytes.end(), b.begin(), b.end());
    return ok();
  }
  size_t calls() const { return calls_; }
  Bytes bytes;

 private:
  size_t fail_on_;
  size_t calls_ = 0;
};

// Noise already on the 16-bit grid (or the 24-bit one), so that lossless paths give it back.
std::vector<float> grid_noise(size_t samples, unsigned bits, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  // Steps per unit: 32768 at 16 bits, 8388608 at 24. The factor 0.7 keeps the noise clear of
  // clipping, within +-22937 at 16 bits.
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  std::uniform_int_distribution<int32_t> d(static_cast<int32_t>(-scale * 0.7),
                                           static_cast<int32_t>(scale * 0.7));
  std::vector<float> out(samples);
  // A code of at most 24 bits divided by a power of two is exact in a float, so quantising finds
  // the same code again.
  for (float& x : out) x = static_cast<float>(d(rng) / scale);
  return out;
}

std::vector<float> decode_file(const std::filesystem::path& p) {
  auto src = FileSource::open(p);
  EXPECT_TRUE(src) << src.error().message();
  // A file that can't be opened gives no samples, so the caller's comparison fails too.
  return src ? testing::decode_all(*src) : std::vector<float>{};
}

ExportTrack tagged_track() {
  ExportTrack t;
  t.title = "Intro";
  t.album = "Live Set";
  t.n = 1;
  t.count = 9;
  // The first value is left unset; the other two come back as the gain and peak comments in
  // `CommentBlockTexts`.
  t.replay_gain = ReplayGain{std::nullopt, -2.5, 0.75};
  return t;
}

Result<void> encode(const Profile& p, Source& src, uint64_t start, uint64_t end,
                    core::ByteWriter& out, double gain_db = 0, bool pcm = false,
                    uint32_t bits = 0) {
  // The defaults stand for a source that isn't PCM, encoded without gain.
  return encode_track(p, src, start, end, pcm, bits, gain_db, tagged_track(), out);
}

// --- converters -----------------------------------------------------------------------------------

TEST(Converters, RoundHalvesAwayFromZeroAndClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    unsigned bits;
    int32_t q;
  };
  // Half a step moves away from zero: 0.5 / 32768 gives 1 and its negative -1, while 0.49 / 32768
  // gives 0. The highest code is one below the scale, so 1.0 comes to 32768 and is clamped to
  // 32767, but -1.0 fits. NaN becomes 0.
  const Case cases[] = {
      {1.0f, 16, 32767},       {-1.0f, 16, -32768},
      {0.5f, 16, 16384},       {0.5f / 32768, 16, 1},
      {-0.5f / 32768, 16, -1}, {1.5f / 32768, 16, 2},
      {0.49f / 32768, 16, 0},  {nan, 16, 0},
      {inf, 16, 32767},        {-inf, 16, -32768},
      {2.0f, 16, 32767},       {1.0f, 24, 8388607},
      {-1.0f, 24, -8388608},   {0.5f / 8388608, 24, 1},
      {-0.25f, 24, -2097152},
  };
  for (const Case& c : cases) EXPECT_EQ(quantize(c.x, c.bits), c.q) << c.x << " at " << c.bits;

  Bytes pcm;
  to_pcm16(std::vector<float>{1.0f, -1.0f, 0.5f, -0.5f / 32768}, pcm);
  // Little-endian pairs: 32767 is FF 7F, and half a step below zero becomes -1, FF FF.
  EXPECT_EQ(pcm, (Bytes{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF}));

  // The 7 must stay in front, since the converter appends.
  std::vector<int32_t> ints{7};
  to_int_samples(std::vector<float>{1.0f, -0.5f}, 24, ints);
  EXPECT_EQ(ints, (std::vector<int32_t>{7, 8388607, -4194304}));

  std::vector<float> back;
  // 0.3 is 9830.4 steps and comes back as 9830 / 32768.
  quantize_roundtrip(std::vector<float>{0.5f, 1.0f, 0.3f}, 16, back);
  EXPECT_EQ(back, (std::vector<float>{0.5f, 32767.0f / 32768, 9830.0f / 32768}));
}

TEST(Converters, FirstTwoChannelsDropTheRestAndAPartialFrame) {
  // Two whole frames of six channels, then 21 and 22, which begin a frame that isn't complete.
  const std::vector<float> six{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22};
  EXPECT_EQ(first_two_channels(six, 6), (std::vector<float>{1, 2, 11, 12}));
  EXPECT_EQ(first_two_channels(std::vector<float>{1, 2, 3, 4, 5}, 2),
            (std::vector<float>{1, 2, 3, 4}));
}

TEST(Mp3Settings, OutputRateBitRateAndErrorNames) {
  // Rates that MP3 has pass through. Twice or four times such a rate is divided down, as 176400 to
  // 44100, and 7000, which fits neither way, becomes 48000.
  for (auto [in, out] : {std::pair{96000u, 48000u},
                         {88200u, 44100u},
                         {11025u, 11025u},
                         {8000u, 8000u},
                         {44100u, 44100u},
                         {176400u, 44100u},
                         {7000u, 48000u}}) {
    EXPECT_EQ(mp3_output_rate(in), out) << in;
  }
  // A value between two bit rates goes up to the next, 100 to 112 and 257 to 320; those below 96
  // become 96.
  for (auto [in, out] : {std::pair{100u, 112u},
                         {64u, 96u},
                         {300u, 320u},
                         {128u, 128u},
                         {256u, 256u},
                         {257u, 320u},
                         {0u, 96u}}) {
    EXPECT_EQ(mp3_cbr_kbps(in), out) << in;
  }
  // Setup and encoding number their errors separately: -12 has a name at setup but none when
  // encoding, and -1 means something different in each.
  EXPECT_EQ(lame_setup_error(-12), "BadSampleFreq");
  EXPECT_EQ(lame_setup_error(-1), "Generic");
  EXPECT_EQ(lame_setup_error(-7), "Other(-7)");
  EXPECT_EQ(lame_encode_error(-1), "BufferTooSmall");
  EXPECT_EQ(lame_encode_error(-4), "PsychoAcoustic");
  EXPECT_EQ(lame_encode_error(-12), "Other(-12)");
}

// --- 16-bit WAV -----------------------------------------------------------------------------------

Bytes wav16_header(unsigned channels, uint32_t rate, uint32_t data) {
  // Built field by field, apart from the code it checks; `data` is a length in bytes.
  Bytes h;
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const char* s) { h.insert(h.end(), s, s + std::strlen(s)); };
  text("RIFF");
  // The 36 bytes are "WAVE" (4), the fmt chunk with its head (24) and the head of the data chunk
  // (8).
  le(data + 36, 4);
  text("WAVEfmt ");
  le(16, 4);
  le(1, 2);
  le(channels, 2);
  le(rate, 4);
  le(rate * channels * 2, 4);
  le(channels * 2, 2);
  le(16, 2);
  text("data");
  le(data, 4);
  return h;
}

TEST(EncodeWav16, HeaderThenTheRangeAsSixteenBitSamples) {
  const auto samples = grid_noise(2 * 5000, 16);
  VectorSource src(samples, 2, 44100, 777);
  MemoryWriter out;
  ASSERT_TRUE(encode(Profile::wav16(), src, 100, 2100, out));
  Bytes want = wav16_header(2, 44100, 2000 * 4);
  // Frames 100 to 2100 of a stereo source are floats 200 to 4200. `to_pcm16` appends, so the
  // header stays in front.
  to_pcm16(std::span<const float>(samples).subspan(200, 4000), want);
  EXPECT_EQ(out.bytes, want);
}

TEST(EncodeWav16, GainIsAppliedUnlessItIsWithinAMillionthOfADecibel) {
  std::vector<float> samples(2 * 3000, 0.25f);
  // 6 dB is a factor of 10^(6/20) = 10^0.3, about 1.995, which takes 0.25 to 0.499, short of
  // clipping.
  for (auto [gain_db, factor] :
       {std::pair{6.0, static_cast<float>(std::pow(10.0, 0.3))}, {1e-7, 1.0f}, {-1e-7, 1.0f}}) {
    VectorSource src(samples, 2, 44100);
    MemoryWriter out;
    ASSERT_TRUE(encode(Profile::wav16(), src, 0, 3000, out, gain_db));
    Bytes want = wav16_header(2, 44100, 3000 * 4);
    to_pcm16(std::vector<float>(samples.size(), 0.25f * factor), want);
    EXPECT_EQ(out.bytes, want) << gain_db;
  }
}

TEST(EncodeWav16, HeaderRefusesMoreThanFourGigabytes) {
  MemoryWriter out;
  // The RIFF size is the data plus 36 and must fit 32 bits: UINT32_MAX - 36 just does, one byte
  // more doesn't. The function writes the header alone, so no audio is needed.
  auto r = write_wav16_header(out, 2, 44100, uint64_t{UINT32_MAX} - 35);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "audio is larger than 4 GB, which WAV can't hold");
  EXPECT_TRUE(write_wav16_header(out, 2, 44100, uint64_t{UINT32_MAX} - 36));
}

// --- failures common to the formats ---------------------------------------------------------------

TEST(EncodeTrack, SourceEndingEarlyOrFailing) {
  struct Case {
    Profile profile;
    const char* early;   // the source holds 3000 of the 4000 frames asked for
    const char* failed;  // a read fails at frame 1500
  };
  // FLAC puts its own context around a reading error and gives no count; the others pass the
  // message on as it is.
  const Case cases[] = {
      {Profile::wav16(), "the recording ended 1000 samples early", "read failed"},
      {Profile::mp3_cbr(128), "the recording ended 1000 samples early", "read failed"},
      {Profile::mp3_vbr(2), "the recording ended 1000 samples early", "read failed"},
      {Profile::flac(), "reading audio for FLAC: the recording ended early",
       "reading audio for FLAC: read failed"},
  };
  for (const Case& c : cases) {
    VectorSource src(grid_noise(2 * 3000, 16), 2, 44100);
    MemoryWriter out;
    auto r = encode(c.profile, src, 0, 4000, out);
    ASSERT_FALSE(r) << c.early;
    EXPECT_EQ(r.error().message(), c.early);

    VectorSource failing(grid_noise(2 * 3000, 16), 2, 44100);
    failing.fail_from(1500);
    // All 3000 frames asked for exist, so the planted failure is what stops this run. `out` may
    // still hold earlier bytes, but only the error is checked.
    auto f = encode(c.profile, failing, 0, 3000, out);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), c.failed);
  }
}

TEST(EncodeTrack, OriginalIsRefused) {
  VectorSource src(grid_noise(200, 16), 2, 44100);
  MemoryWriter out;
  auto r = encode(Profile::original(), src, 0, 100, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Original is copied, not encoded");
  EXPECT_TRUE(out.bytes.empty());
}

TEST(EncodeTrack, EveryFailingWriteIsReported) {
  // Whichever write fails, the error comes back (with "writing WAV" around the sample writes),
  // and nothing after it is written.
  for (const Profile& p : {Profile::wav16(), Profile::flac(), Profile::mp3_vbr(4)}) {
    VectorSource probe(grid_noise(2 * 20000, 16), 2, 44100, 3000);
    MemoryWriter all;
    // A run without failures counts the writes. The source is built alike each time, so write n
    // falls at the same point in the runs below.
    ASSERT_TRUE(encode(p, probe, 0, 20000, all));
    ASSERT_GE(all.calls(), 2u);
    for (size_t n = 1; n <= all.calls(); ++n) {
      VectorSource src(grid_noise(2 * 20000, 16), 2, 44100, 3000);
      MemoryWriter out(n);
      auto r = encode(p, src, 0, 20000, out);
      ASSERT_FALSE(r) << p.short_label() << " write " << n;
      // The first WAV write is the header, which carries no context.
      const bool sample_write = p.kind == Profile::Kind::Wav16 && n > 1;
      EXPECT_EQ(r.error().message(), sample_write ? "writing WAV: disk full" : "disk full");
      // A count of n shows that the encoder stopped at the failed write and didn't try to finish
      // the stream.
      EXPECT_EQ(out.calls(), n);
    }
  }
}

// --- FLAC -----------------------------------------------------------------------------------------

struct StreamInfo {
  // The block bounds and `total` are in frames, not in samples of all channels.
  uint32_t min_block, max_block, rate, channels, bits;
  uint64_t total;
};

StreamInfo stream_info(const Bytes& b) {
  EXPECT_GE(b.size(), 42u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "fLaC");
  EXPECT_EQ(b[4] & 0x7F, 0);  // STREAMINFO first
  // The body starts at byte 8, after "fLaC" and a 4-byte block head. Fields cross byte borders:
  // the rate has 20 bits, so 48000 (0x0BB80) is 0B, B8 and the upper half of the next byte.
  // Channels and depth are stored less one; the total has 36 bits.
  return StreamInfo{uint32_t{b[8]} << 8 | b[9],
                    uint32_t{b[10]} << 8 | b[11],
                    uint32_t{b[18]} << 12 | uint32_t{b[19]} << 4 | b[20] >> 4,
                    ((b[20] >> 1) & 7u) + 1,
                    ((b[20] & 1u) << 4 | b[21] >> 4) + 1,
                    uint64_t{b[21] & 0xFu} << 32 | uint64_t{b[22]} << 24 | uint64_t{b[23]} << 16 |
                        uint64_t{b[24]} << 8 | b[25]};
}

// The body of the metadata block of a type, empty when there is none.
Bytes metadata_block(const Bytes& b, int type) {
  // Walks from block to block behind the 4-byte marker. Each head is a type byte and a 3-byte
  // big-endian length.
  for (size_t p = 4; p + 4 <= b.size();) {
    const size_t len = size_t{b[p + 1]} << 16 | size_t{b[p + 2]} << 8 | b[p + 3];
    if ((b[p] & 0x7F) == type) return Bytes(b.data() + p + 4, b.data() + p + 4 + len);
    // The top bit marks the last block; behind it come audio frames, which would be misread as
    // heads. The type is tested first, so the last block can be found too.
    if (b[p] & 0x80) break;
    p += 4 + len;
  }
  return {};
}

TEST(EncodeFlac, LosslessAtTheSourceDepthWithOurCommentBlock) {
  struct Case {
    bool pcm;
    uint32_t bits;
    unsigned want_bits;
  };
  // 24-bit and 32-bit PCM give 24-bit FLAC; 16-bit PCM and lossy sources give 16-bit FLAC.
  for (const Case c :
       {Case{true, 24, 24}, Case{true, 32, 24}, Case{true, 16, 16}, Case{false, 0, 16}}) {
    // The noise lies on the grid of the expected output, so even the 32-bit case holds only values
    // that 24 bits can keep.
    const auto samples = grid_noise(2 * 12000, c.want_bits);
    VectorSource src(samples, 2, 48000, 1111);
    MemoryWriter out;
    ASSERT_TRUE(encode(Profile::flac(), src, 1000, 11000, out, 0, c.pcm, c.bits));

    // 10000 frames: two blocks of 4096 and a short one, yet both bounds read 4096.
    const StreamInfo si = stream_info(out.bytes);
    // The blocks are 4096 + 4096 + 1808 frames; FLAC's minimum doesn't count the last one.
    EXPECT_EQ(si.min_block, 4096u);
    EXPECT_EQ(si.max_block, 4096u);
    EXPECT_EQ(si.rate, 48000u);
    EXPECT_EQ(si.channels, 2u);
    EXPECT_EQ(si.bits, c.want_bits);
    EXPECT_EQ(si.total, 10000u);
    // Type 4 is the Vorbis comment block.
    EXPECT_EQ(metadata_block(out.bytes, 4), vorbis_comment_block(tagged_track()));

    testing::TempDir dir;
    testing::write_file(dir / "t.flac", std::string(out.bytes.begin(), out.bytes.end()));
    const auto decoded = decode_file(dir / "t.flac");
    // With two floats per frame, frame 1000 begins at 2000 and frame 11000 at 22000.
    EXPECT_TRUE(decoded == std::vector<float>(samples.begin() + 2000, samples.begin() + 22000))
        << c.want_bits << "-bit";
  }
}

TEST(EncodeFlac, CommentBlockTexts) {
  auto block = [](const ExportTrack& t) {
    const Bytes b = vorbis_comment_block(t);
    return std::string(b.begin(), b.end());
  };
  using namespace std::string_literals;
  // Lengths are 4 bytes, little-endian. The `s` suffix is needed: a string made from a plain
  // literal would end at its first zero byte.
  const std::string vendor = "\x08\0\0\0korvanta"s;
  // First the number of comments, then each one behind its length: "TITLE=Intro" has 11 bytes,
  // 0x0b.
  EXPECT_EQ(block(tagged_track()), vendor + "\x06\0\0\0"s + "\x0b\0\0\0TITLE=Intro"s +
                                       "\x0e\0\0\0ALBUM=Live Set"s + "\x0d\0\0\0TRACKNUMBER=1"s +
                                       "\x0c\0\0\0TRACKTOTAL=9"s +
                                       "\x1e\0\0\0REPLAYGAIN_TRACK_GAIN=-2.50 dB"s +
                                       "\x1e\0\0\0REPLAYGAIN_TRACK_PEAK=0.750000"s);

  ExportTrack t = tagged_track();
  t.title.clear();
  // Without a track number the total goes as well, although `count` is still 9: six comments less
  // title, number and total leave three.
  t.n = 0;
  const std::string s = block(t);
  // Offset 12 skips the vendor's length (4) and name (8).
  EXPECT_EQ(s.substr(12, 4), "\x03\0\0\0"s);  // ALBUM and the two ReplayGain comments
  EXPECT_EQ(s.substr(16, 18), "\x0e\0\0\0ALBUM=Live Set"s);

  // An empty track still gives a whole block, with a count of 0.
  EXPECT_EQ(block(ExportTrack{}), vendor + "\0\0\0\0"s);
}

// --- MP3 ------------------------------------------------------------------------------------------

std::vector<float> sine(size_t frames, unsigned channels, uint32_t rate) {
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      // Each channel has its own pitch: 440 Hz, 550 Hz and so on.
      out[f * channels + c] = static_cast<float>(
          0.4 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * static_cast<double>(f) / rate));
    }
  }
  return out;
}

TEST(EncodeMp3, StreamStartsWithTheFinalLameTagAndKeepsAtMostTwoChannels) {
  struct Case {
    unsigned channels;
    uint32_t rate;
    Profile profile;
    uint32_t out_rate;
    bool mono;
    const char* tag;
  };
  const Case cases[] = {
      {1, 44100, Profile::mp3_vbr(2), 44100, true, "Xing"},
      {2, 44100, Profile::mp3_cbr(128), 44100, false, "Info"},
      {6, 48000, Profile::mp3_vbr(12), 48000, false, "Xing"},
      {2, 96000, Profile::mp3_cbr(300), 48000, false, "Info"},
      // Low rates are resampled up: 1 kHz becomes 48 kHz, 48 times as many frames to hold.
      {2, 1000, Profile::mp3_cbr(320), 48000, false, "Info"},
      {1, 1000, Profile::mp3_vbr(0), 48000, true, "Xing"},
      {2, 7000, Profile::mp3_cbr(128), 48000, false, "Info"},
  };
  for (const Case& c : cases) {
    VectorSource src(sine(c.rate, c.channels, c.rate), c.channels, c.rate);
    // Half of the one-second source is encoded: 500 frames at 1 kHz become about 24000 at 48 kHz.
    auto mp3 = encode_mp3(c.profile, src, 0, c.rate / 2);
    ASSERT_TRUE(mp3) << mp3.error().message();
    const auto h = FrameHeader::parse(*mp3);
    ASSERT_TRUE(h) << c.channels;
    EXPECT_EQ(h->sample_rate, c.out_rate);
    EXPECT_EQ(h->channels, c.mono ? 1 : 2);
    // The tag lies in the first frame, behind the 4-byte header and the side info, whose size
    // depends on MPEG version and channels. "Xing" marks a variable bit rate, "Info" a constant
    // one.
    const size_t tag = 4 + side_info_size(*h);
    // Keeps the reads below, up to tag + 124, inside the stream.
    ASSERT_GT(mp3->size(), tag + 160);
    EXPECT_EQ(std::string(mp3->begin() + tag, mp3->begin() + tag + 4), c.tag);
    // The final tag counts the frames; LAME's placeholder had 0 there.
    const uint32_t frames = uint32_t{(*mp3)[tag + 8]} << 24 | uint32_t{(*mp3)[tag + 9]} << 16 |
                            uint32_t{(*mp3)[tag + 10]} << 8 | (*mp3)[tag + 11];
    // The count is big-endian and follows the 4-byte name and 4 bytes of flags.
    EXPECT_GT(frames, 0u);
    // Name, flags, frame count and byte count take 4 bytes each, the seek table 100 and the
    // quality 4, which puts the encoder's name at 120.
    EXPECT_EQ(std::string(mp3->begin() + tag + 120, mp3->begin() + tag + 124), "LAME");
  }
}

TEST(EncodeMp3, TrackIsTheId3TagThenTheStream) {
  VectorSource src(sine(44100, 2, 44100), 2, 44100);
  MemoryWriter out;
  ASSERT_TRUE(encode(Profile::mp3_vbr(2), src, 0, 22050, out));
  const Bytes tag = export_::id3_tag(tagged_track());
  ASSERT_GT(out.bytes.size(), tag.size() + 4);
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), out.bytes.begin()));
  EXPECT_TRUE(FrameHeader::parse(std::span<const uint8_t>(out.bytes).subspan(tag.size())));

  VectorSource again(sine(44100, 2, 44100), 2, 44100);
  // A second encode from a fresh source must give the same bytes, so the ID3 tag in front changes
  // nothing in the stream.
  auto bare = encode_mp3(Profile::mp3_vbr(2), again, 0, 22050);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::equal(bare->begin(), bare->end(),
                         out.bytes.begin() + static_cast<ptrdiff_t>(tag.size())));
  // A profile that isn't MP3 is refused.
  EXPECT_FALSE(encode_mp3(Profile::flac(), again, 0, 100));
}

}  // namespace
}  // namespace korvanta::audio::transcode
