/*
 * These tests decode audio fixtures to interleaved floats and compare the samples with known
 * signals or with a second decode. The main path is open, read until the source reports its end,
 * then seek and read again. A full decode from the start serves as the reference for what a later
 * seek must return. Each read appends to the caller's vector, and the helpers below rely on that
 * to gather a stream piece by piece. The last test covers a byte window over a file, which has its
 * own position and bounds.
 */
#include "audio/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "core/numeric.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;

// Reads until the source reports its end. A failed read records a test failure and also stops the
// loop, so the caller gets the samples gathered so far.
std::vector<float> decode_all(Source& src) {
  std::vector<float> out;
  for (;;) {
    auto more = src.read(out);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) break;
  }
  return out;
}

// At most `frames` frames from the source's current position.
std::vector<float> read_frames(Source& src, uint64_t frames) {
  // Reads come in sizes the source chooses, so the last one can go past the request and is cut off
  // afterwards. If each read gave 1152 stereo frames, a request for 3000 frames (6000 samples)
  // would take three reads, 6912 samples, and be trimmed. The source may then stand beyond the
  // last frame returned, so a caller has to seek before reading a specific place again.
  std::vector<float> out;
  const size_t want = static_cast<size_t>(frames) * src.channels();
  while (out.size() < want) {
    auto more = src.read(out);
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) break;
  }
  if (out.size() > want) out.resize(want);
  return out;
}

// A failed open yields null along with a recorded failure. ASSERT macros need a function returning
// void, so the stopping check is left to the caller, which must test the pointer before using it.
std::unique_ptr<Source> open_ok(const std::filesystem::path& p,
                                std::shared_ptr<const Mp3Index> index = nullptr) {
  auto src = source::open(p, std::move(index));
  EXPECT_TRUE(src) << p << ": " << src.error().message();
  return src ? std::move(*src) : nullptr;
}

// Returns null when the index can't be built, so callers assert on it before dereferencing.
std::shared_ptr<const Mp3Index> index_of(const std::string& name) {
  auto index = Mp3Index::build(fixture(name));
  EXPECT_TRUE(index) << name;
  return index ? std::make_shared<const Mp3Index>(std::move(*index)) : nullptr;
}

// --- MP3 through the index ------------------------------------------------------------------------

TEST(Mp3SourceTest, DecodesExactlyTheIndexedFrames) {
  for (const char* name :
       {"cbr_44k_stereo.mp3", "vbr_44k_stereo.mp3", "vbr_22k_mono.mp3", "cbr_8k_mono.mp3",
        "id3v2.mp3", "id3v2_footer.mp3", "stray_sync.mp3", "truncated.mp3"}) {
    auto index = index_of(name);
    ASSERT_TRUE(index);
    auto src = open_ok(fixture(name), index);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->channels(), index->channels) << name;
    EXPECT_EQ(src->sample_rate(), index->sample_rate) << name;
    const auto samples = decode_all(*src);
    // Each indexed frame has to contribute its full sample count, with no encoder delay trimmed
    // and no frame skipped. For instance, 100 offsets of 1152 stereo frames must give 230400
    // samples.
    EXPECT_EQ(samples.size(), index->offsets.size() * index->samples_per_frame * index->channels)
        << name;
    std::vector<float> more;
    // The end has to be repeatable: further reads keep returning false without an error and append
    // nothing.
    for (int i = 0; i < 2; ++i) {
      auto again = src->read(more);
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again) << name;
    }
    EXPECT_TRUE(more.empty()) << name;
  }
}

