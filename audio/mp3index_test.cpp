/*
 * Tests the index from the bottom up: single headers first, then whole streams, then the two
 * per-frame reads, the buffered reader, and at last real encoded files. The synthetic streams are
 * built from frames of known length, joined and written to a temporary file, so that each expected
 * offset can be worked out by adding frame lengths. The encoded files check the same code against
 * the frame count that the encoder stored in its own tag frame. Helpers that open a file keep its
 * directory and handle together for as long as the reads need them.
 */
#include "audio/mp3index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;
using Bytes = std::vector<uint8_t>;

// Header bytes are copied into a vector because an initializer list does not convert to the span
// that the decoder takes. The result holds plain values, so it outlives the vector.
std::optional<FrameHeader> parse(std::initializer_list<uint8_t> b) {
  const Bytes v(b);
  return FrameHeader::parse(v);
}

TEST(FrameHeader, DecodesLayerThreeHeaders) {
  struct Case {
    Bytes bytes;
    FrameHeader want;
  };
  // Wanted values stand in field order: length, sample rate, kbit/s, samples per frame, channels,
  // version. MPEG-1 lengths are 144000 * kbps / rate rounded down, so 128 kbit/s at 44.1 kHz gives
  // 417.96, hence 417, and the padding byte makes it 418. The later MPEG versions use 72000
  // because their frames hold half the samples.
  const Case cases[] = {
      // MPEG-1 128 kbit/s 44.1 kHz joint stereo, without and with the padding byte
      {{0xFF, 0xFB, 0x90, 0x64}, {417, 44100, 128, 1152, 2, 0}},
      {{0xFF, 0xFB, 0x92, 0x64}, {418, 44100, 128, 1152, 2, 0}},
      // MPEG-1 320 kbit/s 48 kHz single channel; 32 kHz
      {{0xFF, 0xFB, 0xE4, 0xC0}, {960, 48000, 320, 1152, 1, 0}},
      {{0xFF, 0xFA, 0x18, 0x00}, {144, 32000, 32, 1152, 2, 0}},
      // MPEG-2 22.05 kHz 64 kbit/s single channel: 72000 * 64 / 22050 = 208.9
      {{0xFF, 0xF3, 0x80, 0xC4}, {208, 22050, 64, 576, 1, 1}},
      // MPEG-2.5 8 kHz 24 kbit/s: 72000 * 24 / 8000 = 216; dual channel counts as 2
      {{0xFF, 0xE3, 0x38, 0x84}, {216, 8000, 24, 576, 2, 2}},
      // private bit, emphasis and mode extension are not checked
      {{0xFF, 0xFB, 0x91, 0x7F}, {417, 44100, 128, 1152, 2, 0}},
  };
  for (const Case& c : cases) {
    auto h = FrameHeader::parse(c.bytes);
    // The bytes are cast to int so that a failure prints them as numbers, not as characters.
    ASSERT_TRUE(h) << int(c.bytes[1]) << " " << int(c.bytes[2]);
    EXPECT_EQ(*h, c.want) << int(c.bytes[1]) << " " << int(c.bytes[2]);
  }
}

// Apart from the short one, each case spoils one field of FF FB 90 64, which decodes in the test
// above, so a rejection can be traced to that field alone.
TEST(FrameHeader, RejectsWhatIsNotALayerThreeHeader) {
  EXPECT_FALSE(parse({0xFF, 0xFB, 0x90}));        // too short
  EXPECT_FALSE(parse({0xFE, 0xFB, 0x90, 0x64}));  // no sync
  EXPECT_FALSE(parse({0xFF, 0xDB, 0x90, 0x64}));  // only 10 sync bits
  EXPECT_FALSE(parse({0xFF, 0xEB, 0x90, 0x64}));  // reserved version
  EXPECT_FALSE(parse({0xFF, 0xFD, 0x90, 0x64}));  // Layer II
  EXPECT_FALSE(parse({0xFF, 0xFF, 0x90, 0x64}));  // Layer I
  EXPECT_FALSE(parse({0xFF, 0xFB, 0x00, 0x64}));  // free format
  EXPECT_FALSE(parse({0xFF, 0xFB, 0xF0, 0x64}));  // forbidden bit rate
  EXPECT_FALSE(parse({0xFF, 0xFB, 0x9C, 0x64}));  // reserved sample rate
}

