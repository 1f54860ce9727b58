// Exported tracks read by other programs: MP3 byte copies decoded by FFmpeg (gapless, its
// default) and mpg123 against their own untrimmed decodes of the source, FLAC files checked by
// flac and metaflac, MP3 encodes read by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/export.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scans.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta {
namespace {

using audio::ExportTrack;
using core::Profile;
using testing::ffmpeg_s16;
using testing::fixture;
using testing::quoted;
using testing::run;
using testing::TempDir;

std::vector<int16_t> s16(const std::string& raw) {
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// mpg123 (gapless on by default); its messages go to `log`.
std::vector<int16_t> mpg123_s16(const std::filesystem::path& p, const std::filesystem::path& log,
                                bool gapless = true) {
  return s16(run(std::string("mpg123 -v ") + (gapless ? "" : "--no-gapless ") + "-s " + quoted(p) +
                 " 2>" + quoted(log)));
}

// Messages of mpg123 that say the stream is not what its Xing/LAME tag announced.
std::string mpg123_complaints(const std::filesystem::path& log) {
  std::string out;
  const std::string text = testing::read_file(log);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"warning", "error", "frankenstein", "gapless"}) {
      if (lower.find(word) != std::string::npos) {
        out += line + "\n";
        break;
      }
    }
    pos = end + 1;
  }
  return out;
}

// Where `got` is not `want` within 1 LSB: the first such sample, or "" when none.
std::string compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  if (got.size() != want.size()) {
    return "length " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i] - want[i]) > 1) {
      return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
             std::to_string(want[i]);
    }
  }
  return "";
}

ExportTrack track(const std::filesystem::path& out, uint64_t start, uint64_t end, uint64_t n = 1) {
  ExportTrack t;
  t.title = "Track " + std::to_string(n);
  t.album = "Set";
  t.n = n;
  t.count = 3;
  t.out = out;
  t.start = start;
  t.end = end;
  return t;
}

struct Reference {
  std::vector<int16_t> ffmpeg, mpg123;
};

Reference untrimmed(const std::filesystem::path& src, const std::filesystem::path& log) {
  return {ffmpeg_s16(src, false), mpg123_s16(src, log, false)};
}

// --- MP3 byte copies ------------------------------------------------------------------------------