// The largest difference between the samples read after a seek and the same frames of a decode
// from the start, over `frames` frames.
float seek_error(Source& src, const std::vector<float>& whole, uint64_t t, uint64_t frames) {
  EXPECT_TRUE(src.seek(t)) << t;
  const auto got = read_frames(src, frames);
  const size_t ch = src.channels();
  // Near the end fewer than `frames` frames remain. With t one frame before the end of a stereo
  // decode, avail is 2 samples. The subtraction is unsigned, so t must not lie past the end of
  // `whole`.
  const size_t avail = std::min<size_t>(static_cast<size_t>(frames) * ch,
                                        whole.size() - static_cast<size_t>(t) * ch);
  EXPECT_EQ(got.size(), avail) << "at frame " << t;
  float worst = 0;
  // The size check above doesn't stop the function, so the loop is bounded by the shorter length
  // to stay inside both vectors.
  for (size_t i = 0; i < std::min(got.size(), avail); ++i) {
    worst = std::max(worst, std::fabs(got[i] - whole[static_cast<size_t>(t) * ch + i]));
  }
  return worst;
}

TEST(Mp3SourceTest, SeeksMatchADecodeFromTheStart) {
  // One step of a 16-bit sample, the largest difference tolerated between a decode after a seek
  // and one from the start.
  constexpr float kLsb16 = 1.0f / 32768.0f;
  for (const char* name : {"vbr_44k_stereo.mp3", "cbr_44k_stereo.mp3"}) {
    auto index = index_of(name);
    ASSERT_TRUE(index);
    auto src = open_ok(fixture(name), index);
    ASSERT_TRUE(src);
    const auto whole = decode_all(*src);
    const uint64_t total = whole.size() / src->channels();
    // Guarantees that the fixed targets below exist and that the subtractions from total can't
    // wrap.
    ASSERT_GT(total, 100000u);

    // A fixed seed gives the same targets on each run, so a failing frame number can be
    // reproduced.
    std::mt19937_64 rng(20260601);
    // With 1152 samples per MP3 frame, these are the last sample of frame 0 and the first of frame
    // 1, then the last sample of frame 1 and the second of frame 2. The final two targets leave
    // one sample frame and one whole MP3 frame to read. Random targets fill the list up to 58.
    std::vector<uint64_t> targets = {0,    1,    1151,      1152,
                                     2303, 2305, total - 1, total - index->samples_per_frame};
    while (targets.size() < 58) targets.push_back(rng() % total);
    for (uint64_t t : targets) {
      EXPECT_LE(seek_error(*src, whole, t, 3000), kLsb16) << name << " at frame " << t;
    }
  }
}

TEST(Mp3SourceTest, AFrameTheDecoderRejectsStillHoldsItsPlace) {
  // Audio frame 99 of bad_frame.mp3 is damaged; every other byte is that of cbr_44k_stereo.mp3.
  auto index = index_of("bad_frame.mp3");
  // The undamaged file supplies the expected samples for everything outside the reach of the bad
  // frame.
  auto good_index = index_of("cbr_44k_stereo.mp3");
  ASSERT_TRUE(index && good_index);
  // Equal offsets show that both files are framed alike, so their decodes can be compared sample
  // by sample at the same positions.
  ASSERT_EQ(index->offsets, good_index->offsets);
  auto src = open_ok(fixture("bad_frame.mp3"), index);
  auto good = open_ok(fixture("cbr_44k_stereo.mp3"), good_index);
  ASSERT_TRUE(src && good);
  const auto whole = decode_all(*src);
  const auto expected = decode_all(*good);
  // The lambda below walks both vectors with the same bounds, so their sizes have to match before
  // it is used.
  ASSERT_EQ(whole.size(), expected.size());
  const size_t ch = 2, spf = 1152, bad = 99;
  // Compares the MP3 frames [from, to) of the two decodes. Frame 99 starts at sample 99 * 1152 * 2
  // = 228096, for example.
  const auto frames_equal = [&](size_t from, size_t to) {
    return std::equal(whole.begin() + static_cast<ptrdiff_t>(from * spf * ch),
                      whole.begin() + static_cast<ptrdiff_t>(to * spf * ch),
                      expected.begin() + static_cast<ptrdiff_t>(from * spf * ch));
  };
  EXPECT_TRUE(frames_equal(0, bad));
  EXPECT_TRUE(std::all_of(whole.begin() + static_cast<ptrdiff_t>(bad * spf * ch),
                          whole.begin() + static_cast<ptrdiff_t>((bad + 1) * spf * ch),
                          [](float v) { return v == 0.0f; }));
  // The frame after it lacks its overlap; from the next on the decode is that of the good file.
  EXPECT_TRUE(frames_equal(bad + 2, whole.size() / ch / spf));
  // Seeks before, into and after the damage read what the decode from the start holds.
  for (uint64_t t :
       {uint64_t{bad * spf - 700}, uint64_t{bad * spf + 5}, uint64_t{(bad + 3) * spf + 9}}) {
    // No tolerance is given here. The first target, 113348, reads 3000 frames up to 116348, which
    // crosses the silent frame (114048 to 115199) and most of the one after it. The silence and
    // the missing overlap must therefore come out the same after a seek as in a straight decode.
    EXPECT_EQ(seek_error(*src, whole, t, 3000), 0.0f) << "at frame " << t;
  }
}