// --- synthetic streams ----------------------------------------------------------------------------

// One MPEG-1 Layer III frame at 44.1 kHz, stereo, of the given bit rate index (9 = 128 kbit/s),
// with zero side information except main_data_begin, and main data bytes all `fill`.
Bytes frame(unsigned rate_index = 9, uint16_t main_data_begin = 0, uint8_t fill = 0,
            bool crc = false) {
  // The protection bit is the lowest bit of the second byte and is inverted: 0 means that a CRC
  // follows.
  const uint8_t b1 = crc ? 0xFA : 0xFB;
  // The rate index fills the upper four bits of the third byte. The zero lower bits mean 44.1 kHz
  // and no padding, so index 9 gives 0x90.
  Bytes f = {0xFF, b1, static_cast<uint8_t>(rate_index << 4), 0x64};
  // The length comes from the decoder under test, so rate_index must be 1 to 14; 0 and 15 give no
  // header to take a length from.
  const auto h = FrameHeader::parse(f);
  if (crc) f.insert(f.end(), {0xAB, 0xCD});
  Bytes side(32, 0);
  // The nine bits of main_data_begin are split: the upper eight fill the first side byte and the
  // lowest goes to the top bit of the second. 257 becomes 0x80, 0x80.
  side[0] = static_cast<uint8_t>(main_data_begin >> 1);
  side[1] = static_cast<uint8_t>((main_data_begin & 1) << 7);
  f.insert(f.end(), side.begin(), side.end());
  // Only the bytes after the side information take the fill value. At 128 kbit/s that is 417 - 36
  // = 381 bytes of main data, or 379 with a CRC.
  f.resize(static_cast<size_t>(h->length), fill);
  return f;
}

// A frame of another sample rate (48 kHz, 128 kbit/s: 384 bytes).
Bytes frame_48k() {
  // 0x94 keeps rate index 9 but selects 48 kHz, and 144000 * 128 / 48000 is exactly 384.
  Bytes f = {0xFF, 0xFB, 0x94, 0x64};
  f.resize(384, 0);
  return f;
}

