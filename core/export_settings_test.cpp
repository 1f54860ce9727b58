/*
 * Pins down the texts, size estimates, source hints, equality and JSON form of the export
 * settings, mostly through tables of literal cases that one loop per test walks. Labels and hints
 * are compared character for character, so rewording one means changing its row here too. Size and
 * hint rows pair a format with hand-built source facts, so no recording is opened. The JSON rows
 * go through a helper that parses, reads and writes back, which exercises both directions at once.
 * The tests share no mutable state and can run in any order.
 */
#include "core/export_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/one_line.hpp"

namespace korvanta::core {
namespace {

using testing::one_line;

TEST(ExportLabels, EveryVariant) {
  struct Case {
    // Owns its text because label() returns a temporary string; a plain pointer into it would
    // dangle once the table is built.
    std::string label;
    const char* expected;
  };
  // The video rows sit on both sides of each limit (18/19 and 23/24) and at the ends of the
  // uint8_t range, 0 and 255. The -23.1 row needs the target printed as the float it is: widened
  // to double it is about -23.1000004, and those digits must not reach the label.
  const Case cases[] = {
      {Profile::original().label(), "Original (lossless copy)"},
      {Profile::mp3_vbr(2).label(), "MP3 VBR V2 (~190 kbps)"},
      {Profile::mp3_vbr(0).label(), "MP3 VBR V0 (~245 kbps)"},
      {Profile::mp3_vbr(12).label(), "MP3 VBR V12 (~65 kbps)"},  // above 9 rates as V9
      {Profile::mp3_cbr(320).label(), "MP3 CBR 320 kbps"},
      {Profile::flac().label(), "FLAC (lossless)"},
      {Profile::wav16().label(), "WAV 16-bit"},
      {Profile::original().short_label(), "Original"},
      {Profile::mp3_vbr(12).short_label(), "MP3 V12"},
      {Profile::mp3_cbr(192).short_label(), "MP3 192k"},
      {Profile::flac().short_label(), "FLAC"},
      {Profile::wav16().short_label(), "WAV 16"},
      {Normalize::off().label(), "Loudness unchanged"},
      {Normalize::track(-14.0f).label(), "Each track to -14 LUFS"},
      {Normalize::album(-16.5f).label(), "Whole recording to -16.5 LUFS"},
      {Normalize::track(-23.1f).label(), "Each track to -23.1 LUFS"},
      {VideoProfile{0}.label(), "MP4 · high quality"},
      {VideoProfile{18}.label(), "MP4 · high quality"},
      {VideoProfile{19}.label(), "MP4 · standard"},
      {VideoProfile{23}.label(), "MP4 · standard"},
      {VideoProfile{24}.label(), "MP4 · small files"},
      {VideoProfile{255}.label(), "MP4 · small files"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label, c.expected);
}

// PCM facts at 44100 Hz stereo, where 44100 x 2 x 16 bits gives the 1411 kbps. That rate stays put
// when another bit depth is passed, so a row that varies only the depth shows what the depth alone
// changes.
SourceFacts stereo_cd(std::optional<uint32_t> bits = 16) {
  return SourceFacts{bits, 1411, 44100, 2, false, true};
}

TEST(ExportEstimate, BytesPerFormat) {
  // Neither a bit depth nor a copyable stream: Original has to fall back to FLAC, and FLAC has to
  // assume 16 bits.
  const SourceFacts video_aac{std::nullopt, 160, 44100, 2, true, false};
  const SourceFacts mp3_file{std::nullopt, 192, 44100, 2, true, true};
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Profile profile;
    SourceFacts facts;
    double seconds;
    uint64_t bytes;
  };
  // Rate-based formats give kbps x 125 x seconds: 192 x 125 x 60 = 1440000. WAV 16 gives rate x
  // channels x 2 bytes x seconds: 44100 x 2 x 2 x 60 = 10584000. The FLAC rows expect 58% of the
  // PCM size at the source's depth, with 16 bits as the least: 6138720 for 16 bits, 9208080 for
  // 24. The 1e300 row needs a clamp before the conversion, since casting an out-of-range double to
  // an integer is undefined. The last row comes to 1.1 bytes and drops the fraction.
  const Case cases[] = {
      {"CBR 192 for a minute", Profile::mp3_cbr(192), mp3_file, 60, 1440000},
      {"VBR V2 at 190 kbit/s", Profile::mp3_vbr(2), mp3_file, 60, 1425000},
      {"VBR above 9 rates as V9", Profile::mp3_vbr(12), mp3_file, 60, 487500},
      {"WAV 16 of CD audio", Profile::wav16(), stereo_cd(), 60, 10584000},
      {"FLAC of 16-bit CD audio", Profile::flac(), stereo_cd(), 60, 6138720},
      {"FLAC of a 24-bit source", Profile::flac(), stereo_cd(24), 60, 9208080},
      {"FLAC of an 8-bit source counts as 16-bit", Profile::flac(), stereo_cd(8), 60, 6138720},
      {"FLAC without a bit depth", Profile::flac(), stereo_cd(std::nullopt), 60, 6138720},
      {"Original copies at the source rate", Profile::original(), mp3_file, 60, 1440000},
      {"Original that cannot copy estimates FLAC", Profile::original(), video_aac, 60, 6138720},
      {"no time", Profile::wav16(), stereo_cd(), 0, 0},
      {"negative time", Profile::mp3_cbr(192), mp3_file, -5, 0},
      {"NaN time", Profile::flac(), stereo_cd(), nan, 0},
      {"saturates", Profile::wav16(), stereo_cd(), 1e300, std::numeric_limits<uint64_t>::max()},
      {"truncates", Profile::mp3_cbr(8), mp3_file, 0.0011, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.profile.estimate_bytes(c.facts, c.seconds), c.bytes) << c.what;
}

TEST(ExportHints, CompareFormatWithSource) {
  // Expected for an MP3 export when the lossy source can be byte-copied, as only then can Original
  // be recommended as exact; otherwise the shorter sentence below applies.
  const std::string kMp3Loses =
      "Re-encoding MP3 loses a little quality; Original keeps the source exactly.";
  const std::string kLossyLoses = "Re-encoding a lossy source loses a little quality.";
  const std::string kVideoCopy =
      "The audio of a video can't be copied as is: Original exports FLAC here (an MP3 format "
      "gives smaller files).";
  const SourceFacts mp3_192{std::nullopt, 192, 44100, 2, true, true};
  const SourceFacts aac_video{std::nullopt, 128, 48000, 2, true, false};
  const SourceFacts hires{24, 4608, 96000, 2, false, true};
  // Differs from the facts above only in copyable, which shows that the video hint depends on that
  // flag and not on the source being lossy.
  const SourceFacts hires_not_copyable{24, 4608, 96000, 2, false, false};
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    Profile profile;
    SourceFacts facts;
    List hints;
  };
  // The bigger-file hint starts above 1.15 times the source rate: 192 x 1.15 = 220.8, so 221 warns
  // and 220 does not. Where two hints apply, the quality loss comes first. A 48000 Hz source is
  // still within MP3's limit and gets no resampling hint.
  const Case cases[] = {
      {"V0 above 1.15 x the source rate",
       Profile::mp3_vbr(0),
       mp3_192,
       {kMp3Loses,
        "The source is only ~192 kbps: 245 kbps makes files bigger without sounding better."}},
      {"V2 (190) under 220.8", Profile::mp3_vbr(2), mp3_192, {kMp3Loses}},
      {"CBR 221 just above 220.8",
       Profile::mp3_cbr(221),
       mp3_192,
       {kMp3Loses,
        "The source is only ~192 kbps: 221 kbps makes files bigger without sounding better."}},
      {"CBR 220 at the threshold", Profile::mp3_cbr(220), mp3_192, {kMp3Loses}},
      {"a source that cannot be copied", Profile::mp3_cbr(128), aac_video, {kLossyLoses}},
      {"Original of a lossy copyable source", Profile::original(), mp3_192, {}},
      {"Original that cannot copy says only that", Profile::original(), aac_video, {kVideoCopy}},
      {"also for a lossless source", Profile::original(), hires_not_copyable, {kVideoCopy}},
      {"FLAC of a lossy source",
       Profile::flac(),
       mp3_192,
       {"The source is lossy (~192 kbps): FLAC keeps exactly that quality in a much larger "
        "file."}},
      {"WAV of a lossy source",
       Profile::wav16(),
       mp3_192,
       {"The source is lossy (~192 kbps): WAV 16 keeps exactly that quality in a much larger "
        "file."}},
      {"WAV of a 24-bit source", Profile::wav16(), hires, {"Reduces the 24-bit source to 16-bit."}},
      {"WAV of a 16-bit source", Profile::wav16(), stereo_cd(), {}},
      {"MP3 of a 96 kHz source",
       Profile::mp3_cbr(320),
       hires,
       {"MP3 tops out at 48 kHz; the 96000 Hz source will be resampled."}},
      {"MP3 of a 48 kHz source",
       Profile::mp3_vbr(0),
       SourceFacts{16, 1536, 48000, 2, false, true},
       {}},
      {"FLAC of a lossless source", Profile::flac(), hires, {}},
      {"Original of a lossless source", Profile::original(), hires, {}},
  };
  // Compares whole lists, so an extra, missing or reordered hint fails as well as a wrong text.
  for (const Case& c : cases) EXPECT_EQ(c.profile.hints(c.facts), c.hints) << c.what;
}

TEST(ExportSettingsRecords, ProfilesCompareByTheirMeaningfulFields) {
  // Fills fields that the kind doesn't use with stray values, which equality must ignore; a
  // defaulted comparison would fail here. The inner parentheses keep the macro from splitting its
  // arguments at the commas inside the braces.
  EXPECT_EQ((Profile{Profile::Kind::Flac, 3, 128}), Profile::flac());
  EXPECT_EQ((Profile{Profile::Kind::Mp3Vbr, 2, 320}), Profile::mp3_vbr(2));
  EXPECT_NE(Profile::mp3_vbr(2), Profile::mp3_vbr(3));
  EXPECT_NE(Profile::mp3_cbr(192), Profile::mp3_vbr(0));
  EXPECT_EQ((Normalize{Normalize::Mode::Off, -14.0f}), Normalize::off());
  // The same target under different modes must still differ, so the mode is compared before the
  // target.
  EXPECT_NE(Normalize::track(-14.0f), Normalize::album(-14.0f));
  EXPECT_NE(Normalize::track(-14.0f), Normalize::track(-16.0f));
}

// Reads a settings object, writes it back.
std::string round_trip(std::string_view text) {
  auto v = json::parse(text, json::ParseOptions{true});
  // A failure comes back as its message in place of the JSON, so the caller's comparison fails and
  // prints the reason.
  if (!v) return v.error().message();
  auto s = ExportSettings::from_json(json::Reader(text), *v);
  if (!s) return s.error().message();
  std::string out;
  json::Writer w(out);
  s->to_json(w);
  return out;
}

TEST(ExportSettingsJson, TagFirstOnWritingAnywhereOnReading) {
  struct Case {
    const char* text;
    const char* written;  // on one line
  };
  // Covers defaults for absent records, a tag placed last, and the array form, whose values go by
  // position: naming, profile, normalize, video, with trailing ones optional. An empty naming is
  // accepted as long as it is present. A target read as the integer -14 is written as -14.0.
  const Case cases[] = {
      {R"({"naming": "{n}"})",
       R"({"naming": "{n}","profile": {"kind": "original"},"normalize": {"mode": "off"},)"
       R"("video": {"kind": "mp4","crf": 18}})"},
      {R"({"video": {"crf": 30, "kind": "mp4"}, "naming": "x",
          "profile": {"quality": 2, "kind": "mp3_vbr"}, "normalize": {"target": -14, "mode": "track"}})",
       R"({"naming": "x","profile": {"kind": "mp3_vbr","quality": 2},)"
       R"("normalize": {"mode": "track","target": -14.0},"video": {"kind": "mp4","crf": 30}})"},
      // Variants without a field ignore every other key, even one of another variant.
      {R"({"naming": "", "profile": {"kbps": "x", "kind": "flac", "quality": []},
          "normalize": {"mode": "off", "target": -14}})",
       R"({"naming": "","profile": {"kind": "flac"},"normalize": {"mode": "off"},)"
       R"("video": {"kind": "mp4","crf": 18}})"},
      {R"(["a", ["mp3_cbr", 192], ["album", -16.5], ["mp4", 23]])",
       R"({"naming": "a","profile": {"kind": "mp3_cbr","kbps": 192},)"
       R"("normalize": {"mode": "album","target": -16.5},"video": {"kind": "mp4","crf": 23}})"},
      {R"(["a", ["wav16"]])",
       R"({"naming": "a","profile": {"kind": "wav16"},"normalize": {"mode": "off"},)"
       R"("video": {"kind": "mp4","crf": 18}})"},
  };
  // Layout is flattened first, so these rows check only keys, order and values.
  for (const Case& c : cases) EXPECT_EQ(one_line(round_trip(c.text)), c.written) << c.text;

  // The one check of the raw layout: two-space indents, one key per line and no line break at the
  // end.
  EXPECT_EQ(round_trip(R"({"naming": "{nn} - {title}"})"),
            "{\n"
            "  \"naming\": \"{nn} - {title}\",\n"
            "  \"profile\": {\n"
            "    \"kind\": \"original\"\n"
            "  },\n"
            "  \"normalize\": {\n"
            "    \"mode\": \"off\"\n"
            "  },\n"
            "  \"video\": {\n"
            "    \"kind\": \"mp4\",\n"
            "    \"crf\": 18\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace korvanta::core