TEST(Mp3SourceTest, SeekPastTheEndEndsTheStream) {
  auto index = index_of("cbr_44k_stereo.mp3");
  ASSERT_TRUE(index);
  auto src = open_ok(fixture("cbr_44k_stereo.mp3"), index);
  ASSERT_TRUE(src);
  // The length follows from the index alone, so total is the first frame that doesn't exist.
  const uint64_t total = index->offsets.size() * index->samples_per_frame;
  for (uint64_t t : {total, total + 5000}) {
    // Seeking to or beyond the end succeeds; it is the next read that reports the end.
    ASSERT_TRUE(src->seek(t));
    std::vector<float> out;
    auto r = src->read(out);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(out.empty());
  }
  // and back into the stream
  ASSERT_TRUE(src->seek(total - 10));
  // Of the 100 frames asked for only 10 remain, so 20 stereo samples come back.
  EXPECT_EQ(read_frames(*src, 100).size(), 10u * 2);
}

TEST(Mp3SourceTest, EmptyAndDamagedIndexes) {
  // An index without offsets describes a stream without frames. Although the file itself holds
  // audio, the source opens and its first read reports the end, because the index decides what is
  // decoded.
  auto empty = std::make_shared<Mp3Index>();
  empty->samples_per_frame = 1152;
  empty->sample_rate = 44100;
  empty->channels = 2;
  auto src = open_ok(fixture("cbr_44k_stereo.mp3"), empty);
  ASSERT_TRUE(src);
  std::vector<float> out;
  auto r = src->read(out);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  // A zero frame size (a damaged cache) is refused rather than divided by.
  auto zero = std::make_shared<Mp3Index>(*index_of("cbr_44k_stereo.mp3"));
  // The copy starts as a valid index, so the zero is the only thing that can cause the refusal.
  zero->samples_per_frame = 0;
  auto bad = source::open(fixture("cbr_44k_stereo.mp3"), zero);
  ASSERT_FALSE(bad);
  // The message joins the outer context, which names the file, to the inner cause with a colon.
  EXPECT_EQ(bad.error().message(),
            "opening " + fixture("cbr_44k_stereo.mp3").string() + ": invalid MP3 index");

  // An index of another file: its offsets hold no headers here.
  auto other = std::make_shared<Mp3Index>(*index_of("cbr_44k_stereo.mp3"));
  auto wrong = source::open(fixture("pcm16.wav"), other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "opening " + fixture("pcm16.wav").string() + ": bad frame header in index");
}

// --- FileSource -----------------------------------------------------------------------------------

