/*
 * Runs the export end to end on small fixture files and compares what lands on disk with bytes
 * worked out separately from the source. The small builders at the top make a track and export it
 * alone; the cases then go from what may be copied, through WAV and MP3 byte copies, to re-encoded
 * tracks and failing writes. The arithmetic of an MP3 cut is pinned with literal numbers first,
 * and the check of real MP3 files then takes that plan as given and looks at the bytes built from
 * it. Each case works in a temporary folder of its own where it writes at all, so a leftover
 * temporary file shows up as a folder that is not empty.
 */
#include "audio/export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "audio/crc16.hpp"
#include "audio/export_internal.hpp"
#include "audio/id3.hpp"
#include "audio/source.hpp"
#include "audio/transcode.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/scans.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_bytes.hpp"

namespace korvanta::audio::export_ {
namespace {

using core::Profile;
using testing::Bytes;
using testing::chunk;
using testing::decode_all;
using testing::fixture;
using testing::fmt_body;
using testing::put_le;
using testing::put_text;
using testing::riff;
using testing::TempDir;

Bytes read_bytes(const std::filesystem::path& p) {
  const std::string s = testing::read_file(p);
  return Bytes(s.begin(), s.end());
}

// Shifts in one byte at a time, most significant first, the order in which put_be writes the tag
// fields. The result has 32 bits, so n may be at most 4.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Only the path and the range differ between callers. The fixed texts and numbers make the ID3 tag
// repeatable, so a test can build the same tag again and compare it.
ExportTrack track(const std::filesystem::path& out, uint64_t start, uint64_t end) {
  ExportTrack t;
  t.title = "Track";
  t.album = "Set";
  t.n = 2;
  t.count = 5;
  t.out = out;
  t.start = start;
  t.end = end;
  return t;
}

Result<void> export_one(const std::filesystem::path& src, const Scan& scan, const ExportTrack& t,
                        const Profile& p = Profile::original()) {
  // The span covers the single track by address and lives only for this call. Each call opens and
  // closes an exporter of its own, which the test of a shared exporter relies on.
  return export_tracks(src, scan, std::span<const ExportTrack>(&t, 1), p, [](size_t) {});
}

// --- what can be copied ---------------------------------------------------------------------------

TEST(CanCopy, IndexedMp3OrPcmWav) {
  Scan mp3;
  // An empty index is enough here, because can_copy only asks whether an index is present and
  // answers before it opens the file.
  mp3.mp3 = Mp3Index{};
  Scan adpcm;
  // This scan's bit rate is not of the PCM kind, so a ".wav" name alone must not make the file
  // copyable.
  adpcm.info.bitrate = Bitrate::estimated(350);
  const Scan pcm = testing::pcm_scan(16);
  const Scan flt = testing::pcm_scan(32);
  struct Case {
    const char* path;
    const Scan* scan;
    bool copyable;
  };
  // An MP3 index wins whatever the name is, even with no extension. For PCM only the last
  // extension counts: "wav" has none, and "set.wav.m4a" ends in ".m4a".
  const Case cases[] = {
      {"a/set.mp3", &mp3, true}, {"a/set", &mp3, true},   {"a/set.m4a", &mp3, true},
      {"set.wav", &pcm, true},   {"set.WaV", &flt, true}, {"set.wav", &adpcm, false},
      {"set.flac", &pcm, false}, {"wav", &pcm, false},    {"set.wav.m4a", &pcm, false},
  };
  // Every name holds a PCM WAV file: the name and the scan decide.
  TempDir dir;
  const std::string wav = testing::read_file(fixture("counter16.wav"));
  for (const Case& c : cases) {
    std::filesystem::create_directories((dir / c.path).parent_path());
    testing::write_file(dir / c.path, wav);
    EXPECT_EQ(can_copy(dir / c.path, *c.scan), c.copyable) << c.path;
  }
  // A ".wav" name with a PCM scan is not enough: the file must pass the byte copy's own check.
  EXPECT_FALSE(can_copy(dir / "gone.wav", pcm));
  // Name and scan both pass here, so the refusal has to come from the fmt chunk, which does not
  // hold one code per sample.
  EXPECT_FALSE(can_copy(fixture("adpcm_ima.wav"), pcm));
}

TEST(CanCopy, AgreesWithTheExportOnABlockAlignmentOfZero) {
  // The scan reads such a file as PCM (FFmpeg repairs the alignment), the byte copy refuses it:
  // Original must not be offered for it.
  TempDir dir;
  Bytes fmt = fmt_body(2);
  // Bytes 12 and 13 of a fmt chunk are the block alignment, a little-endian 16-bit number.
  fmt[12] = fmt[13] = 0;
  const Bytes bytes = riff({chunk("fmt ", fmt), chunk("data", Bytes(16000, 1))});
  testing::write_file(dir / "zero.wav", std::string(bytes.begin(), bytes.end()));
  const auto scanned = scan::scan_file(dir / "zero.wav", nullptr);
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_EQ(scanned->info.bitrate.kind, Bitrate::Kind::Pcm);
  EXPECT_FALSE(can_copy(dir / "zero.wav", *scanned));
  auto r = export_one(dir / "zero.wav", *scanned, track(dir / "t.wav", 0, 100));
  ASSERT_FALSE(r);
  // The layout is read while the exporter is being opened, before any track is started, so the
  // message carries no "writing" context.
  EXPECT_EQ(r.error().message(), "reading the WAV structure: invalid block alignment");
}

TEST(ExportTracks, OriginalOfAFileThatIsNotCopyableOpensNothing) {
  TempDir dir;
  Scan adpcm;
  adpcm.info.bitrate = Bitrate::estimated(350);
  // The same scan serves both names: the first fails on its extension, the second on the kind of
  // its bit rate. Both are refused before the source is opened.
  for (const char* name : {"aac.m4a", "adpcm_ima.wav"}) {
    auto r = export_one(fixture(name), adpcm, track(dir / "out" / "01.m4a", 0, 100));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "the audio of this file can't be copied as is; pick another format");
  }
  // Whatever the scan says: the fmt chunk decides whether the samples can be cut as bytes.
  auto adpcm_bytes = export_one(fixture("adpcm_ima.wav"), testing::pcm_scan(4),
                                track(dir / "out" / "a.wav", 0, 100));
  ASSERT_FALSE(adpcm_bytes);
  EXPECT_EQ(adpcm_bytes.error().message(),
            "the audio of this file can't be copied as is; pick another format");
  // Name and scan allow a copy, so the attempt gets as far as opening the file. The front of the
  // error chain is the outermost context.
  auto missing =
      export_one(dir / "gone.wav", testing::pcm_scan(16), track(dir / "out" / "x.wav", 0, 1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().front(), "opening " + (dir / "gone.wav").string());
  // The output folder is created by Exporter::write, and the failures above end in Exporter::open,
  // so not even the folder may appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// --- WAV byte copies ------------------------------------------------------------------------------

TEST(WavCopy, HoldsExactlyTheSourceBytesOfTheRange) {
  TempDir dir;
  const Bytes src = read_bytes(fixture("counter16.wav"));
  const Scan scan = testing::pcm_scan(16);
  struct Case {
    uint64_t start, end, last;
  };
  // The last case reaches past the data and is cut at its end.
  for (const Case c : {Case{1000, 5000, 5000}, Case{0, 1, 1}, Case{220000, 300000, 220500}}) {
    // The three cases share one output path, so the second and third also replace a finished file.
    const auto out = dir / "tracks" / "02 - Track.wav";
    ASSERT_TRUE(export_one(fixture("counter16.wav"), scan, track(out, c.start, c.end)));
    // The fixture's header takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header. The copy must repeat it except for the two sizes.
    Bytes want(src.begin(), src.begin() + 44);
    want[4] = want[40] = 0;  // RIFF and data sizes below
    // A frame is 4 bytes, so [1000, 5000) gives 16000 data bytes and a RIFF size of 16036, which
    // is the 44-byte header less its first 8 bytes. The last case stops at frame 220500 and leaves
    // 500 frames, or 2000 bytes.
    const uint32_t data = static_cast<uint32_t>((c.last - c.start) * 4);
    for (int i = 0; i < 4; ++i) {
      want[4 + i] = static_cast<uint8_t>((data + 36) >> (8 * i));
      want[40 + i] = static_cast<uint8_t>(data >> (8 * i));
    }
    want.insert(want.end(), src.begin() + 44 + static_cast<ptrdiff_t>(c.start * 4),
                src.begin() + 44 + static_cast<ptrdiff_t>(c.last * 4));
    EXPECT_EQ(read_bytes(out), want) << c.start;
    EXPECT_FALSE(std::filesystem::exists(dir / "tracks" / "02 - Track.part"));
  }
}

TEST(WavCopy, FloatAndOtherDepthsAreCopiedToo) {
  TempDir dir;
  for (const char* name : {"float32.wav", "pcm24.wav", "pcm8.wav", "alaw.wav", "ulaw.wav"}) {
    // The scan says 8 bits for each of these files. A byte copy takes only the PCM kind from the
    // scan and the sample size from the fmt chunk, so the wrong depth must not matter. A-law and
    // mu-law pass because they too store one code per sample.
    ASSERT_TRUE(export_one(fixture(name), testing::pcm_scan(8), track(dir / "t.wav", 100, 300)))
        << name;
    core::File src = *core::File::open(fixture(name));
    core::File out = *core::File::open(dir / "t.wav");
    const WavLayout a = *read_wav_layout(src);
    const WavLayout b = *read_wav_layout(out);
    EXPECT_EQ(b.fmt, a.fmt) << name;
    ASSERT_EQ(b.data_len, 200u * a.block_align) << name;
    const Bytes s = read_bytes(fixture(name));
    const Bytes o = read_bytes(dir / "t.wav");
    const auto from = static_cast<ptrdiff_t>(a.data_offset + 100 * a.block_align);
    // The comparison runs to the end of the output file. That works because 200 frames always make
    // an even number of bytes, so no pad byte follows the data.
    EXPECT_TRUE(
        std::equal(o.begin() + static_cast<ptrdiff_t>(b.data_offset), o.end(), s.begin() + from))
        << name;
  }
}

TEST(WavCopy, KeepsTheFmtChunkAndPadsOddLengths) {
  TempDir dir;
  // An odd fmt length needs a pad byte after the chunk that its size field does not count, and the
  // cut below leaves 3 data bytes, which need another.
  const Bytes fmt = fmt_body(1, 3);  // 19 bytes
  const Bytes src =
      riff({chunk("fmt ", fmt), chunk("LIST", {7, 7}), chunk("data", {10, 11, 12, 13, 14})});
  testing::write_file(dir / "odd.wav", std::string(src.begin(), src.end()));
  ASSERT_TRUE(export_one(dir / "odd.wav", testing::pcm_scan(8), track(dir / "t.wav", 1, 4)));
  Bytes want;
  put_text(want, "RIFF");
  // 20 is "WAVE" plus two chunk headers of 8 bytes. The fmt body adds 19 + 1 and the data 3 + 1,
  // so the RIFF size is 44. The source's LIST chunk is not carried over.
  put_le(want, 20 + 19 + 1 + 3 + 1, 4);
  put_text(want, "WAVE");
  Bytes fmt_chunk = chunk("fmt ", fmt);
  want.insert(want.end(), fmt_chunk.begin(), fmt_chunk.end());
  Bytes data = chunk("data", {11, 12, 13});
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(read_bytes(dir / "t.wav"), want);
}

TEST(WavCopy, TrackAtOrPastTheEndIsEmpty) {
  TempDir dir;
  // The fixture has 220500 frames. The three ranges start exactly at the end, start past it, and
  // hold nothing; after the end is clamped to 220500, each has its start at or behind its last
  // frame.
  for (auto [start, end] :
       {std::pair<uint64_t, uint64_t>{220500, 230000}, {300000, 400000}, {10, 10}}) {
    const auto out = dir / "03.wav";
    auto r = export_one(fixture("counter16.wav"), testing::pcm_scan(16), track(out, start, end));
    ASSERT_FALSE(r);
    // The empty range is found while the track is being written, not when the exporter opens,
    // hence the "writing" context.
    EXPECT_EQ(r.error().message(), "writing " + out.string() + ": empty track");
    EXPECT_FALSE(std::filesystem::exists(dir / "03.part"));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// --- MP3 byte copies ------------------------------------------------------------------------------

Mp3Index fake_index(size_t frames, uint32_t spf) {
  Mp3Index index;
  // The planner uses only the number of offsets and the samples per frame, so the spacing of 417
  // bytes has no effect on a cut.
  for (size_t i = 0; i < frames; ++i) index.offsets.push_back(i * 417);
  index.samples_per_frame = spf;
  index.end = frames * 417;
  return index;
}

TEST(PlanMp3Cut, LeadFramesDelayAndPadding) {
  struct Case {
    uint32_t spf;
    uint64_t start, end;
    Mp3Cut cut;
  };
  // The first case in full: 10000 / 1152 gives frame 8, less 2 lead frames is 6. The reservoir
  // frame moves the copy's first sample back to 6 * 1152 - 1152 = 5760, so the delay is 10000 -
  // 5760 - 529 = 3711. The end, 20000, falls in frame 17, so last is 18. The copy holds 13 * 1152
  // = 14976 samples, and the padding is 14976 - 10000 - 3711 = 1265.
  const Case cases[] = {
      // q = 8: frames 6.. are copied behind a reservoir frame; s0 = 5760.
      {1152, 10000, 20000, {6, 18, true, 3711, 1265, 1152 * 13}},
      // q = 3 is the first with a reservoir frame; q = 2 copies from frame 0 without one.
      {1152, 3456, 5000, {1, 5, true, 2927, 1289, 1152 * 5}},
      {1152, 2309, 5000, {0, 5, false, 1780, 1289, 1152 * 5}},
      // At 0 the decoder's own 529 samples cannot be kept: delay 0.
      {1152, 0, 1000, {0, 1, false, 0, 681, 1152}},
      // Past the last frame: copied up to the end of the index, padding from the requested end.
      {1152, 100000, 200000, {84, 100, true, 3855, 0, 1152 * 17}},
      {576, 10000, 12000, {15, 21, true, 1407, 625, 576 * 7}},
  };
  for (const Case& c : cases) {
    auto cut = plan_mp3_cut(fake_index(100, c.spf), c.start, c.end);
    ASSERT_TRUE(cut) << c.start;
    EXPECT_EQ(*cut, c.cut) << c.start;
    // A LAME-aware decoder keeps total - delay - padding samples: exactly the track.
    if (c.start >= 529 && c.end <= 100 * c.spf) {
      // Two cases are kept out of this sum. From 0 to 1000 the delay stops at 0, and 1152 - 0 -
      // 681 leaves 471 samples, which is 1000 less the decoder's 529. With an end past the index
      // the copy has fewer samples than were asked for, and the padding stops at 0.
      EXPECT_EQ(cut->total - cut->delay - cut->padding, c.end - c.start);
    }
  }
  // 115200 is 100 * 1152, the first sample past the index. The other two ranges have an end equal
  // to the start and an end before it.
  for (auto [start, end] :
       {std::pair<uint64_t, uint64_t>{115200, 120000}, {5000, 5000}, {5000, 10}}) {
    auto cut = plan_mp3_cut(fake_index(100, 1152), start, end);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "empty track");
  }
}

TEST(FrameForPayload, LowestBitRateThatHoldsThePayload) {
  struct Case {
    std::array<uint8_t, 4> h;
    size_t payload;
    PayloadFrame want;
  };
  // The first case needs 4 + 32 + 511 = 547 bytes. At 44.1 kHz a frame of 160 kbit/s has 522 bytes
  // and one of 192 kbit/s has 626, so the bit rate index becomes 11, the B in 0xB0. The mono
  // MPEG-2 case needs 268 bytes, where 80 kbit/s gives 261 and 96 kbit/s gives 313.
  const Case cases[] = {
      // MPEG-1 44.1 kHz joint stereo with CRC and padding: both are cleared.
      {{0xFF, 0xFA, 0x92, 0x64}, 511, {{0xFF, 0xFB, 0xB0, 0x64}, 626, 32}},
      {{0xFF, 0xFA, 0x92, 0x64}, 156, {{0xFF, 0xFB, 0x50, 0x64}, 208, 32}},
      {{0xFF, 0xFB, 0x90, 0xC4}, 156, {{0xFF, 0xFB, 0x40, 0xC4}, 182, 17}},
      // MPEG-2 22.05 kHz mono.
      {{0xFF, 0xF3, 0x80, 0xC4}, 255, {{0xFF, 0xF3, 0xA0, 0xC4}, 313, 9}},
  };
  for (const Case& c : cases) {
    auto f = frame_for_payload(c.h, c.payload);
    ASSERT_TRUE(f) << c.payload;
    EXPECT_EQ(*f, c.want) << c.payload;
  }
  // The payload needs 4 + 9 + 511 = 524 bytes, but the largest MPEG-2 frame at 22.05 kHz, at 160
  // kbit/s, has 522. This is why the reservoir is limited to 255 bytes for such files.
  auto big = frame_for_payload(std::array<uint8_t, 4>{0xFF, 0xF3, 0x80, 0xC4}, 511);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "no MP3 bitrate is large enough");
  // The layer bits of the second byte say Layer I, so the header is turned down before any bit
  // rate is tried.
  auto layer1 = frame_for_payload(std::array<uint8_t, 4>{0xFF, 0xFF, 0x90, 0x64}, 10);
  ASSERT_FALSE(layer1);
  EXPECT_EQ(layer1.error().message(), "unexpected MP3 header");
}

// What a copied MP3 file is made of, checked field by field against the source and the cut.
void check_mp3_copy(const std::string& name, uint64_t start, uint64_t end, const char* xing_id) {
  SCOPED_TRACE(name + " from " + std::to_string(start));
  TempDir dir;
  const Scan scan = testing::mp3_scan(fixture(name));
  const Mp3Index& index = *scan.mp3;
  const ExportTrack t = track(dir / "t.mp3", start, end);
  ASSERT_TRUE(export_one(fixture(name), scan, t));
  const Bytes out = read_bytes(t.out);
  const Bytes src = read_bytes(fixture(name));
  // The same planner that the export used gives the expected cut. This function therefore shows
  // that the file follows the plan; whether the plan is right is for the PlanMp3Cut cases to show.
  const Mp3Cut cut = *plan_mp3_cut(index, start, end);

  const Bytes id3 = id3_tag(t);
  // The fields read below reach at most 4 + 32 + 156 = 192 bytes into the Xing frame, so this
  // check keeps those reads inside the output.
  ASSERT_GT(out.size(), id3.size() + 200);
  EXPECT_TRUE(std::equal(id3.begin(), id3.end(), out.begin()));

  const uint8_t* xing = out.data() + id3.size();
  const auto xh = FrameHeader::parse({xing, 4});
  ASSERT_TRUE(xh);
  const size_t z = xh->length;
  const uint8_t* tag = xing + 4 + side_info_size(*xh);
  for (const uint8_t* p = xing + 4; p < tag; ++p) ASSERT_EQ(*p, 0) << "side information";
  EXPECT_EQ(std::string(tag, tag + 4), xing_id);
  EXPECT_EQ(be(tag + 4, 4), 15u);
  const uint32_t c = be(tag + 8, 4);
  const uint32_t n = be(tag + 12, 4);
  // The count includes the reservoir frame but not the Xing frame itself.
  EXPECT_EQ(c, cut.last - cut.first + (cut.reservoir ? 1 : 0));
  // The byte count starts at the Xing frame's first byte and leaves out the ID3 tag in front of
  // it.
  EXPECT_EQ(n, out.size() - id3.size());
  // Entry 0 of the table of contents points at the first frame behind the Xing frame, z bytes in,
  // as a fraction of 256.
  EXPECT_EQ(tag[16], 256 * z / n);
  // Compares entry j - 1 with entry j: a seek to a later percentage must not land earlier in the
  // file.
  for (int j = 1; j < 100; ++j) EXPECT_LE(tag[15 + j], tag[16 + j]);
  EXPECT_EQ(std::string(tag + 120, tag + 129), "LAME3.100");
  // Two 12-bit fields share three bytes. A delay of 3711 (0xE7F) and a padding of 1265 (0x4F1) are
  // stored as E7 F4 F1. The delay fits, since the largest one planned is 4 * 1152 - 1 - 529 =
  // 4078.
  EXPECT_EQ(be(tag + 141, 3), cut.delay << 12 | cut.padding);
  EXPECT_EQ(be(tag + 148, 4), n);
  const std::span<const uint8_t> audio(out.data() + id3.size() + z, n - z);
  // The export computes this CRC in two steps, over the reservoir frame and then on over the
  // copied frames. One pass over both must give the same value.
  EXPECT_EQ(be(tag + 152, 2), crc16_arc(audio));
  // The tag's own CRC covers the frame from its header up to the CRC field, the music CRC
  // included, so it has to be filled in last.
  EXPECT_EQ(be(tag + 154, 2), crc16_arc({xing, static_cast<size_t>(tag + 154 - xing)}));

  // The reservoir frame: silent side information, the main data before the first frame at its end.
  size_t skip = 0;
  if (cut.reservoir) {
    const auto rh = FrameHeader::parse(audio);
    ASSERT_TRUE(rh);
    // The copied frames start after the reservoir frame. Without one, skip stays 0 and they start
    // right behind the Xing frame.
    skip = rh->length;
    const size_t side_end = 4 + side_info_size(*rh);
    for (size_t i = 4; i < side_end; ++i) ASSERT_EQ(audio[i], 0);
    core::File f = *core::File::open(fixture(name));
    const size_t want = index.samples_per_frame == 1152 ? 511 : 255;
    // A frame's main_data_begin counts back from that frame, so these bytes must end exactly where
    // the first copied frame begins. The position skip - want is right only if main holds the full
    // want bytes.
    const auto main = *index.main_data_before(f, cut.first, want);
    EXPECT_TRUE(
        std::equal(main.begin(), main.end(), audio.begin() + static_cast<ptrdiff_t>(skip - want)));
  }
  const uint64_t from = index.offsets[cut.first];
  // The last copied frame ends where the next one starts or, when it is the final frame, at the
  // end of the index. The copy must have exactly this many bytes behind the reservoir frame.
  const uint64_t to = cut.last == index.offsets.size() ? index.end : index.offsets[cut.last];
  ASSERT_EQ(audio.size() - skip, to - from);
  EXPECT_TRUE(std::equal(audio.begin() + static_cast<ptrdiff_t>(skip), audio.end(),
                         src.begin() + static_cast<ptrdiff_t>(from)));
}

TEST(Mp3Copy, InfoForConstantXingForVariableBitRates) {
  // 100000 / 1152 is frame 86, so the copy starts at frame 84 behind a reservoir frame. The id is
  // "Info" when the index's lowest and highest bit rates are equal, and "Xing" otherwise.
  check_mp3_copy("cbr_44k_stereo.mp3", 100000, 300000, "Info");
  check_mp3_copy("vbr_44k_stereo.mp3", 100000, 300000, "Xing");
  check_mp3_copy("vbr_44k_stereo.mp3", 0, 50000, "Xing");        // no reservoir frame
  check_mp3_copy("vbr_44k_stereo.mp3", 500000, 900000, "Xing");  // past the last frame
  check_mp3_copy("vbr_22k_mono.mp3", 50000, 100000, "Xing");     // MPEG-2
  check_mp3_copy("cbr_8k_mono.mp3", 20000, 30000, "Info");       // MPEG-2.5
  check_mp3_copy("id3v2.mp3", 200000, 250000, "Info");
}

TEST(Mp3Copy, TrackStartingPastTheLastFrameIsEmpty) {
  TempDir dir;
  const Scan scan = testing::mp3_scan(fixture("cbr_44k_stereo.mp3"));
  // Despite its name this counts samples, the first position past the last MPEG frame.
  const uint64_t frames = scan.mp3->offsets.size() * 1152;
  auto r =
      export_one(fixture("cbr_44k_stereo.mp3"), scan, track(dir / "9.mp3", frames, frames + 100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "writing " + (dir / "9.mp3").string() + ": empty track");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// --- re-encoded tracks ----------------------------------------------------------------------------

TEST(ExportTracks, Wav16OfSixteenBitPcmHasTheSameSamples) {
  TempDir dir;
  const ExportTrack t = track(dir / "w.wav", 12345, 100000);
  ASSERT_TRUE(export_one(fixture("counter16.wav"), testing::pcm_scan(16), t, Profile::wav16()));
  auto src = *source::open(fixture("counter16.wav"));
  ASSERT_TRUE(src->seek(12345));
  auto ours = *source::open(t.out);
  const auto got = decode_all(*ours);
  ASSERT_EQ(got.size(), (100000u - 12345) * 2);
  std::vector<float> want;
  while (want.size() < got.size()) ASSERT_TRUE(*src->read(want));
  // The last read may go past the track's end, so the surplus is cut off before the comparison.
  want.resize(got.size());
  EXPECT_TRUE(got == want);
  // The comparison above would still hold if the export and the test's own seek were off by the
  // same amount. The fixture's samples encode their frame number, which fixes the absolute
  // position.
  EXPECT_EQ(testing::counter_frame(got[0], got[1], 16), 12345u);
}

TEST(ExportTracks, WritesEveryTrackInOrderAndReplacesOldFiles) {
  TempDir dir;
  const std::vector<ExportTrack> tracks{track(dir / "a" / "b" / "1.flac", 0, 40000),
                                        track(dir / "a" / "b" / "2.flac", 40000, 90000)};
  // The folder is made beforehand only so that an old file can be put where the second track goes.
  std::filesystem::create_directories(dir / "a" / "b");
  testing::write_file(tracks[1].out, "old");
  std::vector<size_t> calls;
  ASSERT_TRUE(export_tracks(fixture("counter16.wav"), testing::pcm_scan(16), tracks,
                            Profile::flac(), [&](size_t n) { calls.push_back(n); }));
  EXPECT_EQ(calls, (std::vector<size_t>{1, 2}));
  for (const ExportTrack& t : tracks) {
    auto src = source::open(t.out);
    ASSERT_TRUE(src);
    const auto got = decode_all(**src);
    ASSERT_EQ(got.size(), (t.end - t.start) * 2);
    EXPECT_EQ(testing::counter_frame(got[0], got[1], 16), t.start);
    // Together with the first frame this shows that the tracks meet without a gap or an overlap:
    // one ends with frame 39999 and the next starts with 40000.
    EXPECT_EQ(testing::counter_frame(got[got.size() - 2], got.back(), 16), t.end - 1);
  }
  // An empty list still opens the source and succeeds, but the callback is not called, so the
  // number of calls stays at 2.
  EXPECT_TRUE(export_tracks(fixture("counter16.wav"), testing::pcm_scan(16), {}, Profile::flac(),
                            [&](size_t n) { calls.push_back(n); }));
  EXPECT_EQ(calls.size(), 2u);
}

TEST(ExportTracks, DecodingSourceErrorsComeBackAsTheyAre) {
  TempDir dir;
  auto r = export_one(fixture("random.wav"), Scan{}, track(dir / "x.flac", 0, 10), Profile::flac());
  ASSERT_FALSE(r);
  // A profile that re-encodes opens its decoder in Exporter::open, so the source's error arrives
  // without a "writing" context and before anything is created.
  EXPECT_EQ(r.error().chain().front(), "opening " + fixture("random.wav").string());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A track's ".part" name may hold a link, a FIFO or another name of a file elsewhere (a folder
// from a shared drive): the track is written as a file of its own all the same.
TEST(ExportTracks, ATrackNeverWritesThroughWhatHoldsItsTemporaryName) {
  for (const testing::Plant plant : testing::kPlants) {
    SCOPED_TRACE(testing::plant_name(plant));
    TempDir dir;
    const testing::Planted planted(plant, dir / "01 - Track 1.part");
    const auto r = planted.run([&] {
      return export_one(fixture("counter16.wav"), testing::pcm_scan(16),
                        track(dir / "01 - Track 1.wav", 0, 1000));
    });
    ASSERT_TRUE(r) << r.error().message();
    // A rename moves a link itself, not its target. Had the track been written through a planted
    // link, the output would now be that link and not a plain file.
    ASSERT_TRUE(testing::plain_file(dir / "01 - Track 1.wav"));
    EXPECT_EQ(std::filesystem::file_size(dir / "01 - Track 1.wav"), 44u + 4000);
    planted.expect_untouched();
  }
}

// --- failures while writing -----------------------------------------------------------------------

TEST(ExportTracks, ADirectoryInTheWayOfTheTemporaryFileOrTheOutput) {
  TempDir dir;
  const Scan scan = testing::pcm_scan(16);
  // Where the ".part" file must go: the track fails, the folder is left alone.
  std::filesystem::create_directories(dir / "01.part");
  auto r = export_one(fixture("counter16.wav"), scan, track(dir / "01.wav", 0, 1000));
  ASSERT_FALSE(r);
  // The temporary file could not be opened, which is a failure before the rename and therefore
  // carries the "writing" context.
  EXPECT_EQ(r.error().message(), "writing " + (dir / "01.wav").string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "01.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "01.wav"));

  // Where the output must go: the first track is in place, the rename of the second fails and
  // leaves its ".part" file.
  std::filesystem::create_directories(dir / "03.wav" / "x");
  const std::vector<ExportTrack> tracks{track(dir / "02.wav", 0, 1000),
                                        track(dir / "03.wav", 1000, 2000)};
  std::vector<size_t> calls;
  auto renamed = export_tracks(fixture("counter16.wav"), scan, tracks, Profile::original(),
                               [&](size_t n) { calls.push_back(n); });
  ASSERT_FALSE(renamed);
  // A chain of one entry means that no context was added, which is how a failed rename differs
  // from a failed write.
  EXPECT_EQ(renamed.error().chain().size(), 1u) << renamed.error().message();
  EXPECT_EQ(calls, (std::vector<size_t>{1}));
  EXPECT_EQ(std::filesystem::file_size(dir / "02.wav"), 44u + 4000);
  // The leftover is complete, a 44-byte header and 1000 frames of 4 bytes, so the finished work is
  // not lost.
  EXPECT_EQ(std::filesystem::file_size(dir / "03.part"), 44u + 4000);

  // A file where the output folder must go.
  testing::write_file(dir / "file", "x");
  auto folder = export_one(fixture("counter16.wav"), scan, track(dir / "file" / "04.wav", 0, 10));
  ASSERT_FALSE(folder);
  // Creating the output folder fails before the temporary file is begun, so this error is plain as
  // well.
  EXPECT_EQ(folder.error().chain().size(), 1u) << folder.error().message();
}

// One source and profile for each way a track is written: WAV and MP3 byte copies, and the three
// encoders.
struct Way {
  const char* source;
  // Held by value because an Exporter only borrows its scan. The Way must therefore outlive any
  // exporter opened from it.
  Scan scan;
  Profile profile;
  const char* ext;
};

std::vector<Way> every_way() {
  // One scan serves two ways: its index guides the byte copy and is also handed to the decoding
  // source for the re-encoded track.
  const Scan mp3 = testing::mp3_scan(fixture("vbr_44k_stereo.mp3"));
  return {
      {"counter16.wav", testing::pcm_scan(16), Profile::original(), "wav"},
      {"vbr_44k_stereo.mp3", mp3, Profile::original(), "mp3"},
      {"counter16.wav", testing::pcm_scan(16), Profile::flac(), "flac"},
      {"counter16.wav", testing::pcm_scan(16), Profile::wav16(), "wav"},
      {"vbr_44k_stereo.mp3", mp3, Profile::mp3_vbr(5), "mp3"},
  };
}

TEST(ExportTracks, OneExporterWritesEachTrackAsAnExportOfItsOwn) {
  // A long track, then shorter ones that lie before it, overlap it and start at the very
  // beginning: nothing that the exporter keeps from one track may leak into the next.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {30000, 90000}, {1000, 5000}, {60000, 61152}, {0, 40000}};
  for (const Way& w : every_way()) {
    SCOPED_TRACE(std::string(w.source) + " as " + w.profile.short_label());
    TempDir together;
    TempDir alone;
    auto exporter = Exporter::open(fixture(w.source), w.scan, w.profile);
    ASSERT_TRUE(exporter) << exporter.error().message();
    // As MP3 copies these ranges take 55, 5, 4 and 35 frames. The first sizes the shared buffer,
    // and the later ones must not pick up old bytes from it. The decoding source has to go
    // backwards for the second and the last.
    for (const auto& [start, end] : ranges) {
      const std::string name = fmt::format("{}-{}.{}", start, end, w.ext);
      ASSERT_TRUE(exporter->write(track(together / name, start, end)));
      ASSERT_TRUE(
          export_one(fixture(w.source), w.scan, track(alone / name, start, end), w.profile));
      // Whole files are compared, so an encoder must also give the same bytes for the same samples
      // on each run.
      EXPECT_EQ(read_bytes(together / name), read_bytes(alone / name)) << name;
    }
  }
}

TEST(ExportTracks, AWriteFailingAtAnyPointLeavesNoFileBehind) {
  for (const Way& c : every_way()) {
    TempDir dir;
    const ExportTrack t = track(dir / (std::string("t.") + c.ext), 20000, 120000);
    // An export without a limit comes first to learn the full size. Its file is then removed, so
    // that an empty folder below proves that the failed run left nothing.
    ASSERT_TRUE(export_one(fixture(c.source), c.scan, t, c.profile));
    const uint64_t size = std::filesystem::file_size(t.out);
    std::filesystem::remove(t.out);
    // Each limit is below the full size, so no run can finish. They range from failing on the
    // first byte to missing only the last one, which must still count as a failed write.
    for (uint64_t limit :
         {uint64_t{0}, uint64_t{10}, uint64_t{8191}, uint64_t{8193}, size / 2, size - 1}) {
      Result<void> r;
      {
        // The inner block lifts the limit before the checks run and before the next file is
        // written.
        testing::FileSizeLimit cap(static_cast<rlim_t>(limit));
        r = export_one(fixture(c.source), c.scan, t, c.profile);
      }
      ASSERT_FALSE(r) << c.source << " " << c.ext << " at " << limit;
      EXPECT_EQ(r.error().chain().front(), "writing " + t.out.string());
      // The cause is the innermost error, the system's own message for a file over the size limit,
      // while the front of the chain names the track.
      EXPECT_EQ(r.error().cause(), "File too large");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.ext << " at " << limit;
    }
  }
}

}  // namespace
}  // namespace korvanta::audio::export_
