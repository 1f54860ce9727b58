/*
 * Checks the ID3 tag bytes and the ReplayGain texts built from hand-filled tracks and gains. The
 * tag tests mostly parse the result back into frames with a small reader, which also checks the
 * header and sizes, and then compare ids and contents in order. Whole bytes are compared where the
 * exact layout matters, as for an empty tag or the two size encodings.
 */
#include "audio/id3.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvanta::audio::export_ {
namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  std::string id;
  Bytes content;
};

// The frames of a tag, checking the header and every size on the way.
std::vector<Frame> frames_of(const Bytes& tag) {
  std::vector<Frame> out;
  EXPECT_GE(tag.size(), 10u);
  EXPECT_EQ(Bytes(tag.begin(), tag.begin() + 6), (Bytes{'I', 'D', '3', 3, 0, 0}));
  size_t size = 0;
  for (int i = 6; i < 10; ++i) {
    EXPECT_LT(tag[i], 0x80) << "syncsafe";
    // Each byte carries seven bits, highest first: 0, 0, 3, 0x1D gives 3 * 128 + 29 = 413.
    size = size << 7 | tag[i];
  }
  EXPECT_EQ(size, tag.size() - 10);
  // A header-only tag has no room for a frame header at offset 10, so it yields no frames.
  for (size_t p = 10; p + 10 <= tag.size();) {
    Frame f;
    f.id.assign(tag.data() + p, tag.data() + p + 4);
    // Frame sizes use all eight bits of each byte, unlike the tag size above.
    const size_t len =
        size_t{tag[p + 4]} << 24 | size_t{tag[p + 5]} << 16 | size_t{tag[p + 6]} << 8 | tag[p + 7];
    EXPECT_EQ(tag[p + 8], 0);
    EXPECT_EQ(tag[p + 9], 0);
    EXPECT_LE(p + 10 + len, tag.size());
    f.content.assign(tag.data() + p + 10, tag.data() + p + 10 + len);
    out.push_back(f);
    p += 10 + len;
  }
  return out;
}

// UTF-16 text frame content: encoding 1, little-endian byte-order mark, the code units.
Bytes utf16(std::initializer_list<uint16_t> units) {
  Bytes b{1, 0xFF, 0xFE};
  for (uint16_t u : units) {
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  return b;
}

TEST(Id3Tag, TitleAlbumNumberAndReplayGainInOrder) {
  ExportTrack t;
  t.title = "A\xC3\xA9\xF0\x9F\x98\x80";  // "Aé" and U+1F600, a surrogate pair in UTF-16
  t.album = "Set";
  t.n = 3;
  t.count = 12;
  // The album pair comes first in the struct, yet its frames are expected after the track's.
  t.replay_gain = ReplayGain{std::pair{-3.4, 0.5}, 1.25, 0.891251};
  const auto f = frames_of(id3_tag(t));
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0].id, "TIT2");
  // 0x1F600 - 0x10000 = 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give
  // 0xDE00.
  EXPECT_EQ(f[0].content, utf16({'A', 0xE9, 0xD83D, 0xDE00}));
  EXPECT_EQ(f[1].id, "TALB");
  EXPECT_EQ(f[1].content, utf16({'S', 'e', 't'}));
  EXPECT_EQ(f[2].id, "TRCK");
  EXPECT_EQ(f[2].content, utf16({'3', '/', '1', '2'}));
  // An octal escape takes up to three digits, so a value that starts with 0 needs the full \000
  // before it; a bare \0 would swallow that digit.
  const char* txxx[] = {"REPLAYGAIN_TRACK_GAIN\0+1.25 dB", "REPLAYGAIN_TRACK_PEAK\0000.891251",
                        "REPLAYGAIN_ALBUM_GAIN\0-3.40 dB", "REPLAYGAIN_ALBUM_PEAK\0000.500000"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f[3 + i].id, "TXXX");
    Bytes want{0};  // ISO-8859-1
    const std::string_view key = txxx[i];
    // The key ends at the embedded NUL, so the value starts one character after it.
    const std::string_view value = txxx[i] + key.size() + 1;
    want.insert(want.end(), key.begin(), key.end());
    want.push_back(0);
    want.insert(want.end(), value.begin(), value.end());
    EXPECT_EQ(f[3 + i].content, want) << key;
  }
}

TEST(Id3Tag, EmptyTextsAndNoNumberAreLeftOut) {
  ExportTrack t;
  t.album = "Set";
  const auto f = frames_of(id3_tag(t));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].id, "TALB");

  t.album.clear();
  EXPECT_EQ(id3_tag(t), (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}));
}

TEST(Id3Tag, LargeTagSizeIsSyncsafe) {
  ExportTrack t;
  t.title = std::string(200, 'x');  // 3 + 400 bytes of content: the size needs two 7-bit digits
  const Bytes tag = id3_tag(t);
  EXPECT_EQ(tag.size(), 10u + 10 + 403);
  EXPECT_EQ(Bytes(tag.begin() + 6, tag.begin() + 10), (Bytes{0, 0, 3, 0x1D}));  // 413 = 3*128 + 29
  // 403 = 1 * 256 + 147 (0x93). Below 128 both encodings give the same bytes, so a shorter title
  // could not tell them apart.
  EXPECT_EQ(Bytes(tag.begin() + 14, tag.begin() + 18), (Bytes{0, 0, 0x01, 0x93}));  // plain 403
}

TEST(ReplayGainPairs, FixedPointTextsWithSign) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(replaygain_pairs(ReplayGain{std::nullopt, 0.0, 1.0}),
            (Pairs{{"REPLAYGAIN_TRACK_GAIN", "+0.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "1.000000"}}));
  // The gains and peaks have more digits than are printed, so rounding shows: 12.346 becomes
  // +12.35 and the tiny album peak becomes 0.000000.
  EXPECT_EQ(replaygain_pairs(ReplayGain{std::pair{12.346, 0.0000004}, -7.0, 0.12345678}),
            (Pairs{{"REPLAYGAIN_TRACK_GAIN", "-7.00 dB"},
                   {"REPLAYGAIN_TRACK_PEAK", "0.123457"},
                   {"REPLAYGAIN_ALBUM_GAIN", "+12.35 dB"},
                   {"REPLAYGAIN_ALBUM_PEAK", "0.000000"}}));
  // A gain that rounds to zero reads "+0.00", whichever side of zero it came from (the maps'
  // 32-bit values leave residues such as -0.0004).
  for (double zero : {-0.0, -0.0004, -0.004999, 0.0049}) {
    // Index 0 is the track gain and index 2 the album gain; both get the same value.
    EXPECT_EQ(replaygain_pairs(ReplayGain{std::pair{zero, 1.0}, zero, 1.0})[0].second, "+0.00 dB")
        << zero;
    EXPECT_EQ(replaygain_pairs(ReplayGain{std::pair{zero, 1.0}, zero, 1.0})[2].second, "+0.00 dB")
        << zero;
  }
  // Just past half a hundredth the text no longer rounds to zero, so the minus sign must stay.
  EXPECT_EQ(replaygain_pairs(ReplayGain{std::nullopt, -0.005001, 1.0})[0].second, "-0.01 dB");
}

}  // namespace
}  // namespace korvanta::audio::export_