// An Info or Xing frame: the tag right after zero side information.
Bytes info_frame(const char* tag = "Info", uint8_t side_byte = 0) {
  Bytes f = frame();
  std::memcpy(f.data() + 4 + 32, tag, 4);
  // This byte lies inside the side information. Any value but 0 makes the frame look like real
  // audio that happens to contain the tag's letters.
  f[4 + 5] = side_byte;
  return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The index stores offsets and numbers and no file handle, so it stays usable after the directory
// goes out of scope.
Result<Mp3Index> build_bytes(const Bytes& b) {
  testing::TempDir dir;
  testing::write_file(dir / "x.mp3", std::string(b.begin(), b.end()));
  return Mp3Index::build(dir / "x.mp3");
}

// A failed build comes back as an empty list. Every list expected below holds at least one offset,
// so a failure cannot pass for a match.
std::vector<uint64_t> offsets_of(const Bytes& b) {
  auto index = build_bytes(b);
  if (!index) return {};
  return index->offsets;
}

TEST(Mp3IndexBuild, IndexesConfirmedFramesOnly) {
  const Bytes f = frame();  // 417 bytes
  struct Case {
    const char* what;
    Bytes file;
    std::vector<uint64_t> offsets;
  };
  // A complete valid header is planted at byte 100, well inside the main data. It stays out of the
  // index only if the scan steps by frame length and does not search each byte.
  Bytes sync_in_payload = frame();
  sync_in_payload[100] = 0xFF;
  sync_in_payload[101] = 0xFB;
  sync_in_payload[102] = 0x90;
  sync_in_payload[103] = 0x64;
  // A frame counts once something fitting follows it: a header of the same stream, a known tag or
  // the end of the file. Before "JUNK" nothing confirms the second frame, so only offset 0 stays.
  // A cut-off frame still confirms the one before it, as its header is whole. The frame after the
  // 48 kHz intruder starts at 417 + 417 + 384 = 1218.
  const Case cases[] = {
      {"plain chain", join({f, f, f}), {0, 417, 834}},
      {"stray sync before the first frame", join({{0xFF, 0xFB, 0x90, 0x64, 0x01}, f, f}), {5, 422}},
      {"sync inside a payload", join({sync_in_payload, f}), {0, 417}},
      {"last frame before ID3v1", join({f, f, text("TAG"), Bytes(125, 0x20)}), {0, 417}},
      {"last frame before an APE tag", join({f, f, text("APETAGEX"), Bytes(40, 0)}), {0, 417}},
      {"junk after the last frame leaves it out", join({f, f, text("JUNK"), Bytes(40, 1)}), {0}},
      // the frame before the intruder is not confirmed either
      {"frame of another rate in the middle", join({f, f, frame_48k(), f, f}), {0, 1218, 1635}},
      {"truncated last frame", join({f, f, Bytes(f.begin(), f.begin() + 300)}), {0, 417}},
      {"Info frame first", join({info_frame(), f, f}), {417, 834}},
      {"Xing frame first", join({info_frame("Xing"), f}), {417}},
      {"Xing tag with side information is audio", join({info_frame("Xing", 7), f}), {0, 417}},
  };
  for (const Case& c : cases) EXPECT_EQ(offsets_of(c.file), c.offsets) << c.what;

  // The VBRI tag sits 32 bytes after the header, at byte 36, which in a stereo MPEG-1 frame is the
  // same place as the Info tag.
  Bytes vbri = frame();
  std::memcpy(vbri.data() + 36, "VBRI", 4);
  EXPECT_EQ(offsets_of(join({vbri, f})), (std::vector<uint64_t>{417})) << "VBRI frame";
}

TEST(Mp3IndexBuild, SkipsTheId3v2TagWithItsFooter) {
  // Syncsafe size 0x0201 = 257; the footer flag adds 10 more bytes after the 10-byte header.
  const Bytes header = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01};
  // Syncsafe bytes carry seven bits each, so 0x02, 0x01 is 2 * 128 + 1. The first frame then
  // starts at 10 + 257 + 10 = 277 and the second at 277 + 417 = 694.
  const Bytes tag = join({header, Bytes(257 + 10, 0xFF)});  // 0xFF bytes would parse as syncs
  EXPECT_EQ(offsets_of(join({tag, frame(), frame()})), (std::vector<uint64_t>{277, 694}));
  Bytes no_footer = header;
  // With the footer flag cleared the tag ends ten bytes sooner, at 267.
  no_footer[5] = 0;
  EXPECT_EQ(offsets_of(join({no_footer, Bytes(257, 0), frame(), frame()})),
            (std::vector<uint64_t>{267, 684}));
}

TEST(Mp3IndexBuild, KeepsTheStreamShapeAndBitRates) {
  // 64, 128 and 320 kbit/s frames (rate indexes 5, 9 and 14) after an Info frame.
  auto index = build_bytes(join({info_frame(), frame(5), frame(9), frame(14), frame(9)}));
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->samples_per_frame, 1152u);
  EXPECT_EQ(index->sample_rate, 44100u);
  EXPECT_EQ(index->channels, 2u);
  EXPECT_EQ(index->min_kbps, 64u);
  EXPECT_EQ(index->max_kbps, 320u);
  // The Info frame must stay out of the mean: the four audio frames give 640 / 4 = 160, while
  // counting its 128 kbit/s as well would give 153.
  EXPECT_EQ(index->avg_kbps, (64u + 128 + 320 + 128) / 4);
  // The end is a position in the file, not a sum of audio, so the Info frame's 417 bytes count
  // here: 2503 in total.
  EXPECT_EQ(index->end, 417u + 208 + 417 + 1044 + 417);

  auto cbr = build_bytes(join({frame(), frame(), frame()}));
  ASSERT_TRUE(cbr);
  EXPECT_EQ(cbr->min_kbps, 128u);
  EXPECT_EQ(cbr->max_kbps, 128u);
  EXPECT_EQ(cbr->avg_kbps, 128u);
}