TEST(FileSourceTest, OpensEveryFormat) {
  struct Case {
    const char* name;
    unsigned channels;
    uint32_t rate;
    // A lower bound rather than an exact count, since lossy formats can decode to extra priming or
    // padding frames. 66150 is 1.5 seconds at 44100 Hz.
    uint64_t min_frames;
  };
  const Case cases[] = {
      {"pcm16.wav", 2, 44100, 3 * 44100},
      {"pcm8.wav", 2, 44100, 66150},
      {"float32.wav", 2, 44100, 66150},
      {"adpcm_ima.wav", 2, 44100, 66150},
      {"counter24.wav", 2, 48000, 96000},
      {"counter16.flac", 2, 44100, 220500},
      {"aac.m4a", 2, 44100, 66150},
      {"aac_video.mp4", 2, 44100, 66150},
      {"aac_video.mov", 2, 44100, 66150},
      {"vorbis.ogg", 2, 44100, 12 * 44100},
      {"opus.webm", 2, 48000, 12 * 48000},
      {"sine1k_48k_mono.wav", 1, 48000, 96000},
      {"cbr_44k_stereo.mp3", 2, 44100, 460 * 1152},
  };
  for (const Case& c : cases) {
    auto src = open_ok(fixture(c.name));
    ASSERT_TRUE(src) << c.name;
    EXPECT_EQ(src->channels(), c.channels) << c.name;
    EXPECT_EQ(src->sample_rate(), c.rate) << c.name;
    const auto samples = decode_all(*src);
    // A remainder would mean that the decode ended in the middle of a frame.
    EXPECT_EQ(samples.size() % c.channels, 0u) << c.name;
    EXPECT_GE(samples.size() / c.channels, c.min_frames) << c.name;
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    // The lower limit rules out silence. The upper one catches integer samples that were never
    // scaled down, while leaving lossy codecs room to overshoot 1.0 a little.
    EXPECT_GT(peak, 0.1f) << c.name;
    EXPECT_LT(peak, 1.1f) << c.name;
  }
}

TEST(FileSourceTest, PcmSamplesArriveExactly) {
  for (unsigned bits : {16u, 24u}) {
    const std::string name = bits == 16 ? "counter16.flac" : "counter24.wav";
    auto src = open_ok(fixture(name));
    ASSERT_TRUE(src);
    const auto samples = decode_all(*src);
    const uint64_t frames = samples.size() / 2;
    ASSERT_EQ(frames, bits == 16 ? 220500u : 96000u) << name;
    // This is 2^-15 for 16 bits and 2^-23 for 24. A 16-bit sample of -8192 becomes -0.25. A float
    // carries 24 significant bits, so both depths convert without rounding and the comparison
    // below can be exact.
    const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
    // Mismatches are counted and checked once, so a broken decode gives one failure per file
    // instead of thousands.
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < frames; ++i) {
      for (unsigned c = 0; c < 2; ++c) {
        const float want = static_cast<float>(testing::counter_sample(i, c, bits)) * scale;
        if (samples[i * 2 + c] != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << name;
  }
}

TEST(FileSourceTest, SeeksAreExactInLosslessFiles) {
  for (const char* name : {"counter16.wav", "counter16.flac", "counter24.wav"}) {
    const unsigned bits = std::string(name) == "counter24.wav" ? 24 : 16;
    auto src = open_ok(fixture(name));
    ASSERT_TRUE(src);
    const uint64_t total = bits == 24 ? 96000 : 220500;
    std::mt19937_64 rng(7);
    // The targets sit on and beside multiples of 2048 and just past 16384, plus both ends of the
    // file.
    std::vector<uint64_t> targets = {0, 1, 2047, 2048, 2049, 16385, total - 1};
    // Frame 131073 exists only in the 220500-frame files; the 24-bit one ends at 96000.
    if (total > 131073) targets.push_back(131073);
    while (targets.size() < 58) targets.push_back(rng() % total);
    for (uint64_t t : targets) {
      ASSERT_TRUE(src->seek(t)) << name << " " << t;
      const auto got = read_frames(*src, 300);
      // Close to the end the read is shorter: a seek to total - 1 leaves a single frame.
      const uint64_t n = std::min<uint64_t>(300, total - t);
      ASSERT_EQ(got.size(), n * 2) << name << " " << t;
      for (uint64_t i = 0; i < n; ++i) {
        // The frame number is recovered from the two channel values, so this checks the landing
        // place directly without a reference decode.
        ASSERT_EQ(testing::counter_frame(got[i * 2], got[i * 2 + 1], bits), t + i)
            << name << " after a seek to " << t;
      }
    }
    // Past the end: nothing more, until a seek back.
    ASSERT_TRUE(src->seek(total + 100));
    std::vector<float> out;
    auto r = src->read(out);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << name;
    // Having reached the end must not stick: a seek back makes the same source readable again.
    ASSERT_TRUE(src->seek(5));
    const auto back = read_frames(*src, 1);
    ASSERT_EQ(back.size(), 2u) << name;
    EXPECT_EQ(testing::counter_frame(back[0], back[1], bits), 5u) << name;
  }
}

// The first frame whose sample exceeds half of the tone's level.
uint64_t onset(const std::vector<float>& s, unsigned channels) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Dividing the sample index gives the frame whichever channel crosses the threshold first.
    // Stereo sample 44101 belongs to frame 22050.
    if (std::fabs(s[i]) > 0.25f) return i / channels;
  }
  // When nothing crosses the threshold, this value fails the upper bound checks of the callers.
  return UINT64_MAX;
}