TEST(Mp3CopyReference, EveryCopyDecodesToItsRangeWithBothDecoders) {
  for (const char* name : {"cbr_44k_stereo.mp3", "vbr_44k_stereo.mp3", "vbr_22k_mono.mp3",
                           "cbr_8k_mono.mp3", "id3v2.mp3"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto src = fixture(name);
    const audio::Scan scan = testing::mp3_scan(src);
    const uint64_t spf = scan.mp3->samples_per_frame;
    const uint64_t ch = scan.mp3->channels;
    const uint64_t frames = scan.mp3->offsets.size() * spf;
    const Reference ref = untrimmed(src, dir / "ref.log");
    ASSERT_EQ(ref.ffmpeg.size(), frames * ch);
    ASSERT_EQ(ref.mpg123.size(), frames * ch);

    // Starts at every distance from a frame boundary (delays 2927 to 4078 for MPEG-1), near the
    // front without a reservoir frame, and an end past the last frame.
    std::vector<std::pair<uint64_t, uint64_t>> cuts;
    for (uint64_t r : {uint64_t{0}, uint64_t{1}, spf / 2, spf - 1})
      cuts.emplace_back(20 * spf + r, 60 * spf + 77);
    cuts.emplace_back(2 * spf + 600, 9 * spf);
    cuts.emplace_back(600, 5 * spf + 1);
    cuts.emplace_back(frames - 50 * spf - 3, frames + 5000);
    for (auto [start, end] : cuts) {
      SCOPED_TRACE("track [" + std::to_string(start) + ", " + std::to_string(end) + ")");
      const ExportTrack t = track(dir / "t.mp3", start, end);
      auto r = audio::export_::export_tracks(src, scan, std::span(&t, 1), Profile::original(),
                                             [](size_t) {});
      ASSERT_TRUE(r) << r.error().message();
      const uint64_t last = std::min(end, frames);
      const auto from = static_cast<ptrdiff_t>(start * ch);
      const auto to = static_cast<ptrdiff_t>(last * ch);

      const auto by_ffmpeg = ffmpeg_s16(t.out);
      EXPECT_EQ(compare(by_ffmpeg, {ref.ffmpeg.begin() + from, ref.ffmpeg.begin() + to}), "")
          << "ffmpeg";
      const auto by_mpg123 = mpg123_s16(t.out, dir / "t.log");
      EXPECT_EQ(compare(by_mpg123, {ref.mpg123.begin() + from, ref.mpg123.begin() + to}), "")
          << "mpg123";
      EXPECT_EQ(mpg123_complaints(dir / "t.log"), "");
    }
  }
}

TEST(Mp3CopyReference, TracksOneAfterAnotherGiveTheWholeRecording) {
  for (const char* name : {"vbr_44k_stereo.mp3", "cbr_44k_stereo.mp3", "vbr_22k_mono.mp3"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto src = fixture(name);
    const audio::Scan scan = testing::mp3_scan(src);
    const uint64_t frames = scan.info.frames;
    const uint64_t ch = scan.mp3->channels;
    // Junctions close together too; but no track lies inside a single MPEG frame: FFmpeg 5.1
    // drops the rest of its start skip when the end padding begins in the same packet, so such a
    // track comes out too long there (mpg123 trims it right).
    const std::vector<uint64_t> splits{0, 40000, 41500, 123457, 300000, frames};
    std::vector<ExportTrack> tracks;
    for (size_t i = 0; i + 1 < splits.size(); ++i) {
      if (splits[i] >= frames) break;
      tracks.push_back(track(dir / ("t" + std::to_string(i) + ".mp3"), splits[i],
                             std::min(splits[i + 1], frames), i + 1));
    }
    ASSERT_TRUE(
        audio::export_::export_tracks(src, scan, tracks, Profile::original(), [](size_t) {}));

    // No decoder can keep the first 529 samples, its own delay; from there on nothing is lost
    // or doubled at any junction.
    const Reference ref = untrimmed(src, dir / "ref.log");
    Reference joined;
    for (const ExportTrack& t : tracks) {
      const auto a = ffmpeg_s16(t.out);
      const auto b = mpg123_s16(t.out, dir / "t.log");
      joined.ffmpeg.insert(joined.ffmpeg.end(), a.begin(), a.end());
      joined.mpg123.insert(joined.mpg123.end(), b.begin(), b.end());
      EXPECT_EQ(mpg123_complaints(dir / "t.log"), "");
    }
    const auto skip = static_cast<ptrdiff_t>(529 * ch);
    EXPECT_EQ(compare(joined.ffmpeg, {ref.ffmpeg.begin() + skip, ref.ffmpeg.end()}), "")
        << "ffmpeg";
    EXPECT_EQ(compare(joined.mpg123, {ref.mpg123.begin() + skip, ref.mpg123.end()}), "")
        << "mpg123";
  }
}

// --- re-encoded tracks ----------------------------------------------------------------------------

TEST(FlacExportReference, FlacAndMetaflacAgree) {
  for (unsigned bits : {16u, 24u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit");
    TempDir dir;
    const auto src = fixture(bits == 16 ? "counter16.wav" : "counter24.wav");
    ExportTrack t = track(dir / "01 - Intro.flac", 7000, 70001);
    t.title = "Intro é";
    t.replay_gain = audio::ReplayGain{std::pair{-1.5, 0.9}, 2.25, 0.5};
    ASSERT_TRUE(audio::export_::export_tracks(src, testing::pcm_scan(bits), std::span(&t, 1),
                                              Profile::flac(), [](size_t) {}));
    run("flac -s -t " + quoted(t.out));
    const std::string f = quoted(t.out);
    EXPECT_EQ(run("metaflac --show-vendor-tag " + f), "korvanta\n");
    EXPECT_EQ(
        run("metaflac --show-min-blocksize --show-max-blocksize --show-bps --show-total-samples " +
            f),
        "4096\n4096\n" + std::to_string(bits) + "\n63001\n");
    EXPECT_EQ(run("metaflac --export-tags-to=- " + f),
              "TITLE=Intro é\nALBUM=Set\nTRACKNUMBER=1\nTRACKTOTAL=3\n"
              "REPLAYGAIN_TRACK_GAIN=+2.25 dB\nREPLAYGAIN_TRACK_PEAK=0.500000\n"
              "REPLAYGAIN_ALBUM_GAIN=-1.50 dB\nREPLAYGAIN_ALBUM_PEAK=0.900000\n");

    // Every decoded sample is the counter of its source frame.
    const std::string raw =
        run("flac -s -d -c --force-raw-format --endian=little --sign=signed " + f);
    const size_t bytes = bits / 8;
    ASSERT_EQ(raw.size(), 63001 * 2 * bytes);
    size_t wrong = 0;
    for (uint64_t i = 0; i < 63001; ++i) {
      for (unsigned c = 0; c < 2; ++c) {
        int32_t v = 0;
        std::memcpy(&v, raw.data() + (i * 2 + c) * bytes, bytes);
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - bits)) >> (32 - bits);
        wrong += v != testing::counter_sample(7000 + i, c, bits);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Mp3ExportReference, EncodesDecodeToTheTrackLengthAndCarryTheTags) {
  for (const Profile& p : {Profile::mp3_vbr(2), Profile::mp3_cbr(128)}) {
    SCOPED_TRACE(p.short_label());
    TempDir dir;
    ExportTrack t = track(dir / "02 - Song.mp3", 44100, 44100 * 5 + 123, 2);
    t.title = "Song ☃";
    t.replay_gain = audio::ReplayGain{std::nullopt, -4.0, 0.25};
    ASSERT_TRUE(audio::export_::export_tracks(fixture("music_44k_stereo.wav"),
                                              testing::pcm_scan(16), std::span(&t, 1), p,
                                              [](size_t) {}));
    EXPECT_EQ(ffmpeg_s16(t.out).size(), (44100u * 4 + 123) * 2);
    EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=title,album,track,"
                  "REPLAYGAIN_TRACK_GAIN,REPLAYGAIN_TRACK_PEAK -of default=nw=1 " +
                  quoted(t.out)),
              "TAG:title=Song ☃\nTAG:album=Set\nTAG:track=2/3\nTAG:REPLAYGAIN_TRACK_GAIN=-4.00 dB\n"
              "TAG:REPLAYGAIN_TRACK_PEAK=0.250000\n");
    EXPECT_EQ(mpg123_complaints([&] {
                mpg123_s16(t.out, dir / "t.log");
                return dir / "t.log";
              }()),
              "");
  }
}

}  // namespace
}  // namespace korvanta
