/*
 * Builds small MP4 files in memory from nested box strings, writes each to disk and compares the
 * start that is found with the expected fraction. The helpers follow the box tree: be writes the
 * numbers, box and box64 wrap payloads, and the rest assemble a track and then a file. Broken
 * inputs come from wrong sizes, counts or cuts put into otherwise valid structures. A last test
 * runs over plain audio files.
 */
#include "audio/mp4.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::audio {
namespace {

using testing::fixture;

// Big-endian box building.
std::string be(uint64_t v, int n) {
  // Writes the lowest n bytes of v, most significant first, and drops higher bits.
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
std::string box(const std::string& type, const std::string& payload) {
  return be(8 + payload.size(), 4) + type + payload;
}
// The same box with a 64-bit size.
std::string box64(const std::string& type, const std::string& payload) {
  // A 32-bit size of 1 announces the 64-bit one after the type, which makes the header 16 bytes
  // long.
  return be(1, 4) + type + be(16 + payload.size(), 8) + payload;
}

std::string hdlr(const std::string& handler) {
  // The handler lands at payload byte 8, where the reader looks for it.
  return box("hdlr", be(0, 4) + be(0, 4) + handler + std::string(12, '\0'));
}
std::string mdhd(uint32_t timescale, int version = 0) {
  if (version == 0)
    return box("mdhd", be(0, 4) + be(0, 4) + be(0, 4) + be(timescale, 4) + be(0, 4));
  // The version is the top byte of the first word, hence 1 << 24. The wider times move the
  // timescale from byte 12 to byte 20.
  return box("mdhd", be(1u << 24, 4) + be(0, 8) + be(0, 8) + be(timescale, 4) + be(0, 8));
}
// An edit list of version 0 (32-bit media times) or 1 (64-bit).
std::string elst(const std::vector<int64_t>& media_times, int version = 0, int64_t count = -1) {
  std::string entries;
  for (int64_t t : media_times) {
    // Each entry is a duration of 1000, the media time and a rate of 1.0 in 16.16 fixed point. A
    // media time of -1 is stored as all one bits, which marks an empty edit.
    entries += version == 0 ? be(1000, 4) + be(static_cast<uint32_t>(t), 4) + be(0x10000, 4)
                            : be(1000, 8) + be(static_cast<uint64_t>(t), 8) + be(0x10000, 4);
  }
  // A count of 0 or more replaces the true one, so a list can claim more entries than it stores.
  const uint64_t n = count >= 0 ? static_cast<uint64_t>(count) : media_times.size();
  return box("elst", be(static_cast<uint64_t>(version) << 24, 4) + be(n, 4) + entries);
}
// The edts argument is a finished box, or an empty string for a track without edits.
std::string trak(const std::string& handler, uint32_t timescale, const std::string& edts) {
  return box("trak", box("tkhd", std::string(84, '\0')) + edts +
                         box("mdia", mdhd(timescale) + hdlr(handler) + box("minf", "")));
}
std::string sound(uint32_t timescale, const std::vector<int64_t>& media_times) {
  return trak("soun", timescale, box("edts", elst(media_times)));
}
// Whatever is passed as before lands between ftyp and moov, so the walk has to get past it first.
std::string file(const std::string& moov_payload, const std::string& before = "") {
  return box("ftyp", "isom" + be(512, 4) + "isomiso2mp41") + before + box("moov", moov_payload);
}

TEST(Mp4Test, AudioStartOfBoxStructures) {
  const std::string mvhd = box("mvhd", std::string(100, '\0'));
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<double> start;
  };
  // In the 64-bit case substr(8) strips the 8-byte header that elst has already added, so that the
  // same payload can be wrapped again. The oversized count of 1000000 must end at the stored
  // bytes, and as the single entry there is empty, no start is found.
  const Case cases[] = {
      {"an empty edit, then 1024 at 48 kHz", file(mvhd + sound(48000, {-1, 1024})), 1024.0 / 48000},
      {"media time 0 is a start", file(mvhd + sound(44100, {0})), 0.0},
      {"the video track first",
       file(mvhd + trak("vide", 10240, box("edts", elst({512}))) + sound(44100, {2112})),
       2112.0 / 44100},
      {"only empty edits", file(mvhd + sound(44100, {-1, -1})), std::nullopt},
      {"no edit list", file(mvhd + trak("soun", 44100, "")), std::nullopt},
      {"an edts without an elst", file(mvhd + trak("soun", 44100, box("edts", ""))), std::nullopt},
      {"a sound track without edts, then one with",
       file(mvhd + trak("soun", 44100, "") + sound(48000, {960})), 960.0 / 48000},
      {"a zero timescale", file(mvhd + sound(0, {1024})), std::nullopt},
      {"mdhd version 1",
       file(mvhd +
            box("trak", box("edts", elst({1024})) + box("mdia", mdhd(32000, 1) + hdlr("soun")))),
       1024.0 / 32000},
      {"elst version 1 and 64-bit sizes everywhere",
       box64("ftyp", "isom") + box64("mdat", std::string(40, 'x')) +
           box64("moov",
                 mvhd + box64("trak", box64("edts", box64("elst", elst({-1, 4096}, 1).substr(8))) +
                                          box64("mdia", mdhd(48000) + hdlr("soun")))),
       4096.0 / 48000},
      {"more entries counted than stored",
       file(mvhd + trak("soun", 44100, box("edts", elst({-1}, 0, 1000000)))), std::nullopt},
      {"a mdat of size 0 before moov reaches to the end",
       file(mvhd + sound(44100, {1024}), be(0, 4) + "mdat" + std::string(32, 'x')), std::nullopt},
      // A box with a 64-bit size in a parent with fewer than 16 bytes left ends that parent:
      // inside a track the track is passed over, among the children of moov the answer is absent.
      {"a broken box inside the first sound track",
       file(mvhd + trak("soun", 44100, box("edts", elst({1024}) + be(1, 4) + "free")) +
            sound(48000, {2048})),
       2048.0 / 48000},
      {"a broken box among the children of moov",
       file(mvhd + sound(44100, {1024}) + be(1, 4) + "free"), std::nullopt},
      {"a box larger than its parent", file(mvhd + box("trak", be(4000, 4) + "mdia")),
       std::nullopt},
      {"moov reaching past the end of the file", file(mvhd + sound(44100, {1024})).substr(0, 200),
       std::nullopt},
      {"a moov too small for a box", box("moov", "abcd"), std::nullopt},
      {"text", "not a box structure at all", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    testing::write_file(dir / "f.mp4", c.bytes);
    // Comparing doubles exactly works here because both sides divide the same two whole numbers.
    EXPECT_EQ(mp4::audio_start(dir / "f.mp4"), c.start) << c.what;
  }
  // Boxes after the first moov are never read.
  testing::write_file(dir / "two.mp4", file(mvhd) + box("moov", sound(44100, {1024})));
  // The first moov holds only an mvhd, so the sound track in the second one must not be found.
  EXPECT_EQ(mp4::audio_start(dir / "two.mp4"), std::nullopt);
  EXPECT_EQ(mp4::audio_start(dir / "missing.mp4"), std::nullopt);
  EXPECT_EQ(mp4::audio_start(dir.path()), std::nullopt);
}

// Such files fail at the first box header. "RIFF", for example, reads as a size of 1380533830
// bytes, which is refused unless the file is at least that long.
TEST(Mp4Test, AudioFilesHaveNoStart) {
  for (const char* name :
       {"pcm16.wav", "cbr_44k_stereo.mp3", "id3v2.mp3", "random.wav", "counter16.flac"}) {
    EXPECT_EQ(mp4::audio_start(fixture(name)), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace korvanta::audio