TEST(Mp3IndexBuild, FailsWithoutAudioFrames) {
  struct Case {
    const char* what;
    Bytes file;
    const char* error;
  };
  // The last two cases tell the errors apart. A frame followed by junk never forms a chain, while
  // a lone Info frame is confirmed by the end of the file and only then dropped, which leaves no
  // audio.
  const Case cases[] = {
      {"empty", {}, "no MPEG Layer III frames found"},
      {"shorter than a header", {0xFF, 0xFB, 0x90}, "no MPEG Layer III frames found"},
      {"text", text("not an mp3 file at all, just text"), "no MPEG Layer III frames found"},
      {"a lone unconfirmed frame", join({frame(), text("JUNK")}), "no MPEG Layer III frames found"},
      {"only an Info frame", info_frame(), "no MPEG audio frames found"},
  };
  for (const Case& c : cases) {
    auto index = build_bytes(c.file);
    ASSERT_FALSE(index) << c.what;
    EXPECT_EQ(index.error().message(), c.error) << c.what;
  }
}

TEST(Mp3IndexBuild, ReportsFilesThatCannotBeRead) {
  testing::TempDir dir;
  auto missing = Mp3Index::build(dir / "missing.mp3");
  ASSERT_FALSE(missing);
  // Both messages name the path and end in the system's own error text. A directory has to be
  // refused at opening, not reported as a file without frames.
  EXPECT_EQ(missing.error().message(),
            "opening " + (dir / "missing.mp3").string() + ": No such file or directory");
  auto directory = Mp3Index::build(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "opening " + dir.path().string() + ": Is a directory");
}

// --- per-frame reads ------------------------------------------------------------------------------

// A synthetic file with its index and an open handle.
struct Opened {
  // Members are destroyed in reverse order, so the handle goes before the directory that holds its
  // file.
  testing::TempDir dir;
  Mp3Index index;
  std::optional<core::File> handle;
  // Needs a filled handle, which open_bytes guarantees for every object it returns.
  core::File& file() { return *handle; }
};

// Gives null when the build or the opening fails, so callers must check the pointer before use.
// The index is built from the path, and the handle kept for the reads is a separate one.
std::unique_ptr<Opened> open_bytes(const Bytes& b) {
  auto o = std::make_unique<Opened>();
  testing::write_file(o->dir / "x.mp3", std::string(b.begin(), b.end()));
  auto index = Mp3Index::build(o->dir / "x.mp3");
  auto file = core::File::open(o->dir / "x.mp3");
  if (!index || !file) return nullptr;
  o->index = std::move(*index);
  o->handle.emplace(std::move(*file));
  return o;
}

TEST(Mp3IndexReads, FrameReservoirReadsMainDataBegin) {
  // 9-bit main_data_begin of MPEG-1 (here 257 and 511), also behind a CRC.
  auto o = open_bytes(join({frame(9, 0), frame(9, 257), frame(9, 511, 0, true), frame(9, 3)}));
  ASSERT_TRUE(o);
  ASSERT_EQ(o->index.offsets.size(), 4u);
  // The size is the frame length less 4 header bytes and 32 side bytes, and less 2 more for the
  // CRC in the third frame. Both 257 and 511 need the ninth bit, so reading only one byte would
  // show up here.
  const std::array<Reservoir, 4> want = {
      {{0, 417 - 36}, {257, 417 - 36}, {511, 417 - 38}, {3, 417 - 36}}};
  for (size_t i = 0; i < want.size(); ++i) {
    auto r = o->index.frame_reservoir(o->file(), i);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(*r, want[i]) << i;
  }
}

TEST(Mp3IndexReads, FrameReservoirOfMpeg2IsOneByte) {
  // The set top bit of 0x80 is a trap: read as nine bits, as in MPEG-1, the value would be 401 and
  // not 200.
  Bytes f = {0xFF, 0xF3, 0x80, 0xC4, 0xC8, 0x80};  // main_data_begin 200, MPEG-2 mono, 208 bytes
  f.resize(208, 0);
  auto o = open_bytes(join({f, f}));
  ASSERT_TRUE(o);
  auto r = o->index.frame_reservoir(o->file(), 1);
  ASSERT_TRUE(r);
  // Side information of a single-channel MPEG-2 frame takes 9 bytes, which leaves 195 for main
  // data.
  EXPECT_EQ(*r, (Reservoir{200, 208 - 4 - 9}));
}

