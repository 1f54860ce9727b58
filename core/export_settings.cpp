/*
 * Turns export settings into labels, size estimates and advice for the user, and reads and writes
 * them as JSON. Estimates and hints combine a profile with the facts of the source. Reading runs
 * from the settings record through the from_json of each nested type to read_tagged, which picks a
 * variant by its tag and hands that variant's field to a callback of the caller. The position of a
 * variant in its table doubles as the enum value, for reading and for writing. Errors travel up as
 * Results, so a caller gets a complete object or none.
 */
#include "core/export_settings.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/numeric.hpp"

namespace korvanta::core {

// --- Labels, estimates and hints -------------------------------------------------------------

uint32_t vbr_kbps(uint8_t quality) {
  // Indexed by the V number: V0 gives 245 kbps, V9 gives 65.
  static constexpr std::array<uint32_t, 10> kRates = {245, 225, 190, 175, 165,
                                                      130, 115, 100, 85,  65};
  // Qualities above 9 count as 9, so the index stays inside the table: 12 gives 65.
  return kRates[std::min<size_t>(quality, 9)];
}

std::string Profile::label() const {
  switch (kind) {
    case Kind::Original:
      return "Original (lossless copy)";
    case Kind::Mp3Vbr:
      return fmt::format("MP3 VBR V{} (~{} kbps)", quality, vbr_kbps(quality));
    case Kind::Mp3Cbr:
      return fmt::format("MP3 CBR {} kbps", kbps);
    case Kind::Flac:
      return "FLAC (lossless)";
    case Kind::Wav16:
      return "WAV 16-bit";
  }
  return "";
}

std::string Profile::short_label() const {
  switch (kind) {
    case Kind::Original:
      return "Original";
    case Kind::Mp3Vbr:
      return fmt::format("MP3 V{}", quality);
    case Kind::Mp3Cbr:
      return fmt::format("MP3 {}k", kbps);
    case Kind::Flac:
      return "FLAC";
    case Kind::Wav16:
      return "WAV 16";
  }
  return "";
}

// A rate in kbps times 125 is bytes per second (1000 bits over 8), so 60 seconds at 320 kbps come
// to 2,400,000 bytes.
uint64_t Profile::estimate_bytes(const SourceFacts& facts, double seconds) const {
  // Bytes per second at two bytes a sample: stereo at 44100 Hz gives 176400. The cast comes first
  // so that the whole product is computed in floating point.
  const double pcm_rate = static_cast<double>(facts.channels) * facts.sample_rate * 2;
  double x = 0;
  switch (kind) {
    case Kind::Mp3Cbr:
      x = seconds * (kbps * 125.0);
      break;
    case Kind::Mp3Vbr:
      x = seconds * (vbr_kbps(quality) * 125.0);
      break;
    case Kind::Original:
      // The estimate follows flac() here, the same profile that hints() names for a source that
      // can't be copied.
      if (!facts.copyable) return flac().estimate_bytes(facts, seconds);
      x = seconds * (facts.kbps * 125.0);
      break;
    case Kind::Wav16:
      x = seconds * pcm_rate;
      break;
    case Kind::Flac: {
      // A 24-bit source counts 1.5 times a 16-bit one; sources below 16 bits count as 16-bit.
      const double f = facts.bits ? std::max(*facts.bits * 0.0625, 1.0) : 1.0;
      // Stereo at 44100 Hz comes to 102312 bytes a second for 16 bits or an unknown depth, and to
      // 153468 for 24 bits.
      x = seconds * pcm_rate * f * 0.58;
      break;
    }
  }
  return sat_u64(x);
}

std::vector<std::string> Profile::hints(const SourceFacts& facts) const {
  std::vector<std::string> out;
  // This hint stands alone: the ones below judge the chosen kind, while here another profile does
  // the work.
  if (kind == Kind::Original && !facts.copyable) {
    out.push_back(fmt::format(
        "The audio of a video can't be copied as is: Original exports {} here (an MP3 format "
        "gives smaller files).",
        flac().short_label()));
    return out;
  }
  const bool mp3 = kind == Kind::Mp3Vbr || kind == Kind::Mp3Cbr;
  // For kinds other than MP3 this value means nothing; it is read only under `mp3`.
  const uint32_t rate = kind == Kind::Mp3Vbr ? vbr_kbps(quality) : kbps;
  if (facts.lossy) {
    if (mp3) {
      out.push_back(facts.copyable
                        ? "Re-encoding MP3 loses a little quality; Original keeps the source "
                          "exactly."
                        : "Re-encoding a lossy source loses a little quality.");
      // The margin of 15 percent lets near matches pass: for a 128 kbps source the limit is 147.2,
      // so V5 (130) gives no hint and V4 (165) does.
      if (static_cast<double>(rate) > facts.kbps * 1.15)
        out.push_back(fmt::format(
            "The source is only ~{} kbps: {} kbps makes files bigger without sounding better.",
            facts.kbps, rate));
    } else if (kind == Kind::Original) {
      // Only a copyable source gets here, as the other case returned at the top; an exact copy
      // needs no advice.
      return out;
    } else {
      out.push_back(fmt::format(
          "The source is lossy (~{} kbps): {} keeps exactly that quality in a much larger file.",
          facts.kbps, short_label()));
    }
  }
  // Checked for lossless and lossy sources alike, so it can follow the re-encoding hints. A rate
  // of exactly 48000 gives no hint.
  if (mp3 && facts.sample_rate > 48000)
    out.push_back(fmt::format("MP3 tops out at 48 kHz; the {} Hz source will be resampled.",
                              facts.sample_rate));
  // An unknown bit depth gives no hint.
  if (kind == Kind::Wav16 && facts.bits && *facts.bits > 16)
    out.push_back(fmt::format("Reduces the {}-bit source to 16-bit.", *facts.bits));
  return out;
}

std::string Normalize::label() const {
  switch (mode) {
    case Mode::Off:
      return "Loudness unchanged";
    case Mode::Track:
      return fmt::format("Each track to {} LUFS", shortest_text(target));
    case Mode::Album:
      return fmt::format("Whole recording to {} LUFS", shortest_text(target));
  }
  return "";
}

std::string VideoProfile::label() const {
  // A lower crf means better quality. Both bounds are inclusive: 18 is high, 19 to 23 standard, 24
  // and up small.
  if (crf <= 18) return "MP4 · high quality";
  if (crf <= 23) return "MP4 · standard";
  return "MP4 · small files";
}

// --- JSON ------------------------------------------------------------------------------------

namespace {

using json::Member;
using json::Reader;
using json::Value;

// One variant of a tagged record: its tag value, the key of its one field (empty when it has
// none) and the expectation named when the array form leaves the field out.
struct Variant {
  std::string_view tag;
  std::string_view field;
  std::string_view length_text;
};

// A record tagged by a key ("kind", "mode") inside its own object, or given as an array
// [tag, field value]. `what` is the expectation named for a value of another JSON type.
struct Tagged {
  std::string_view tag_key;
  std::string_view what;
  // A view of a constant table, not a copy. The position of an entry is the index that read_tag
  // returns.
  std::span<const Variant> variants;
};

// Gives the position of the tag in the table. The comparison is exact, so "FLAC" does not match
// "flac"; an unknown tag gives an error that is handed all the known ones.
Result<size_t> read_tag(const Reader& r, const Value& v, const Tagged& t) {
  if (!v.is_string()) return r.invalid_type(v, "variant identifier");
  for (size_t i = 0; i < t.variants.size(); ++i)
    if (t.variants[i].tag == v.as_string()) return i;
  std::vector<std::string_view> names;
  for (const Variant& var : t.variants) names.push_back(var.tag);
  return r.unknown_variant(v.end(), v.as_string(), names);
}

// Finds the variant, then hands the value of its field (when it has one) to `field`. Variants
// without a field ignore every other key of the object form.
template <typename Field>
Result<size_t> read_tagged(const Reader& r, const Value& v, const Tagged& t, Field&& field) {
  if (v.is_object()) {
    const Member* tag = nullptr;
    size_t index = 0;
    // The tag is found in a pass of its own, since it may stand after the field it governs:
    // {"kbps": 192, "kind": "mp3_cbr"} is valid. The loop goes on past the tag to catch a second
    // one.
    for (const Member& m : v.members()) {
      if (m.key != t.tag_key) continue;
      if (tag) return r.duplicate_field(m);
      tag = &m;
      index = KORVANTA_TRY(read_tag(r, m.value, t));
    }
    if (!tag) return r.missing_field(v, t.tag_key);
    const Variant& var = t.variants[index];
    if (var.field.empty()) return index;
    bool seen = false;
    for (const Member& m : v.members()) {
      if (m.key != var.field) continue;
      if (seen) return r.duplicate_field(m);
      seen = true;
      // The callback may already have stored a value when a later duplicate fails the read, so
      // callers must drop their object on an error.
      KORVANTA_TRY(field(index, m.value));
    }
    if (!seen) return r.missing_field(v, var.field);
    return index;
  }
  if (v.is_array()) {
    const Value::Array& items = v.items();
    if (items.empty()) return r.missing_field(v, t.tag_key);
    const size_t index = KORVANTA_TRY(read_tag(r, items[0], t));
    const Variant& var = t.variants[index];
    // The tag is not counted: ["mp3_cbr", 320] has a rest of 1.
    const size_t rest = items.size() - 1;
    if (var.field.empty()) {
      if (rest > 0) return r.invalid_length(v, rest, "0 elements in sequence");
      return index;
    }
    if (rest == 0) return r.invalid_length(v, 0, var.length_text);
    // The value is read before surplus elements are counted, so a bad value is reported ahead of a
    // wrong length.
    KORVANTA_TRY(field(index, items[1]));
    if (rest > 1) return r.invalid_length(v, rest, "1 element in sequence");
    return index;
  }
  return r.invalid_type(v, t.what);
}

// The order must match Profile::Kind, because to_json indexes this table by kind and from_json
// casts the index back. The callback in from_json also relies on mp3_vbr being at 1.
constexpr Variant kProfileVariants[] = {
    {"original", "", ""},
    {"mp3_vbr", "quality", "struct variant Profile::Mp3Vbr with 1 element"},
    {"mp3_cbr", "kbps", "struct variant Profile::Mp3Cbr with 1 element"},
    {"flac", "", ""},
    {"wav16", "", ""},
};
constexpr Tagged kProfile{"kind", "internally tagged enum Profile", kProfileVariants};

// The order must match Normalize::Mode for the same reason.
constexpr Variant kNormalizeVariants[] = {
    {"off", "", ""},
    {"track", "target", "struct variant Normalize::Track with 1 element"},
    {"album", "target", "struct variant Normalize::Album with 1 element"},
};
constexpr Tagged kNormalize{"mode", "internally tagged enum Normalize", kNormalizeVariants};

constexpr Variant kVideoVariants[] = {
    {"mp4", "crf", "struct variant VideoProfile::Mp4 with 1 element"},
};
constexpr Tagged kVideo{"kind", "internally tagged enum VideoProfile", kVideoVariants};

// The positions are the case numbers in ExportSettings::from_json; reordering the names means
// renumbering those cases.
constexpr std::string_view kSettingsFields[] = {"naming", "profile", "normalize", "video"};
constexpr json::Record kSettings{"struct ExportSettings", kSettingsFields, 0b0001};

}  // namespace

void Profile::to_json(json::Writer& w) const {
  w.begin_object();
  w.key("kind");
  w.string(kProfileVariants[static_cast<size_t>(kind)].tag);
  // Only the field that belongs to the kind is written, so a bitrate held by a VBR profile does
  // not survive a round trip.
  if (kind == Kind::Mp3Vbr) {
    w.key("quality");
    w.u64(quality);
  } else if (kind == Kind::Mp3Cbr) {
    w.key("kbps");
    w.u64(kbps);
  }
  w.end_object();
}

Result<Profile> Profile::from_json(const json::Reader& r, const json::Value& v) {
  Profile p;
  // Called only for variants with a field, at 1 and 2, so the else branch is mp3_cbr.
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    if (i == 1) {
      p.quality = KORVANTA_TRY(r.u8(f));
    } else {
      p.kbps = KORVANTA_TRY(r.u16(f));
    }
    return ok();
  };
  const size_t index = KORVANTA_TRY(read_tagged(r, v, kProfile, field));
  p.kind = static_cast<Kind>(index);
  return p;
}