TEST(FileSourceTest, AacKeepsItsPrimingSamples) {
  // The tone starts at frame 22050 of the source; AAC's 1024 priming frames come first.
  const auto wav = open_ok(fixture("onset_44k_stereo.wav"));
  ASSERT_TRUE(wav);
  // The onset is measured in the WAV instead of assumed, because the threshold is crossed a few
  // frames after the tone begins.
  const uint64_t source_onset = onset(decode_all(*wav), 2);
  EXPECT_GE(source_onset, 22050u);
  EXPECT_LE(source_onset, 22060u);
  for (const char* name : {"aac.m4a", "aac_video.mp4", "aac_video.mov"}) {
    auto src = open_ok(fixture(name));
    ASSERT_TRUE(src);
    const auto samples = decode_all(*src);
    const uint64_t at = onset(samples, 2);
    // An onset at 22054 in the WAV would allow 23030 to 23126 here. A decoder that dropped the
    // priming would land 1024 frames early, far outside the 48 frames of slack.
    EXPECT_GE(at, source_onset + 1024 - 48) << name;
    EXPECT_LE(at, source_onset + 1024 + 48) << name;
    EXPECT_EQ(samples.size() / 2 % 1024, 0u) << name << ": whole AAC frames";
    // The 66150 source frames and the priming must all be present, at least 67174 frames in total.
    EXPECT_GE(samples.size() / 2, 66150u + 1024) << name;
  }
}

TEST(FileSourceTest, SeeksInAacLineUpWithTheDecode) {
  // AAC decodes after a seek differ slightly from a decode from the start (noise substitution
  // draws from the decoder's random state), but only slightly: being one frame off on this 1 kHz
  // tone of level 0.5 would differ by 0.07, 1024 frames off by up to 1.
  auto src = open_ok(fixture("aac.m4a"));
  ASSERT_TRUE(src);
  const auto whole = decode_all(*src);
  // With priming the tone begins near frame 23074, so 23000 and 23100 test a landing just before
  // and just after the onset.
  for (uint64_t t :
       {uint64_t{1000}, uint64_t{23000}, uint64_t{23100}, uint64_t{40000}, uint64_t{60001}}) {
    EXPECT_LE(seek_error(*src, whole, t, 2000), 0.03f) << t;
  }
}

// Where `part` first occurs in `whole` on a frame boundary, in frames; -1 when nowhere. Only for
// the failure message: it says how far off a seek landed.
int64_t found_at(const std::vector<float>& whole, const std::vector<float>& part, size_t ch) {
  // std::search finds an empty pattern at the very start, which would be reported as a match at
  // frame 0.
  if (part.empty()) return -1;
  // Up to 64 frames serve as the search key, so a later difference in `part` doesn't hide where it
  // began.
  const auto key_end =
      part.begin() + static_cast<ptrdiff_t>(std::min<size_t>(part.size(), 64 * ch));
  // A match in the middle of a frame is rejected and the search resumes one sample further on. In
  // stereo, a hit at sample 7 is skipped and one at sample 8 gives frame 4. The increment can't
  // pass the end, since reaching the end returns first.
  for (auto it = whole.begin();; ++it) {
    it = std::search(it, whole.end(), part.begin(), key_end);
    if (it == whole.end()) return -1;
    const auto at = static_cast<size_t>(it - whole.begin());
    if (at % ch == 0) return static_cast<int64_t>(at / ch);
  }
}