TEST(Mp3IndexReads, MainDataBeforeJoinsTheLastBytesInFileOrder) {
  // Main data of 381 bytes per frame, filled with 1, 2 and 3.
  auto o = open_bytes(join({frame(9, 0, 1), frame(9, 0, 2), frame(9, 0, 3), frame(9, 0, 4)}));
  ASSERT_TRUE(o);
  const size_t md = 417 - 36;

  // No frame comes before frame 0, so the whole result is padding.
  auto zero = o->index.main_data_before(o->file(), 0, 511);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Bytes(511, 0));

  auto one = o->index.main_data_before(o->file(), 1, 511);
  ASSERT_TRUE(one);
  // One frame supplies 381 of the 511 bytes, so 130 zeros go in front of it.
  EXPECT_EQ(*one, join({Bytes(511 - md, 0), Bytes(md, 1)}));

  auto three = o->index.main_data_before(o->file(), 3, 511);
  ASSERT_TRUE(three);
  // The request spans two frames: the last 130 bytes of the second, then all 381 of the third.
  // Frame 3 itself, filled with 4, must not appear.
  EXPECT_EQ(*three, join({Bytes(511 - md, 2), Bytes(md, 3)}));

  // The last frame's main data reaches to the end of the audio data.
  auto all = o->index.main_data_before(o->file(), 4, 2 * md + 5);
  ASSERT_TRUE(all);
  // A k equal to the number of frames is allowed and means the end of the stream. The 767 bytes
  // take both last frames whole and 5 bytes of the one before.
  EXPECT_EQ(*all, join({Bytes(5, 2), Bytes(md, 3), Bytes(md, 4)}));
}