void Normalize::to_json(json::Writer& w) const {
  w.begin_object();
  w.key("mode");
  w.string(kNormalizeVariants[static_cast<size_t>(mode)].tag);
  if (mode != Mode::Off) {
    w.key("target");
    w.f32(target);
  }
  w.end_object();
}

Result<Normalize> Normalize::from_json(const json::Reader& r, const json::Value& v) {
  Normalize n;
  // The index is ignored because track and album both store their value in `target`.
  auto field = [&](size_t, const Value& f) -> Result<void> {
    n.target = KORVANTA_TRY(r.f32(f));
    return ok();
  };
  const size_t index = KORVANTA_TRY(read_tagged(r, v, kNormalize, field));
  n.mode = static_cast<Mode>(index);
  return n;
}

void VideoProfile::to_json(json::Writer& w) const {
  w.begin_object();
  w.key("kind");
  // Must equal the tag in kVideoVariants, or from_json would reject what is written here.
  w.string("mp4");
  w.key("crf");
  w.u64(crf);
  w.end_object();
}

Result<VideoProfile> VideoProfile::from_json(const json::Reader& r, const json::Value& v) {
  VideoProfile p;
  auto field = [&](size_t, const Value& f) -> Result<void> {
    p.crf = KORVANTA_TRY(r.u8(f));
    return ok();
  };
  // With a single variant the index carries no information and is dropped; the callback has
  // already stored crf.
  KORVANTA_TRY(read_tagged(r, v, kVideo, field));
  return p;
}

// The keys must be those of kSettingsFields, so that from_json can read the object back.
void ExportSettings::to_json(json::Writer& w) const {
  w.begin_object();
  w.key("naming");
  w.string(naming);
  w.key("profile");
  profile.to_json(w);
  w.key("normalize");
  normalize.to_json(w);
  w.key("video");
  video.to_json(w);
  w.end_object();
}

Result<ExportSettings> ExportSettings::from_json(const json::Reader& r, const json::Value& v) {
  ExportSettings s;
  // Each nested reader builds its own object, which is assigned only on success. A member whose
  // key is not handed over keeps its default in `s`.
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    switch (i) {
      case 0:
        s.naming = KORVANTA_TRY(r.string(f));
        break;
      case 1:
        s.profile = KORVANTA_TRY(Profile::from_json(r, f));
        break;
      case 2:
        s.normalize = KORVANTA_TRY(Normalize::from_json(r, f));
        break;
      default:
        s.video = KORVANTA_TRY(VideoProfile::from_json(r, f));
        break;
    }
    return ok();
  };
  KORVANTA_TRY(r.record(v, kSettings, field));
  return s;
}

}  // namespace korvanta::core