// After a seek to each target, the next `frames` frames are exactly those of the decode from the
// start `whole` (none at or past its end).
void expect_seeks_exact(Source& src, const std::vector<float>& whole,
                        const std::vector<uint64_t>& targets, uint64_t frames) {
  const size_t ch = src.channels();
  const uint64_t total = whole.size() / ch;
  for (uint64_t t : targets) {
    // In a helper this assertion leaves only the helper, so the calling test carries on with its
    // next statement.
    ASSERT_TRUE(src.seek(t)) << "seek to " << t;
    const auto got = read_frames(src, frames);
    // Both bounds are clamped to the decode's length. With 1000 frames in all, a seek to 900 for
    // 300 frames expects [900, 1000), and a seek to 1100 expects nothing. The saturating addition
    // keeps a huge target from wrapping round to a small one.
    const size_t from = static_cast<size_t>(std::min(t, total)) * ch;
    const size_t to = static_cast<size_t>(std::min(sat_add(t, frames), total)) * ch;
    const std::vector<float> want(whole.begin() + static_cast<ptrdiff_t>(from),
                                  whole.begin() + static_cast<ptrdiff_t>(to));
    // Comparing whole vectors checks the length as well as the samples.
    if (got != want) {
      const int64_t at = found_at(whole, got, ch);
      ADD_FAILURE() << "a seek to frame " << t << " read " << got.size() / ch
                    << " frames instead of " << want.size() / ch << "; they start "
                    << (at < 0 ? std::string("nowhere in the decode from the start")
                               : std::to_string(at - static_cast<int64_t>(t)) + " frames off");
    }
  }
}

// The frames per block that a block-coded WAV file's fmt chunk states.
uint64_t frames_per_block(const std::filesystem::path& p) {
  auto file = core::File::open(p);
  EXPECT_TRUE(file);
  if (!file) return 0;
  const auto wav = export_::read_wav_layout(*file);
  EXPECT_TRUE(wav && wav->fmt.size() >= 20) << p;
  // The two bytes read next are at indexes 18 and 19, so a shorter chunk has to be turned away.
  // The 0 returned fails the caller's check that a block holds more than one frame.
  if (!wav || wav->fmt.size() < 20) return 0;
  // The value is little-endian, low byte first: F9 01 gives 249 + 256 = 505.
  return uint64_t{wav->fmt[18]} | uint64_t{wav->fmt[19]} << 8;
}

