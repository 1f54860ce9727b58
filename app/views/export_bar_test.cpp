/*
 * Renders the export bar over made-up recordings and compares its HTML, its page operations and
 * the stored settings with tables of expected results. A one-second scan and an edit go into a
 * `Bar`, which puts them into the app state and renders once; a test then changes a signal or
 * fires an event, and renders again or reads the state. The last test leaves the bar out and
 * watches `use_kept_ranges` through a probe component. The shown scan, the probed scan and the
 * recorded ranges are shared by the whole process, so each use sets or clears them first.
 */
#include "app/views/export_bar.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/testing.hpp"
#include "core/media_files.hpp"

namespace korvanta::views {
namespace {

using core::Normalize;
using core::Profile;
using exporting::ExportStatus;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ViewTest;

// One second at 1000 Hz; a `.mp3` path with an MP3 index can be byte-copied without a file,
// while a `.wav` or `.ogg` path that does not exist cannot.
std::shared_ptr<audio::Scan> scan_of(uint64_t bytes, audio::Bitrate bitrate, bool mp3_index) {
  // At 1000 Hz and 1000 frames, a sample position is also a millisecond and a thousandth of the
  // recording. Size estimates below follow `bytes`, not `bitrate`: 1'000'000 bytes with 300 of
  // 1000 frames kept give 300 kB, although 128 kbps for one second would be only 16 kB.
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = 1000;
  scan->info.frames = 1000;
  scan->info.channels = 2;
  scan->info.bytes = bytes;
  scan->info.bitrate = bitrate;
  if (mp3_index) scan->mp3 = audio::Mp3Index{};
  return scan;
}

// The bar of `path` with `edit` and the folder's `settings`, the grid below it taking the focus
// back, so that `App::refocus` shows as a focus operation.
struct Bar {
  // The comma expression stores the scan before `v` is constructed with `Shown`, so the component
  // finds it from its first render on. The scan is shared, so a later `Bar` replaces the one an
  // earlier `Bar` showed.
  Bar(const std::string& path, std::shared_ptr<audio::Scan> scan, core::RecordingEdit edit,
      core::ExportSettings settings)
      : v((testing::shown_scan() = std::move(scan), Shown)) {
    v.app.recordings.set({path});
    v.app.selected.set(0);
    v.app.cutlist.update([&](core::Cutlist& l) {
      // Edits are stored under the file name, as are export statuses; the loudness maps and scans
      // that the tests add are stored under the full path. A key of the wrong kind would look like
      // a missing entry.
      l.recordings[core::file_name_string(path)] = edit;
      l.export_ = settings;
    });
    // The first render happens here because several tests search the DOM or fire events straight
    // after construction, without calling `html()` themselves.
    v.html();
  }
  // The grid and the bar are siblings in one fragment, so when the bar renders nothing the grid
  // still stands, and a test can tell an empty bar from an empty page.
  static ui::Node Shown() {
    const state::App& app = ui::use_context<state::App>();
    return ui::fragment(ui::el("div")
                            .attr("class", "grid")
                            .on(ui::events::mounted,
                                [app](const ui::MountedEvent& e) { app.focus.set(e.element); }),
                        testing::with_scan<ExportBar>());
  }
  ViewTest v;
};

// The defaults leave the loudness unchanged and pick the CRF of the first clip quality, so a test
// names only the setting it is about.
core::ExportSettings with(Profile profile, Normalize normalize = Normalize::off(),
                          uint8_t crf = 18) {
  core::ExportSettings s;
  s.profile = profile;
  s.normalize = normalize;
  s.video.crf = crf;
  return s;
}

const audio::Bitrate kCbr128 = audio::Bitrate::cbr(128);

// A stored profile, loudness or CRF that no option offers shows as option 0, yet stays stored as
// it was. MP3 VBR 1 with album -12, for example, shows "Original" and "Loudness unchanged" while
// both values remain in the cut list.
TEST(ExportBarTest, SelectsShowTheStoredChoiceAndKeepSettingsOutsideTheTables) {
  struct Case {
    Profile profile;
    Normalize normalize;
    const char* format;    // the selected format option
    const char* loudness;  // the selected loudness option
  };
  // Each expected text starts with the option's index, directly followed by the rest of its tag
  // and its label. The index is read back as one character, which works because the format indices
  // run from 0 to 9; a tenth further format would need another way to hold it.
  const Case cases[] = {
      {Profile::original(), Normalize::off(), "0\" selected>Original (lossless copy)",
       "0\" selected>Loudness unchanged"},
      {Profile::mp3_vbr(2), Normalize::album(-14.0f), "2\" selected>MP3 VBR V2",
       "1\" selected>Whole recording to -14 LUFS"},
      {Profile::mp3_vbr(1), Normalize::album(-12.0f), "0\" selected>Original",
       "0\" selected>Loudness unchanged"},
      {Profile::mp3_cbr(128), Normalize::track(-16.0f), "7\" selected>MP3 CBR 128",
       "4\" selected>Each track to -16 LUFS"},
      {Profile::mp3_cbr(160), Normalize::track(-14.0f), "0\" selected>Original",
       "3\" selected>Each track to -14 LUFS"},
      {Profile::flac(), Normalize::album(-16.0f), "8\" selected>FLAC (lossless)",
       "2\" selected>Whole recording to -16 LUFS"},
      {Profile::wav16(), Normalize::track(-15.0f), "9\" selected>WAV 16-bit",
       "0\" selected>Loudness unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Bar b("/m/a.wav", scan_of(1000, kCbr128, false), {}, with(c.profile, c.normalize));
    const std::string html = b.v.html();
    const std::string format_index(1, c.format[0]);
    const std::string loudness_index(1, c.loudness[0]);
    EXPECT_THAT(html, HasSubstr("<select class=\"profile\" title=\"Export format\" value=\"" +
                                format_index + "\">"));
    EXPECT_THAT(html, HasSubstr(std::string("<option value=\"") + c.format));
    EXPECT_THAT(html, HasSubstr("value=\"" + loudness_index + "\"><option value=\"0\""));
    EXPECT_THAT(html, HasSubstr(std::string("<option value=\"") + c.loudness));
    // Exactly one option of each select is selected.
    size_t selected = 0;
    // Searching for ` selected>` finds the attribute on options of both selects, so the right
    // total is two: one for the format and one for the loudness.
    for (size_t at = html.find(" selected>"); at != std::string::npos;
         at = html.find(" selected>", at + 1))
      ++selected;
    EXPECT_EQ(selected, 2u);
    // Checked after rendering: showing the fallback option must not write it back, or merely
    // opening a recording would change the folder's settings.
    EXPECT_EQ(b.v.app.cutlist.peek().export_.profile, c.profile);
    EXPECT_EQ(b.v.app.cutlist.peek().export_.normalize, c.normalize);
  }

  // CRF 20 lies between the offered 18 and 23 and is not matched to the nearest one: like other
  // unlisted values it shows as option 0.
  const std::pair<uint8_t, const char*> crfs[] = {
      {18, "0\" selected>MP4 · high quality"},
      {23, "1\" selected>MP4 · standard"},
      {28, "2\" selected>MP4 · small files"},
      {20, "0\" selected>MP4 · high quality"},
  };
  for (const auto& [crf, want] : crfs) {
    SCOPED_TRACE(crf);
    Bar b("/m/v.mp4", scan_of(1000, kCbr128, false), {}, with(Profile::mp3_cbr(192), {}, crf));
    const std::string html = b.v.html();
    EXPECT_THAT(html, HasSubstr(fmt::format(
                          "<select class=\"profile\" title=\"Clips are cut exactly on the splits "
                          "and re-encoded (H.264 and AAC)\" value=\"{}\">",
                          want[0])));
    EXPECT_THAT(html, HasSubstr(std::string("<option value=\"") + want));
  }
}

// Three tracks: the head is kept, the second is cut silence from edge to edge, the third is
// left out.
core::RecordingEdit one_of_three() {
  core::RecordingEdit e;
  e.splits = {{300, core::SplitState::Confirmed, std::nullopt, {}},
              {600, core::SplitState::Confirmed, std::nullopt, {"", true}}};
  // The silence covers the second track exactly, so nothing of it remains to export and it counts
  // as left out although its drop flag is not set. With 1000 frames, the single kept range is 0 to
  // 300, hence "1 tracks" and "2 left out".
  e.silences = {{300, 600, false}};
  return e;
}

TEST(ExportBarTest, CountSizePatternAbButtonAndLoudnessSelect) {
  const std::string copy_title =
      "A byte copy can't change level; tracks get ReplayGain tags instead";
  const std::string level_title = "Loudness adjustment (never pushes true peak above -1 dBTP)";
  core::RecordingEdit all_out;
  // An edit without splits has one track, the head; dropping it leaves nothing to export, which
  // must disable the Export button.
  all_out.head.drop = true;
  struct Case {
    const char* name;
    std::string path;
    uint64_t bytes;
    bool copyable;
    core::RecordingEdit edit;
    Profile profile;
    std::string facts;  // the end of the dim span of counts and pattern
    const char* ab;     // the A/B button's opening tag; empty for none
    bool copy;          // the loudness select is the disabled byte-copy one
    bool export_disabled;
  };
  // In the rendered tag, `disabled` comes right after the class. An expected text that goes from
  // the class straight to `title` therefore also proves that the button is enabled, even where it
  // is dim.
  const char* ab_dim_off = "<button class=\"ab-button dim\" disabled=\"\"";
  const char* ab_dim = "<button class=\"ab-button dim\" title";
  const char* ab_on = "<button class=\"ab-button\" title";
  // The sizes sit on the edges of the formatting: 999'999 bytes are still below the step to MB and
  // so read 1000 kB, and exact halves go to the even digit, 2.5 MB to 2 and 1.25 GB to 1.2. A byte
  // copy keeps the extension as written, but a path without one, or with one that is not valid
  // UTF-8, gets `mp3`. Rows that start at the arrow leave the count and size before it unchecked.
  const Case cases[] = {
      {"byte copy keeps the capitals",
       "/m/Live.MP3",
       999'999,
       true,
       {},
       Profile::original(),
       "1 tracks \u00B7 \u2248 1000 kB \u2192 Live/*.MP3",
       ab_dim_off,
       true,
       false},
      {"one of three", "/m/a.mp3", 1'000'000, true, one_of_three(), Profile::original(),
       "1 tracks \u00B7 \u2248 300 kB \u00B7 2 left out \u2192 a/*.mp3", ab_dim_off, true, false},
      {"all left out", "/m/a.mp3", 1'000'000, true, all_out, Profile::original(),
       "0 tracks \u00B7 \u2248 0 kB \u00B7 1 left out \u2192 a/*.mp3", ab_dim_off, true, true},
      {"1 MB",
       "/m/rec",
       1'000'000,
       true,
       {},
       Profile::original(),
       "1 tracks \u00B7 \u2248 1 MB \u2192 rec/*.mp3",
       ab_dim_off,
       true,
       false},
      {"half a MB rounds to even",
       "/m/a.mp3",
       2'500'000,
       true,
       {},
       Profile::original(),
       "1 tracks \u00B7 \u2248 2 MB \u2192 a/*.mp3",
       ab_dim_off,
       true,
       false},
      {"1.5 GB",
       "/m/a.\xff",
       1'500'000'000,
       true,
       {},
       Profile::original(),
       "1 tracks \u00B7 \u2248 1.5 GB \u2192 a/*.mp3",
       ab_dim_off,
       true,
       false},
      {"1.25 GB rounds to even",
       "/m/a.mp3",
       1'250'000'000,
       true,
       {},
       Profile::original(),
       "1 tracks \u00B7 \u2248 1.2 GB \u2192 a/*.mp3",
       ab_dim_off,
       true,
       false},
      {"not copyable exports flac",
       "/m/a.wav",
       1000,
       false,
       {},
       Profile::original(),
       "\u2192 a/*.flac",
       ab_dim_off,
       false,
       false},
      {"mp3",
       "/m/a.wav",
       1000,
       false,
       {},
       Profile::mp3_vbr(0),
       "\u2192 a/*.mp3",
       ab_on,
       false,
       false},
      {"wav", "/m/a.mp3", 1000, true, {}, Profile::wav16(), "\u2192 a/*.wav", ab_dim, false, false},
      {"video", "/m/v.mp4", 1000, false, one_of_three(), Profile::original(),
       "1 clips \u00B7 2 left out \u2192 v/*.mp4", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bar b(c.path, scan_of(c.bytes, kCbr128, c.copyable), c.edit, with(c.profile));
    const std::string html = b.v.html();
    // The closing tag ties the expected facts to the end of the span, so anything added after the
    // file pattern fails the test.
    EXPECT_THAT(html, HasSubstr(c.facts + "</span>"));
    if (*c.ab) {
      EXPECT_THAT(html, HasSubstr(c.ab));
    } else {
      EXPECT_THAT(html, Not(HasSubstr("A/B")));
    }
    // The two titles tell the cases apart: a byte copy can't change the level, so its select is
    // disabled, while the other one goes straight on to its value.
    EXPECT_THAT(html, HasSubstr(c.copy ? "title=\"" + copy_title + "\" disabled=\"\""
                                       : "title=\"" + level_title + "\" value="));
    EXPECT_THAT(html, HasSubstr(c.export_disabled ? "<button class=\"primary\" disabled=\"\">"
                                                  : "<button class=\"primary\">"));
    if (std::string(c.name) == "video") {
      EXPECT_THAT(html, Not(HasSubstr("warnings")));
    }
  }
}

TEST(ExportBarTest, SourceFactsReachTheWarnings) {
  struct Case {
    audio::Bitrate bitrate;
    uint64_t bytes, frames;
    const char* kbps;  // the source rate the FLAC warning names; empty: no warnings
  };
  // With an unknown bitrate the rate is worked out from size and length: 16'000 bytes are 128'000
  // bits, which over one second is 128 kbps and over four seconds 32. 16'100 bytes give 128.8, cut
  // to 128, and a length under a second is taken as one second, so 500 frames do not double the
  // rate. The other rows have 1 byte, which would give 0 kbps, so their figure must come from the
  // bitrate itself; for VBR it is the middle value.
  const Case cases[] = {
      {audio::Bitrate::unknown(), 16'000, 1000, "128"},
      {audio::Bitrate::unknown(), 16'100, 1000, "128"},  // truncated
      {audio::Bitrate::unknown(), 16'000, 500, "128"},   // half a second counts as one
      {audio::Bitrate::unknown(), 16'000, 4000, "32"},
      {audio::Bitrate::vbr(100, 190, 250), 1, 1000, "190"},
      {audio::Bitrate::estimated(96), 1, 1000, "96"},
      {audio::Bitrate::pcm(16, 32), 1, 1000, ""},  // lossless: no warning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    auto scan = scan_of(c.bytes, c.bitrate, false);
    scan->info.frames = c.frames;
    Bar b("/m/a.ogg", scan, {}, with(Profile::flac()));
    const std::string html = b.v.html();
    if (*c.kbps) {
      EXPECT_THAT(html, HasSubstr(fmt::format("<div class=\"warnings\"><div>\u26A0 The source is "
                                              "lossy (~{} kbps)",
                                              c.kbps)));
    } else {
      EXPECT_THAT(html, Not(HasSubstr("warnings")));
    }
  }
}

TEST(ExportBarTest, LoudnessLine) {
  // Ten blocks with a hop of 100 frames span the 1000 frames of the scan, so the one kept track is
  // covered from start to end.
  const auto map_of = [](float energy, float peak) {
    auto map = std::make_shared<core::LoudnessMap>();
    map->hop = 100;
    map->block_energy.assign(10, energy);
    map->peak.assign(10, peak);
    return audio::SharedLoudnessMap(map);
  };
  struct Case {
    const char* name;
    audio::SharedLoudnessMap map;  // null: none known
    std::string want;              // empty: no line at all
  };
  const std::string title =
      "title=\"Integrated loudness and true peak of the tracks being exported\">";
  // A mean energy of 0.1 is 10·log10(0.1) - 0.691 = -10.691 LUFS, shown as -10.7. A peak of 1.0 is
  // 0.0 dBTP and marks the line as hot; 0.5 is 20·log10(0.5), about -6.0, and does not. Zero
  // energy passes no gate, so there is no loudness to show even though a map is known, and the bar
  // must not claim to be still measuring.
  const Case cases[] = {
      {"no map", nullptr, "<span class=\"dim\">measuring loudness\u2026</span>"},
      {"below the gates", map_of(0.0f, 1.0f), ""},
      {"hot", map_of(0.1f, 1.0f),
       "<span class=\"loud hot\" " + title + "-10.7 LUFS \u00B7 peak 0.0 dBTP</span>"},
      {"below the limit", map_of(0.1f, 0.5f),
       "<span class=\"loud\" " + title + "-10.7 LUFS \u00B7 peak -6.0 dBTP</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bar b("/m/a.wav", scan_of(1000, kCbr128, false), {}, with(Profile::mp3_cbr(128)));
    // The map arrives after the bar has rendered, as a finished measurement would, so the line
    // must follow the signal.
    if (c.map) b.v.app.loudness.update([&](auto& m) { m["/m/a.wav"] = c.map; });
    const std::string html = b.v.html();
    if (c.want.empty()) {
      EXPECT_THAT(html, Not(HasSubstr("LUFS \u00B7")));
      EXPECT_THAT(html, Not(HasSubstr("measuring")));
    } else {
      EXPECT_THAT(html, HasSubstr(c.want));
    }
  }
}

TEST(ExportBarTest, StatusRows) {
  using S = ExportStatus;
  struct Case {
    const char* name;
    ExportStatus status;
    std::string want;
    bool running;
  };
  // The shown number is the finished count plus one, while the bar's width adds the current file's
  // share: {1, 4, 0.5} reads 2/4 and fills (1 + 0.5) / 4 = 37.5%. A total of 0 is divided as if it
  // were 1, giving 50% instead of a division by zero. The install progress is cut, not rounded:
  // 0.426 reads 42%.
  const Case cases[] = {
      {"queued", {S::Queued{}}, "<span class=\"dim\">Queued\u2026</span>", true},
      {"measuring", {S::Measuring{}}, "<span class=\"dim\">Measuring loudness\u2026</span>", true},
      {"installing",
       {S::InstallingFfmpeg{0.426f}},
       "<span class=\"dim\">Installing ffmpeg for video export\u2026 42%</span>",
       true},
      {"exporting",
       {S::Exporting{1, 4, 0.5f}},
       "<span class=\"dim\">Exporting 2/4\u2026</span><div class=\"progress small\"><div "
       "style=\"width: 37.5%\"></div></div>",
       true},
      {"exporting of none",
       {S::Exporting{0, 0, 0.5f}},
       "<span class=\"dim\">Exporting 1/0\u2026</span><div class=\"progress small\"><div "
       "style=\"width: 50%\">",
       true},
      {"exported",
       {S::Exported{"/m/a", 3}},
       "<span class=\"ok\">\u2713 Exported 3 tracks</span><button>Show in folder</button>",
       false},
      {"failed",
       {S::Failed{"disk full"}},
       "<span class=\"bad\" title=\"disk full\">Export failed</span>",
       false},
      {"cancelled", {S::Cancelled{}}, "<span class=\"dim\">Export cancelled</span>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bar b("/m/a.wav", scan_of(1000, kCbr128, false), {}, with(Profile::mp3_cbr(128)));
    // The second entry belongs to a recording that is not shown. Its queued state must neither
    // appear in the bar nor disable the button, which the rows with a finished status would
    // reveal.
    b.v.app.exports.update([&](auto& m) {
      m["a.wav"] = c.status;
      m["other.wav"] = ExportStatus{S::Queued{}};
    });
    const std::string html = b.v.html();
    // The status follows the spacer directly, so starting the match there also shows that no other
    // status comes before it.
    EXPECT_THAT(html, HasSubstr("<span class=\"spacer\"></span>" + c.want));
    EXPECT_THAT(html, HasSubstr(c.running ? "<button class=\"primary\" disabled=\"\">"
                                          : "<button class=\"primary\">"));
  }
  Bar video("/m/v.mp4", scan_of(1000, kCbr128, false), {}, with(Profile::original()));
  video.v.app.exports.update([](auto& m) { m["v.mp4"] = ExportStatus{S::Exported{"/m/v", 2}}; });
  EXPECT_THAT(video.v.html(), HasSubstr("\u2713 Exported 2 clips"));
}

// The entry under a name that another recording's reads as too may be the other's export: the bar
// of either shows none.
TEST(ExportBarTest, ARecordingWhoseNameReadsAsAnothersShowsNoStatus) {
  // The byte 0xFE is not valid UTF-8, so the name reads as `x` followed by U+FFFD, and that text
  // is the key of the export status.
  Bar b("/m/x\xFE.wav", scan_of(1000, kCbr128, false), {}, with(Profile::mp3_cbr(128)));
  b.v.app.exports.update([](auto& m) { m["x\uFFFD.wav"] = ExportStatus{ExportStatus::Queued{}}; });
  EXPECT_THAT(b.v.html(), HasSubstr("Queued\u2026"));  // alone in its folder, the entry is its own
  // 0xFF turns into the same replacement character, so both names now share one key. The selection
  // stays at index 0 and the entry is untouched; only the new neighbour makes the status ambiguous
  // and hides it.
  b.v.app.recordings.set({"/m/x\xFE.wav", "/m/x\xFF.wav"});
  EXPECT_THAT(b.v.html(), Not(HasSubstr("Queued\u2026")));
}

TEST(ExportBarTest, ChoiceChangesParseTheIndexAndAlwaysRefocus) {
  struct Case {
    size_t select;  // 0: format, 1: loudness
    std::string value;
    std::optional<Profile> profile;      // stored afterwards, when set
    std::optional<Normalize> normalize;  // stored afterwards, when set
  };
  // The value must be a plain decimal index with at most one leading plus sign; spaces, a minus
  // sign, a fraction or an overflow make it invalid. An index past the end is ignored too: 10 for
  // the formats, which end at 9, and 5 for the loudness, which ends at 4. In those cases the
  // stored setting stays.
  const Case cases[] = {
      {0, "3", Profile::mp3_vbr(4), {}},
      {0, "+8", Profile::flac(), {}},
      {0, "0", Profile::original(), {}},
      {0, "9", Profile::wav16(), {}},
      {0, "10", {}, {}},
      {0, "", {}, {}},
      {0, "+", {}, {}},
      {0, "-1", {}, {}},
      {0, "1.0", {}, {}},
      {0, " 2", {}, {}},
      {0, "++2", {}, {}},
      {0, "18446744073709551616", {}, {}},  // one above the largest u64
      {1, "4", {}, Normalize::track(-16.0f)},
      {1, "+1", {}, Normalize::album(-14.0f)},
      {1, "5", {}, {}},
  };
  // Neither starting value equals one that a row expects to be stored, so an accepted choice can't
  // be mistaken for one that was ignored.
  const Profile stored_profile = Profile::mp3_cbr(256);
  const Normalize stored_normalize = Normalize::album(-16.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bar b("/m/a.wav", scan_of(1000, kCbr128, false), {}, with(stored_profile, stored_normalize));
    const auto selects = b.v.dom.find_class("profile");
    ASSERT_EQ(selects.size(), 2u);
    // What the first render produced is taken out and dropped here, so that the focus operation
    // checked below comes from the change event.
    b.v.ops();
    b.v.bridge.fire(b.v.dom, selects[c.select], "change", ui::FormEvent{c.value});
    const std::string ops = b.v.ops();
    // Expected for rejected values as well: the select has taken the focus whether or not the
    // choice was stored, and the keys need it back on the grid.
    EXPECT_THAT(ops, HasSubstr(fmt::format("[\"focus\",{}]", b.v.first("grid"))));
    const auto& settings = b.v.app.cutlist.peek().export_;
    EXPECT_EQ(settings.profile, c.profile.value_or(stored_profile));
    EXPECT_EQ(settings.normalize, c.normalize.value_or(stored_normalize));
  }

  // The stored CRF of 20 is not on offer, so finding 20 afterwards means that the value was
  // ignored, not that it was read as some option.
  const std::pair<std::string, uint8_t> crfs[] = {{"2", 28}, {"+1", 23}, {"3", 20}, {"x", 20}};
  for (const auto& [value, crf] : crfs) {
    SCOPED_TRACE(value);
    Bar b("/m/v.mp4", scan_of(1000, kCbr128, false), {}, with(Profile::original(), {}, 20));
    b.v.ops();
    b.v.fire("profile", "change", ui::FormEvent{value});
    EXPECT_THAT(b.v.ops(), HasSubstr(fmt::format("[\"focus\",{}]", b.v.first("grid"))));
    EXPECT_EQ(b.v.app.cutlist.peek().export_.video.crf, crf);
  }
}

// The Export button is disabled while the export it queued runs, and a disabled button loses the
// page's focus: a click always gives the focus back to the grid, so the keys work on at once.
TEST(ExportBarTest, TheExportButtonQueuesAndGivesTheFocusBack) {
  // The bar gets its scan through the props in both rounds, so the button can be clicked in both.
  // The click, however, depends on `App::scans`: without a ready entry there it sets an error and
  // queues nothing, and the focus must still return.
  for (const bool analysed : {false, true}) {
    SCOPED_TRACE(analysed ? "analysed" : "not analysed");
    Bar b("/m/a.mp3", scan_of(1000, kCbr128, true), {}, with(Profile::flac()));
    if (analysed)
      b.v.app.scans.set(
          {{"/m/a.mp3", state::ScanState{state::ScanState::Ready{testing::shown_scan()}}}});
    b.v.ops();
    b.v.fire("primary", "click", ui::MouseEvent{});
    EXPECT_THAT(b.v.ops(), HasSubstr(fmt::format("[\"focus\",{}]", b.v.first("grid"))));
    EXPECT_EQ(b.v.app.exports.peek().count("a.mp3"), analysed ? 1u : 0u);
    EXPECT_EQ(b.v.app.error.peek().has_value(), !analysed);
  }
}

TEST(ExportBarTest, NothingShowsWithoutACurrentRecordingOrItsEntry) {
  Bar b("/m/a.wav", scan_of(1000, kCbr128, false), {}, with(Profile::flac()));
  const std::string html = b.v.html();
  EXPECT_THAT(html, HasSubstr("<div class=\"export-bar\"><button>Paste tracklist\u2026</button>"));
  b.v.app.cutlist.update([](core::Cutlist& l) { l.recordings.clear(); });
  // The empty comment node is the placeholder left where the bar was; the grid beside it is
  // unaffected.
  EXPECT_EQ(b.v.html(), "<div class=\"grid\"></div><!---->");
  b.v.app.selected.set(std::nullopt);
  EXPECT_EQ(b.v.html(), "<div class=\"grid\"></div><!---->");
}

// The bar's kept ranges, seen through a component that also reads what the bar reads beside
// them and the playhead, so that it renders again at each change below; the analysis comes in its
// props from a cell that the test sets, as the editor's does.
ui::Signal<audio::SharedScan>& probed_scan() {
  static ui::Signal<audio::SharedScan> scan;
  return scan;
}
// Holds one entry per render of the probe, so the last is the current result and the size tells
// whether another render took place.
std::vector<KeptRanges>& probed_ranges() {
  static std::vector<KeptRanges> ranges;
  return ranges;
}
// Each `get` subscribes the probe to a signal. Without them, a playhead move or a new export
// status might not render it again, and unchanged ranges would prove nothing.
ui::Node RangesProbe(const ScanProps& props) {
  const state::App& app = ui::use_context<state::App>();
  probed_ranges().push_back(use_kept_ranges(props));
  app.cutlist.get();
  app.position.get();
  app.exports.get();
  app.loudness.get();
  return ui::nothing();
}
// Reading the cell here makes the host render again when the test sets another scan, and passes
// that scan on as a new prop.
ui::Node ProbeHost() { return ui::component(RangesProbe, ScanProps{probed_scan().get()}); }

// The ranges follow the current edit, the analysed length and the selection; what the bar reads
// beside them leaves them as they are.
TEST(ExportBarTest, TheKeptRangesFollowTheEditTheLengthAndTheRecording) {
  using Ranges = std::vector<core::SampleRange>;
  probed_ranges().clear();
  probed_scan().set(scan_of(1000, kCbr128, true));
  ViewTest v(ProbeHost);
  v.app.recordings.set({"/m/a.mp3", "/m/b.mp3"});
  v.app.selected.set(0);
  v.app.cutlist.update([](core::Cutlist& l) {
    l.recordings["a.mp3"] = one_of_three();
    l.recordings["b.mp3"] = {};
  });
  v.html();
  // A reference to the recording vector, not a copy, so `back()` follows the renders made further
  // down.
  const auto& ranges = probed_ranges();
  ASSERT_TRUE(ranges.back());
  EXPECT_EQ(*ranges.back(), (Ranges{{0, 300}}));

  using Change = std::function<void(state::App&)>;
  struct Case {
    const char* name;
    Change change;
    // An empty vector here stands for a null result, as opposed to `nullopt`, which asks for the
    // very same object.
    std::optional<Ranges> now;  // none: the same object as before
  };
  auto map = std::make_shared<core::LoudnessMap>();
  map->hop = 100;
  // The changes build on one another, so the order of the rows matters. The first four leave edit,
  // length and selection alone; a new scan object of equal length is among them, so it is the
  // length that counts, not the scan's identity. "Another recording" still has the 250 frames set
  // in the row before, which is why its unsplit edit gives 0 to 250.
  const Case cases[] = {
      {"a playhead move", [](state::App& a) { a.position.set(500); }, std::nullopt},
      {"an export status",
       [](state::App& a) {
         a.exports.update([](auto& m) { m["a.mp3"] = ExportStatus{ExportStatus::Queued{}}; });
       },
       std::nullopt},
      {"a loudness map",
       [map](state::App& a) { a.loudness.update([&](auto& m) { m["/m/a.mp3"] = map; }); },
       std::nullopt},
      {"the same length analysed again",
       [](state::App&) { probed_scan().set(scan_of(1000, kCbr128, true)); }, std::nullopt},
      {"the last part taken back in",
       [](state::App& a) {
         a.cutlist.update(
             [](core::Cutlist& l) { l.recordings["a.mp3"].splits[1].track.drop = false; });
       },
       Ranges{{0, 300}, {600, 1000}}},
      {"another length",
       [](state::App&) {
         auto shorter = scan_of(1000, kCbr128, true);
         // Both splits, at 300 and 600, now lie beyond the end, so only the head remains,
         // shortened to the new length.
         shorter->info.frames = 250;
         probed_scan().set(shorter);
       },
       Ranges{{0, 250}}},
      {"another recording", [](state::App& a) { a.selected.set(1); }, Ranges{{0, 250}}},
      {"a recording without an entry",
       [](state::App& a) {
         // The selection stays at index 1, which now names `c.mp3`; the cut list has no entry
         // under that name.
         a.recordings.set({"/m/a.mp3", "/m/c.mp3"});
       },
       Ranges{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying the pointer keeps the old ranges alive, so a newly made object can't land at the
    // same address and pass for the old one. A reference would not do either, since the next
    // render appends to the vector and may move its elements.
    const KeptRanges before = ranges.back();
    const size_t renders = ranges.size();
    c.change(v.app);
    v.html();
    // Without a new render, `back()` would still be the old entry and the comparison of pointers
    // below would pass for no reason.
    ASSERT_GT(ranges.size(), renders);  // the probe rendered again
    if (!c.now) {
      EXPECT_EQ(ranges.back().get(), before.get()) << "the ranges were made again";
    } else if (c.now->empty()) {
      EXPECT_EQ(ranges.back(), nullptr);
    } else {
      ASSERT_TRUE(ranges.back());
      EXPECT_EQ(*ranges.back(), *c.now);
    }
  }
}

}  // namespace
}  // namespace korvanta::views
