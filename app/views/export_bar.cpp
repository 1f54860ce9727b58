/*
 * Draws the row of export controls for the selected recording and turns changes in it into calls
 * to the exporting and A/B jobs. `ExportBar` gathers the kept ranges, the cut-list entry, the
 * export status and the loudness map, derives the size estimate and the hints, and builds the
 * controls from them. The selects deal in indices into fixed tables: `choice_index` turns a stored
 * setting into an index, and `on_choice` hands a chosen index to a setter. The bar keeps no
 * settings of its own; they live in the app's cut list.
 */
#include "app/views/export_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/jobs/ab.hpp"
#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "app/views/current.hpp"
#include "audio/export.hpp"
#include "core/export.hpp"
#include "core/export_settings.hpp"
#include "core/loudness.hpp"
#include "core/media_files.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "ui/component.hpp"

namespace korvanta::views {

namespace fs = std::filesystem;
using core::Normalize;
using core::Profile;
using exporting::ExportStatus;
using state::App;

namespace {

// The choices of the three selects; an option's value and key are its index here.
const std::array<Profile, 10> kProfiles{
    Profile::original(),   Profile::mp3_vbr(0),   Profile::mp3_vbr(2),   Profile::mp3_vbr(4),
    Profile::mp3_cbr(320), Profile::mp3_cbr(256), Profile::mp3_cbr(192), Profile::mp3_cbr(128),
    Profile::flac(),       Profile::wav16()};
const std::array<Normalize, 5> kNormalizes{Normalize::off(), Normalize::album(-14.0f),
                                           Normalize::album(-16.0f), Normalize::track(-14.0f),
                                           Normalize::track(-16.0f)};
const std::array<uint8_t, 3> kCrfs{18, 23, 28};

// The index of the first choice equal to `stored`; 0 (the first option) when none is, so that a
// stored setting outside the table shows the first option and stays stored.
template <typename T, size_t N>
size_t choice_index(const std::array<T, N>& choices, const T& stored) {
  // In `kCrfs` a stored 23 gives index 1, while 20 is not listed and gives 0.
  const auto it = std::find(choices.begin(), choices.end(), stored);
  return it == choices.end() ? 0 : static_cast<size_t>(it - choices.begin());
}

// A select's value: ASCII digits, optionally after one "+", that fit 64 bits; nothing else.
std::optional<uint64_t> parse_index(std::string_view text) {
  // `std::from_chars` takes no plus sign, so one is removed here; a second one still makes the
  // parse fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: `ec` reports text that doesn't start with a digit, such as "-1", and
  // values beyond 64 bits, while `end` catches digits followed by something else, such as "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `label` is called once for each index from 0 to `count` - 1. The node is returned so that the
// caller can chain its own flag and change handler onto it.
template <typename Label>
ui::Node select(const char* title, size_t selected, size_t count, Label label) {
  ui::Node s = ui::el("select").attr("class", "profile").attr("title", title);
  s.value(std::to_string(selected));
  for (size_t i = 0; i < count; ++i)
    s.child(ui::el("option")
                .key(std::to_string(i))
                .attr("value", std::to_string(i))
                .selected(i == selected)
                .text(label(i)));
  return s;
}

// A change of a select: the choice `pick` of a parsed index below `count`; the grid gets the
// keyboard focus back in every case.
template <typename Pick>
auto on_choice(const std::shared_ptr<const App>& app, size_t count, Pick pick) {
  // The handler holds its own share of `app`, so it can outlive the render that made it. The index
  // is compared in 64 bits before the cast, so a huge value can't shrink into the valid range.
  return [app, count, pick](const ui::FormEvent& e) {
    const auto index = parse_index(e.value);
    if (index && *index < count) pick(*app, static_cast<size_t>(*index));
    app->refocus();
  };
}

core::SourceFacts source_facts(const fs::path& path, const audio::Scan& scan) {
  const audio::SourceInfo& info = scan.info;
  core::SourceFacts facts;
  // Without a known bitrate the average comes from the file size: 1,764,000 bytes in 10 s are
  // 1411.2 kbps, cut to 1411. Durations below 1 s count as 1 s, which also keeps a recording
  // without frames from dividing by zero.
  if (info.bitrate.kind == audio::Bitrate::Kind::Unknown) {
    const double secs =
        std::max(static_cast<double>(info.frames) / static_cast<double>(info.sample_rate), 1.0);
    const double kbps = static_cast<double>(info.bytes) * 8.0 / 1000.0 / secs;
    facts.kbps = sat_cast<uint32_t>(kbps);
  } else {
    facts.kbps = info.bitrate.kbps;  // the average for Vbr
  }
  if (info.bitrate.kind == audio::Bitrate::Kind::Pcm) facts.bits = info.bitrate.bits;
  facts.sample_rate = info.sample_rate;
  facts.channels = info.channels;
  facts.lossy = info.bitrate.kind != audio::Bitrate::Kind::Pcm;
  facts.copyable = audio::export_::can_copy(path, scan);
  return facts;
}

// Units are decimal, and the unit is chosen from the exact byte count: 1,234,567,890 reads 1.2 GB,
// 45,600,000 reads 46 MB and 999 reads 1 kB.
std::string size_text(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", b / 1e9);
  if (bytes >= 1'000'000) return fmt::format("{:.0f} MB", b / 1e6);
  return fmt::format("{:.0f} kB", b / 1000.0);
}

// The extension shown in the file pattern. A byte copy keeps the source's extension as written.
std::string pattern_extension(const fs::path& path, const Profile& profile, bool copyable) {
  switch (profile.kind) {
    case Profile::Kind::Original: {
      // An Original export that can't copy the bytes shows flac. A copy whose source extension is
      // missing, empty or not valid UTF-8 shows mp3.
      if (!copyable) return "flac";
      const auto ext = path_extension(path);
      return ext && !ext->empty() && utf8_valid(*ext) ? *ext : "mp3";
    }
    case Profile::Kind::Flac:
      return "flac";
    case Profile::Kind::Wav16:
      return "wav";
    case Profile::Kind::Mp3Vbr:
    case Profile::Kind::Mp3Cbr:
      break;
  }
  return "mp3";
}

ui::Node loudness_line(const core::LoudnessMap* map, const std::vector<core::SampleRange>& ranges) {
  // A null map means that no measurement is there yet; a map that yields no loudness for these
  // ranges draws nothing.
  if (!map) return ui::el("span").attr("class", "dim").text("measuring loudness\u2026");
  const core::RangeLoudness measured = core::measure_ranges(*map, ranges);
  if (!measured.lufs) return ui::nothing();
  return ui::el("span")
      .attr("class", measured.peak_db > -1.0 ? "loud hot" : "loud")
      .attr("title", "Integrated loudness and true peak of the tracks being exported")
      .text(fmt::format("{:.1f} LUFS \u00B7 peak {:.1f} dBTP", *measured.lufs, measured.peak_db));
}

ui::Node dim(std::string text) { return ui::el("span").attr("class", "dim").text(std::move(text)); }

ui::Node status_part(const std::optional<ExportStatus>& status, bool video) {
  if (!status) return ui::nothing();
  using S = ExportStatus;
  const auto& v = status->value;
  if (std::holds_alternative<S::Queued>(v)) return dim("Queued\u2026");
  if (std::holds_alternative<S::Measuring>(v)) return dim("Measuring loudness\u2026");
  if (const auto* i = std::get_if<S::InstallingFfmpeg>(&v))
    return dim(fmt::format("Installing ffmpeg for video export\u2026 {}%",
                           sat_cast<uint32_t>(i->fraction * 100.0f)));
  if (const auto* e = std::get_if<S::Exporting>(&v)) {
    // Adds the finished tracks and the done part of the current one. `track` counts from 0, so
    // track 2 at 0.5 of 10 gives (2 + 0.5) / 10 = 25% beside the text 3/10. The lower bound of 1
    // keeps a count of 0 from dividing by zero.
    const double width = (static_cast<double>(e->track) + static_cast<double>(e->fraction)) /
                         static_cast<double>(std::max<size_t>(e->count, 1)) * 100.0;
    return ui::fragment(
        dim(fmt::format("Exporting {}/{}\u2026", e->track + 1, e->count)),
        ui::el("div")
            .attr("class", "progress small")
            .child(ui::el("div").attr("style", fmt::format("width: {}%", shortest_text(width)))));
  }
  if (const auto* x = std::get_if<S::Exported>(&v)) {
    const fs::path folder = x->folder;
    return ui::fragment(
        ui::el("span")
            .attr("class", "ok")
            .text(fmt::format("\u2713 Exported {} {}", x->count, video ? "clips" : "tracks")),
        ui::el("button")
            .on(ui::events::click, [folder] { exporting::reveal(folder); })
            .text("Show in folder"));
  }
  if (const auto* f = std::get_if<S::Failed>(&v))
    return ui::el("span").attr("class", "bad").attr("title", f->message).text("Export failed");
  // A status that matches none of the tests above ends here, so a new kind has to be handled
  // before this line or it reads as cancelled.
  return dim("Export cancelled");
}

}  // namespace

// A null result means that the tracks are not built; an empty list means that they are and none is
// kept. `ExportBar` calls this before its early returns, so that the hooks run on each render.
KeptRanges use_kept_ranges(const ScanProps& props) {
  const auto tracks = use_current_tracks(props.scan ? props.scan->info.frames : 0);
  // `tracks` is read inside the memo, which ties the list to the tracks: a change of them builds a
  // new list, and otherwise the same shared one is handed out.
  const auto ranges = ui::use_memo([tracks]() -> KeptRanges {
    const state::SharedTracks& built = tracks.get();
    if (!built) return nullptr;
    std::vector<core::SampleRange> kept;
    for (const core::Track& t : built->tracks)
      if (t.kept()) kept.push_back({t.audio_start, t.audio_end});
    return std::make_shared<const std::vector<core::SampleRange>>(std::move(kept));
  });
  return ranges.get();
}

ui::Node ExportBar(const ScanProps& props) {
  const auto& app = ui::use_context_handle<App>();
  const KeptRanges ranges = use_kept_ranges(props);
  const auto& cutlist = app->cutlist.get();
  // `current` does not subscribe: read what it depends on.
  app->selected.get();
  app->recordings.get();
  const std::optional<fs::path> current = app->current();
  if (!current) return ui::nothing();
  const fs::path& path = *current;
  const std::string name = core::file_name_string(path);
  const std::string stem = utf8_lossy(path_stem(path).value_or(""));
  const auto entry = cutlist.recordings.find(name);
  if (entry == cutlist.recordings.end() || !ranges) return ui::nothing();
  const core::RecordingEdit& edit = entry->second;
  const core::ExportSettings& settings = cutlist.export_;
  const audio::Scan& scan = *props.scan;

  const size_t kept = ranges->size();
  // Splits divide a recording into one part more than there are splits: 3 splits with 3 kept
  // tracks give 3 + 1 - 3 = 1 left out. The numbers are unsigned, so `kept` must not exceed the
  // number of parts.
  const size_t left_out = edit.splits.size() + 1 - kept;

  // The entry under a name that another recording reads as too may be that one's export.
  std::optional<ExportStatus> status;
  const auto& exports = app->exports.get();
  if (const auto it = exports.find(name); it != exports.end() && app->namesakes(path).empty())
    status = it->second;
  const bool running = status && status->is_running();

  const size_t loudness_index = choice_index(kNormalizes, settings.normalize);

  // Borrowed from the app's loudness map for this render only. A recording without an entry and an
  // entry that is null both leave it null, which shows as still measuring.
  const core::LoudnessMap* map = nullptr;
  const auto& loudness = app->loudness.get();
  if (const auto it = loudness.find(path); it != loudness.end() && it->second)
    map = it->second.get();

  const core::SourceFacts facts = source_facts(path, scan);

  const double rate = static_cast<double>(scan.info.sample_rate);
  double frames_kept = 0;
  for (const core::SampleRange& r : *ranges) frames_kept += static_cast<double>(r.end - r.start);
  const double secs = frames_kept / rate;
  const Profile& profile = settings.profile;
  const bool original = profile.kind == Profile::Kind::Original;
  // A byte copy is estimated as the kept share of the file: 40 s out of a 100 s file of 10 MB give
  // 4 MB. The bound of 1e-9 s keeps a recording without frames from dividing by zero.
  const uint64_t bytes = original && facts.copyable
                             ? sat_u64(secs * static_cast<double>(scan.info.bytes) /
                                       std::max(static_cast<double>(scan.info.frames) / rate, 1e-9))
                             : profile.estimate_bytes(facts, secs);

  const bool video = core::is_video_path(path);
  const size_t video_index = choice_index(kCrfs, settings.video.crf);

  // The hints come from the audio profile, which a video's clips don't use, so a video gets none;
  // its facts text leaves out the size too.
  const std::vector<std::string> hints = video ? std::vector<std::string>{} : profile.hints(facts);
  const std::string ext = video ? "mp4" : pattern_extension(path, profile, facts.copyable);
  const size_t format_index = choice_index(kProfiles, profile);

  ui::Node format;
  if (video) {
    format =
        select("Clips are cut exactly on the splits and re-encoded (H.264 and AAC)", video_index,
               kCrfs.size(), [](size_t i) { return core::VideoProfile{kCrfs[i]}.label(); })
            .on(ui::events::change, on_choice(app, kCrfs.size(), [](const App& a, size_t i) {
                  exporting::set_video(a, kCrfs[i]);
                }));
  } else {
    // For flac and wav the A/B button is dimmed but can still be clicked; Original is what
    // disables it.
    const bool mp3 = profile.kind == Profile::Kind::Mp3Vbr || profile.kind == Profile::Kind::Mp3Cbr;
    format = ui::fragment(
        select("Export format", format_index, kProfiles.size(),
               [](size_t i) { return kProfiles[i].label(); })
            .on(ui::events::change,
                on_choice(app, kProfiles.size(),
                          [](const App& a, size_t i) { exporting::set_profile(a, kProfiles[i]); })),
        ui::el("button")
            .attr("class", mp3 ? "ab-button" : "ab-button dim")
            .flag("disabled", original)
            .attr("title",
                  "Loop 12 s from the playhead and switch between the original and this format (A)")
            .on(ui::events::click, [app] { ab::compare(*app); })
            .text("A/B")
            .child(ui::el("kbd").text("A")));
  }

  // Copied bytes keep their level, so the loudness select is disabled for them. A video is
  // re-encoded even when the stored profile is Original, so its select stays usable.
  const bool byte_copy = original && facts.copyable && !video;
  ui::Node loudness_select =
      select(byte_copy ? "A byte copy can't change level; tracks get ReplayGain tags instead"
                       : "Loudness adjustment (never pushes true peak above -1 dBTP)",
             loudness_index, kNormalizes.size(), [](size_t i) { return kNormalizes[i].label(); })
          .flag("disabled", byte_copy)
          .on(ui::events::change, on_choice(app, kNormalizes.size(), [](const App& a, size_t i) {
                exporting::set_normalize(a, kNormalizes[i].mode, kNormalizes[i].target);
              }));

  ui::Node facts_text =
      ui::el("span")
          .attr("class", "dim")
          .text(video ? fmt::format("{} clips", kept)
                      : fmt::format("{} tracks \u00B7 \u2248 {}", kept, size_text(bytes)))
          .text(left_out != 0 ? fmt::format(" \u00B7 {} left out", left_out) : std::string())
          .text(fmt::format(" \u2192 {}/*.{}", stem, ext));

  ui::Node warnings;
  if (!hints.empty()) {
    warnings = ui::el("div").attr("class", "warnings");
    for (size_t i = 0; i < hints.size(); ++i)
      warnings.child(ui::el("div").key(std::to_string(i)).text(fmt::format("\u26A0 {}", hints[i])));
  }

  // The warnings follow the bar as a sibling, outside its box. Export is disabled while no track
  // is kept as well as while an export runs.
  return ui::fragment(
      ui::el("div")
          .attr("class", "export-bar")
          .child(ui::el("button")
                     .on(ui::events::click, [app] { app->paste.set(std::string()); })
                     .text("Paste tracklist\u2026"))
          .child(std::move(format))
          .child(std::move(loudness_select))
          .child(std::move(facts_text))
          .child(loudness_line(map, *ranges))
          .child(ui::el("span").attr("class", "spacer"))
          .child(status_part(status, video))
          .child(ui::el("button")
                     .attr("class", "primary")
                     .flag("disabled", kept == 0 || running)
                     // The click leaves the page's focus on the button, which the running
                     // export then disables: the focus goes back to the grid, so that the keys
                     // keep working.
                     .on(ui::events::click,
                         [app] {
                           exporting::export_current(*app);
                           app->refocus();
                         })
                     .text("Export")
                     .child(ui::el("kbd").text("\u2318E"))),
      std::move(warnings));
}

}  // namespace korvanta::views