TEST(FileSourceTest, SeeksInAdpcmWavReadWhatADecodeFromTheStartGives) {
  // FFmpeg's WAV reader places a seek by the header's byte rate: rounded to whole bytes by sox
  // (a frame off every few seconds), 16000 bytes/s instead of about 44400 by FFmpeg's encoder.
  for (const char* name : {"adpcm_ima.wav", "adpcm_ima_sox.wav", "adpcm_ms.wav"}) {
    SCOPED_TRACE(name);
    const uint64_t fpb = frames_per_block(fixture(name));
    ASSERT_GT(fpb, 1u);
    // Opened as a FileSource rather than through the general open, because the end of the test
    // reads the packet count of its decoder.
    auto src = FileSource::open(fixture(name));
    ASSERT_TRUE(src) << src.error().message();
    const auto whole = decode_all(*src);
    const uint64_t total = whole.size() / src->channels();
    // Makes sure the target 60 seconds in lies inside the file.
    ASSERT_GT(total, 70u * 44100);
    // Near the start, in blocks and on their edges, far in, the last frames, past the end, and
    // back again.
    const std::vector<uint64_t> targets = {0,
                                           1,
                                           100,
                                           fpb / 2,
                                           fpb - 1,
                                           fpb,
                                           fpb + 1,
                                           7 * fpb,
                                           400000,
                                           1000 * fpb + fpb / 3,
                                           2000 * fpb,
                                           60 * 44100 + 17,
                                           total - fpb - 1,
                                           total - 1,
                                           total,
                                           total + 5000,
                                           12345,
                                           3};
    // Reading three blocks' worth of frames covers at least two whole blocks wherever the target
    // falls, so the joins between blocks are checked too, except where the file ends first.
    expect_seeks_exact(*src, whole, targets, 3 * fpb);

    // The seek goes to the block, not through a decode from the start (over 1.5 MB here).
    const uint64_t before = src->decoder().packet_bytes();
    ASSERT_TRUE(src->seek(total / 2 + 5));
    EXPECT_EQ(read_frames(*src, 3 * fpb).size(), 3 * fpb * 2);
    // The counter adds up over the life of the decoder, so only the growth since just before the
    // seek counts.
    EXPECT_LT(src->decoder().packet_bytes() - before, 64u * 1024);
  }
}

TEST(FileSourceTest, DamagedAdpcmHeadersNeverMisplaceASeek) {
  // Where the header's block arithmetic cannot be trusted, a seek decodes from the start; where
  // FFmpeg refuses the file, opening fails. Nothing crashes, hangs or lands elsewhere.
  const std::string good = testing::read_file(fixture("adpcm_ima_sox.wav"));
  const size_t data = good.find("data");
  // The cases patch fixed byte offsets, which are right only if the fmt chunk starts at byte 12.
  // Its body then begins at 20, with the block alignment at 32 and the frames per block at 38.
  ASSERT_EQ(good.substr(12, 4), "fmt ");
  ASSERT_NE(data, std::string::npos);
  // Takes the string by value, so each case damages its own copy of the good file. Bytes go in low
  // end first: 504 in two bytes is written as F8 01.
  auto put = [](std::string b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    // Whether the open must succeed; when it must not, the test checks the error's context and
    // moves on.
    bool opens;
  };
  const Case cases[] = {
      {"block alignment 0", put(good, 32, 0, 2), true},
      {"0 frames per block", put(good, 38, 0, 2), true},
      {"frames per block that the blocks do not hold", put(good, 38, 504, 2), true},
      {"a data chunk longer than the file", put(good, data + 4, 0x7FFFFFF0, 4), true},
      {"the file cut inside a block", good.substr(0, good.size() - 300), true},
      {"the data chunk beyond the end of the file", put(good, 16, 0x7FFFFFF0, 4), false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "damaged.wav";
    testing::write_file(path, c.bytes);
    auto src = source::open(path);
    ASSERT_EQ(static_cast<bool>(src), c.opens) << (src ? "" : src.error().message());
    if (!src) {
      EXPECT_EQ(src.error().chain().front(), "opening " + path.string());
      continue;
    }
    // The reference is the damaged file's own decode. Seeks have to agree with it, whether or not
    // the samples match those of the good file.
    const auto whole = decode_all(**src);
    const uint64_t total = whole.size() / (*src)->channels();
    ASSERT_GT(total, 1000u);
    // The targets include a seek past the end followed by one back to frame 100, so recovery is
    // covered as well.
    expect_seeks_exact(**src, whole, {0, 506, total / 2 + 3, total - 1, total + 10, 100}, 1200);
  }
}

TEST(FileSourceTest, TrackDecoderCountsPacketBytesAndDescribesTheTrack) {
  auto d = TrackDecoder::open(fixture("counter24.wav"));
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->track().codec, "pcm_s24le");
  EXPECT_EQ(d->track().bits_per_sample, 24u);
  EXPECT_EQ(d->track().sample_rate, 48000u);
  EXPECT_EQ(d->track().frames, 96000u);
  std::vector<float> out;
  // Each result is dereferenced directly, and the loop ends at the first false.
  while (*d->read(out)) {}
  // 96000 frames of 2 channels at 3 bytes each make 576000 bytes.
  EXPECT_EQ(d->packet_bytes(), 96000u * 2 * 3);

  // The video track comes first in the MP4; the audio track is chosen.
  auto mp4 = TrackDecoder::open(fixture("aac_video.mp4"));
  ASSERT_TRUE(mp4);
  EXPECT_EQ(mp4->track().codec, "aac");
  EXPECT_EQ(mp4->track_id(), 1u);
}