TEST(Mp3IndexReads, AChangedFileGivesBadFrameHeader) {
  auto o = open_bytes(join({frame(), frame()}));
  ASSERT_TRUE(o);
  // The new content has the same 834 bytes as the two frames, so the reads still fit in the file
  // and it is the header check that fails.
  testing::write_file(o->dir / "x.mp3", std::string(834, '\0'));
  auto r = o->index.frame_reservoir(o->file(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bad frame header in index");
  auto m = o->index.main_data_before(o->file(), 2, 10);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "bad frame header in index");
}

TEST(FrameReaderTest, ReadsThroughItsWindowAndStopsAtTheEnd) {
  testing::TempDir dir;
  // One and a half windows make at least one refill necessary.
  std::string bytes(3 * FrameReader::kWindow / 2, '\0');
  // The pattern repeats only every 256 bytes, so a view shifted by a few bytes cannot match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing::write_file(dir / "f", bytes);
  auto file = core::File::open(dir / "f");
  ASSERT_TRUE(file);
  FrameReader reader(*file, bytes.size());
  // The positions cover a first fill, a read with only 3 of its 64 bytes inside the first window,
  // a step back to before the last refill, and a read that ends exactly at the end of the file.
  for (uint64_t pos : {uint64_t{0}, uint64_t{FrameReader::kWindow - 3}, uint64_t{10},
                       uint64_t{bytes.size() - 64}}) {
    auto got = reader.read(pos, 64);
    ASSERT_TRUE(got) << pos;
    // The view is copied into a string before the next read, which may replace the buffer behind
    // it.
    EXPECT_EQ(std::string(got->begin(), got->end()), bytes.substr(pos, 64)) << pos;
  }
  // This read would end one byte past the file. The next one asks for no bytes but starts past the
  // end, and is absent too.
  EXPECT_FALSE(reader.read(bytes.size() - 63, 64));
  EXPECT_FALSE(reader.read(bytes.size() + 1, 0));
}

// --- encoded files ----------------------------------------------------------------------------------

// The frame count that LAME wrote into the Xing or Info frame at the start of the audio (it does
// not count that frame itself).
uint32_t xing_frames(const std::filesystem::path& p, uint64_t audio_start) {
  const std::string b = testing::read_file(p);
  // A tag that is not found gives npos, the largest value, so the minimum picks the one that is
  // present.
  const size_t at = std::min(b.find("Info", audio_start), b.find("Xing", audio_start));
  // Without the cast, a char of 0x80 or more could be sign-extended and spoil the upper bits of
  // the count.
  const auto u = [&](size_t i) { return static_cast<uint8_t>(b.at(i)); };
  // Four flag bytes follow the tag, most significant first, so the lowest flag is in byte 7. It
  // says that the frame count comes next, in bytes 8 to 11.
  EXPECT_TRUE(u(at + 7) & 1) << "frame count flag";
  return uint32_t{u(at + 8)} << 24 | uint32_t{u(at + 9)} << 16 | uint32_t{u(at + 10)} << 8 |
         u(at + 11);
}

TEST(Mp3IndexFiles, CountsTheEncodersFrames) {
  struct Case {
    const char* name;
    uint64_t audio_start;  // where the Xing or Info frame starts
    uint32_t rate;
    uint16_t channels;
    uint32_t spf;
  };
  const Case cases[] = {
      {"cbr_44k_stereo.mp3", 0, 44100, 2, 1152}, {"vbr_44k_stereo.mp3", 0, 44100, 2, 1152},
      {"vbr_22k_mono.mp3", 0, 22050, 1, 576},    {"cbr_8k_mono.mp3", 0, 8000, 1, 576},
      {"id3v2_footer.mp3", 40, 44100, 2, 1152},  {"stray_sync.mp3", 616, 44100, 2, 1152},
  };
  for (const Case& c : cases) {
    auto index = Mp3Index::build(fixture(c.name));
    ASSERT_TRUE(index) << c.name << ": " << index.error().message();
    // The two counts can be compared directly because both leave out the tag frame.
    EXPECT_EQ(index->offsets.size(), xing_frames(fixture(c.name), c.audio_start)) << c.name;
    const std::string head = testing::read_file(fixture(c.name)).substr(c.audio_start, 4);
    const auto first = FrameHeader::parse(Bytes(head.begin(), head.end()));
    ASSERT_TRUE(first) << c.name;
    // The first indexed frame must start right after the tag frame, whose length is decoded from
    // its own header.
    EXPECT_EQ(index->offsets.front(), c.audio_start + first->length) << c.name;
    EXPECT_EQ(index->sample_rate, c.rate) << c.name;
    EXPECT_EQ(index->channels, c.channels) << c.name;
    EXPECT_EQ(index->samples_per_frame, c.spf) << c.name;
  }
  auto vbr = Mp3Index::build(fixture("vbr_44k_stereo.mp3"));
  ASSERT_TRUE(vbr);
  // Strict comparisons show that the rates really vary and that the mean is not just one of the
  // limits.
  EXPECT_LT(vbr->min_kbps, vbr->avg_kbps);
  EXPECT_LT(vbr->avg_kbps, vbr->max_kbps);
}

TEST(Mp3IndexFiles, DamagedAndTaggedFiles) {
  auto cbr = Mp3Index::build(fixture("cbr_44k_stereo.mp3"));
  ASSERT_TRUE(cbr);

  auto truncated = Mp3Index::build(fixture("truncated.mp3"));
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->offsets.size(), cbr->offsets.size() - 1);
  // The cut removes only the last frame, so the index ends where that frame starts in the whole
  // file.
  EXPECT_EQ(truncated->end, cbr->offsets[cbr->offsets.size() - 1]);

  // LAME's ID3v2 tag in front and ID3v1 at the end: the same frames, shifted by the tag.
  auto tagged = Mp3Index::build(fixture("id3v2.mp3"));
  ASSERT_TRUE(tagged);
  ASSERT_EQ(tagged->offsets.size(), cbr->offsets.size());
  // The shift is measured from the first offsets and must then explain the end as well. An ID3v1
  // tag counted as audio would make the two ends disagree.
  const uint64_t shift = tagged->offsets[0] - cbr->offsets[0];
  EXPECT_GT(shift, 300u);
  EXPECT_EQ(tagged->end, cbr->end + shift);

  auto info = Mp3Index::build(fixture("info_only.mp3"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "no MPEG audio frames found");
  // No chain is found in these at all, hence the other message than for the file with a lone Info
  // frame.
  for (const char* name : {"empty.mp3", "random.mp3", "pcm16.wav"}) {
    auto r = Mp3Index::build(fixture(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "no MPEG Layer III frames found") << name;
  }
}

}  // namespace
}  // namespace korvanta::audio