TEST(FileSourceTest, BadInputGivesAnErrorNamingTheFile) {
  testing::TempDir dir;
  struct Case {
    std::filesystem::path path;
    const char* cause;  // the innermost text, or "" when FFmpeg's own
  };
  const Case cases[] = {
      {dir / "missing.wav", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {fixture("empty.mp3"), ""},
      {fixture("random.mp3"), ""},
      {fixture("random.wav"), ""},
      {fixture("zero_rate.wav"), ""},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    auto src = source::open(c.path);
    ASSERT_FALSE(src) << c.path;
    const Error& e = src.error();
    // The front of the chain is the outermost context, which names the path whatever the cause
    // further in.
    EXPECT_EQ(e.chain().front(), "opening " + c.path.string()) << e.message();
    if (*c.cause) {
      EXPECT_EQ(e.cause(), c.cause) << e.message();
    }
  }
  // FFmpeg's log stays silent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FileSourceTest, TruncatedMp3DecodesUpToTheCut) {
  auto src = open_ok(fixture("truncated.mp3"));
  ASSERT_TRUE(src);
  const auto samples = decode_all(*src);
  // No index is passed here, so the bound is the least a plain open must deliver: 459 whole
  // frames, or 528768 samples per channel.
  EXPECT_GE(samples.size() / 2, 459u * 1152);
}

// --- FileWindow -----------------------------------------------------------------------------------

TEST(FileWindowTest, ShowsOnlyItsRange) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "0123456789abcdef");
  auto file = core::File::open(dir / "f");
  ASSERT_TRUE(file);
  // The window starts at file offset 4 and is 8 bytes long. Positions used below count from the
  // window's start, not the file's.
  FileWindow w(std::move(*file), 4, 8);  // "456789ab"
  EXPECT_FALSE(w.seekable());
  EXPECT_EQ(w.len(), 8u);

  std::vector<uint8_t> buf(5);
  ASSERT_EQ(*w.read(buf), 5u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "45678");
  // Only 3 of the 8 bytes are left, so the read is short, and the last two bytes of buf still hold
  // data from the read before.
  ASSERT_EQ(*w.read(buf), 3u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "9ab");
  EXPECT_EQ(*w.read(buf), 0u);

  EXPECT_EQ(*w.seek(-1, FileWindow::Whence::End), 7u);
  ASSERT_EQ(*w.read(buf), 1u);
  EXPECT_EQ(buf[0], 'b');
  // The read of the last byte left the position at 8, so going back 3 gives 5, which is file
  // offset 9.
  EXPECT_EQ(*w.seek(-3, FileWindow::Whence::Current), 5u);
  ASSERT_EQ(*w.read(std::span<uint8_t>(buf).first(1)), 1u);
  EXPECT_EQ(buf[0], '9');

  // The position is 6 after the one-byte read, so this would land at -1. The refusal must leave
  // the position as it was.
  auto before = w.seek(-7, FileWindow::Whence::Current);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "seek before start");
  EXPECT_EQ(w.pos(), 6u);

  EXPECT_EQ(*w.seek(20, FileWindow::Whence::Start), 20u);  // past the end is allowed
  EXPECT_EQ(*w.read(buf), 0u);
  // Rewinding goes to the window's start, so the next bytes are those from file offset 4.
  ASSERT_TRUE(w.rewind());
  ASSERT_EQ(*w.read(std::span<uint8_t>(buf).first(2)), 2u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "45");
}

}  // namespace
}  // namespace korvanta::audio
