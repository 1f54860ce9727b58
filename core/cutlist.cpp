/*
 * Turns the JSON text of a cut list into a Cutlist and back, and loads and saves that text in a
 * folder. Reading has two stages: json::parse builds a tree, then one function per record walks it
 * with a callback that gets a field's index in that record's name table. The order of a name
 * table, the cases of its callback and the enum values therefore have to change together. Writing
 * goes over the same records in table order. The first error ends a read, and the half-filled
 * result is dropped.
 */
#include "core/cutlist.hpp"

#include <span>

#include "core/file.hpp"

namespace korvanta::core {

namespace {

using json::Member;
using json::Reader;
using json::Record;
using json::Value;
using json::Writer;

// --- Enumerations: written as their variant names ---------------------------------------------

constexpr std::string_view kStatusNames[] = {"Todo", "InProgress", "Done", "Flagged", "Exported"};
constexpr std::string_view kSplitStateNames[] = {"Suggested", "Confirmed"};

// A name given as a string, or as an object whose only key is the name and whose value is null.
Result<size_t> read_variant_name(const Reader& r, const Value& v,
                                 std::span<const std::string_view> names) {
  auto lookup = [&](const std::string& name, size_t end) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return r.unknown_variant(end, name, names);
  };
  if (v.is_string()) return lookup(v.as_string(), v.end());
  if (v.is_object() && v.members().size() == 1) {
    const Member& m = v.members().front();
    // The name is checked before its value, so {"Dome": 1} is reported as an unknown variant at
    // the key, and {"Done": 1} as a value that is not a unit.
    const size_t i = KORVANTA_TRY(lookup(m.key, m.key_end));
    if (!m.value.is_null()) return r.invalid_type(m.value, "unit");
    return i;
  }
  // Reached by numbers, null, arrays, an empty object and an object with two or more keys.
  return r.error(v.end(), "expected value");
}

// --- Records ---------------------------------------------------------------------------------

constexpr std::string_view kTopFields[] = {"version", "export", "recordings"};
// The last member has one bit per field, the lowest for the first name, and a set bit makes the
// field required: 0b101 demands `version` and `recordings` and lets `export` be absent.
constexpr Record kTop{"struct Cutlist", kTopFields, 0b101};

constexpr std::string_view kEditFields[] = {"status", "detect",   "detected",         "head",
                                            "splits", "silences", "silences_detected"};
constexpr Record kEdit{"struct RecordingEdit", kEditFields, 0};

constexpr std::string_view kDetectFields[] = {"threshold_db", "min_silence_secs", "min_track_secs"};
constexpr Record kDetect{"struct DetectParams", kDetectFields, 0b111};

constexpr std::string_view kMetaFields[] = {"title", "drop"};
constexpr Record kMeta{"struct TrackMeta", kMetaFields, 0};

constexpr std::string_view kSplitFields[] = {"at", "state", "silence_secs", "track"};
constexpr Record kSplit{"struct Split", kSplitFields, 0b0011};

constexpr std::string_view kSilenceFields[] = {"start", "end", "keep"};
constexpr Record kSilence{"struct Silence", kSilenceFields, 0b011};

Result<DetectParams> read_detect(const Reader& r, const Value& v) {
  DetectParams d;
  // Indexed by the position in kDetectFields, so both lists need the same order; a swap would
  // still compile and put the numbers into the wrong fields.
  float* fields[] = {&d.threshold_db, &d.min_silence_secs, &d.min_track_secs};
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    *fields[i] = KORVANTA_TRY(r.f32(f));
    return ok();
  };
  KORVANTA_TRY(r.record(v, kDetect, field));
  return d;
}

Result<TrackMeta> read_meta(const Reader& r, const Value& v) {
  TrackMeta m;
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    if (i == 0) {
      m.title = KORVANTA_TRY(r.string(f));
    } else {
      m.drop = KORVANTA_TRY(r.boolean(f));
    }
    return ok();
  };
  KORVANTA_TRY(r.record(v, kMeta, field));
  return m;
}

Result<Split> read_split(const Reader& r, const Value& v) {
  Split s;
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    switch (i) {
      case 0:
        s.at = KORVANTA_TRY(r.u64(f));
        break;
      case 1:
        // The index into the name table is cast straight to the enum, so kSplitStateNames has to
        // list the names in the order of the enum's values.
        s.state = static_cast<SplitState>(KORVANTA_TRY(read_variant_name(r, f, kSplitStateNames)));
        break;
      case 2:
        // null means the same as a left-out key: the optional stays empty. write_edit then leaves
        // the key out, so a null that was read is not written back.
        if (f.is_null()) {
          s.silence_secs.reset();
        } else {
          s.silence_secs = KORVANTA_TRY(r.f32(f));
        }
        break;
      default:
        s.track = KORVANTA_TRY(read_meta(r, f));
        break;
    }
    return ok();
  };
  KORVANTA_TRY(r.record(v, kSplit, field));
  return s;
}

Result<Silence> read_silence(const Reader& r, const Value& v) {
  Silence s;
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    switch (i) {
      case 0:
        s.start = KORVANTA_TRY(r.u64(f));
        break;
      case 1:
        s.end = KORVANTA_TRY(r.u64(f));
        break;
      default:
        s.keep = KORVANTA_TRY(r.boolean(f));
        break;
    }
    return ok();
  };
  KORVANTA_TRY(r.record(v, kSilence, field));
  return s;
}

// A JSON array read element by element.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_list(const Reader& r, const Value& v, ReadOne&& read_one) {
  if (!v.is_array()) return r.invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) out.push_back(KORVANTA_TRY(read_one(r, item)));
  return out;
}

// No field is required by kEdit, so `{}` and `[]` both give a RecordingEdit with its defaults.
Result<RecordingEdit> read_edit(const Reader& r, const Value& v) {
  RecordingEdit e;
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    switch (i) {
      case 0:
        e.status = static_cast<Status>(KORVANTA_TRY(read_variant_name(r, f, kStatusNames)));
        break;
      case 1:
        e.detect = KORVANTA_TRY(read_detect(r, f));
        break;
      case 2:
        e.detected = KORVANTA_TRY(r.boolean(f));
        break;
      case 3:
        e.head = KORVANTA_TRY(read_meta(r, f));
        break;
      case 4:
        e.splits = KORVANTA_TRY(read_list<Split>(r, f, read_split));
        break;
      case 5:
        e.silences = KORVANTA_TRY(read_list<Silence>(r, f, read_silence));
        break;
      default:
        e.silences_detected = KORVANTA_TRY(r.boolean(f));
        break;
    }
    return ok();
  };
  KORVANTA_TRY(r.record(v, kEdit, field));
  return e;
}

// A file name given twice is no error: the later entry replaces the earlier one.
Result<std::map<std::string, RecordingEdit>> read_recordings(const Reader& r, const Value& v) {
  // A map has no array form, unlike the records: its keys are data, not a fixed list of fields.
  if (!v.is_object()) return r.invalid_type(v, "a map");
  std::map<std::string, RecordingEdit> out;
  // An entry that a later one replaces is still read in full, so an error inside it fails the
  // whole read as well.
  for (const Member& m : v.members())
    out.insert_or_assign(m.key, KORVANTA_TRY(read_edit(r, m.value)));
  return out;
}

// --- Writing ---------------------------------------------------------------------------------

void write_meta(Writer& w, const TrackMeta& m) {
  w.begin_object();
  if (!m.title.empty()) {
    w.key("title");
    w.string(m.title);
  }
  if (m.drop) {
    w.key("drop");
    w.boolean(true);
  }
  w.end_object();
}

// Has to agree with what write_meta leaves out: where this is true, write_meta would give an empty
// object, and write_edit drops the member instead.
bool is_default(const TrackMeta& m) { return m.title.empty() && !m.drop; }

std::string_view name_of(Status s) {
  const auto i = static_cast<size_t>(s);
  return i < std::size(kStatusNames) ? kStatusNames[i] : kStatusNames[0];
}

std::string_view name_of(SplitState s) {
  return s == SplitState::Confirmed ? kSplitStateNames[1] : kSplitStateNames[0];
}

// The keys follow kEditFields, kDetectFields, kSplitFields and kSilenceFields. What is left out
// here must be what a fresh record holds, or the text would read back as a different edit.
void write_edit(Writer& w, const RecordingEdit& e) {
  w.begin_object();
  w.key("status");
  w.string(name_of(e.status));
  w.key("detect");
  w.begin_object();
  w.key("threshold_db");
  w.f32(e.detect.threshold_db);
  w.key("min_silence_secs");
  w.f32(e.detect.min_silence_secs);
  w.key("min_track_secs");
  w.f32(e.detect.min_track_secs);
  w.end_object();
  w.key("detected");
  w.boolean(e.detected);
  if (!is_default(e.head)) {
    w.key("head");
    write_meta(w, e.head);
  }
  w.key("splits");
  w.begin_array();
  for (const Split& s : e.splits) {
    w.begin_object();
    w.key("at");
    w.u64(s.at);
    w.key("state");
    w.string(name_of(s.state));
    if (s.silence_secs) {
      w.key("silence_secs");
      w.f32(*s.silence_secs);
    }
    if (!is_default(s.track)) {
      w.key("track");
      write_meta(w, s.track);
    }
    w.end_object();
  }
  w.end_array();
  if (!e.silences.empty()) {
    w.key("silences");
    w.begin_array();
    for (const Silence& s : e.silences) {
      w.begin_object();
      w.key("start");
      w.u64(s.start);
      w.key("end");
      w.u64(s.end);
      if (s.keep) {
        w.key("keep");
        w.boolean(true);
      }
      w.end_object();
    }
    w.end_array();
  }
  w.key("silences_detected");
  w.boolean(e.silences_detected);
  w.end_object();
}

// --- Files -----------------------------------------------------------------------------------

// The cut list's errors are the system's text alone: the caller names the file.
Error bare(const Error& e) { return Error(e.cause()); }

}  // namespace

Result<Cutlist> Cutlist::parse(std::string_view text) {
  json::ParseOptions options;
  options.keep_duplicate_keys = true;  // the records judge repeated keys themselves
  const Value doc = KORVANTA_TRY(json::parse(text, options));
  // Gets the same text as the parser: the offsets stored in the tree count from its start and
  // become the line and column of an error.
  const Reader r(text);
  Cutlist c;
  auto field = [&](size_t i, const Value& f) -> Result<void> {
    switch (i) {
      case 0:
        c.version = KORVANTA_TRY(r.u32(f));
        break;
      case 1:
        c.export_ = KORVANTA_TRY(ExportSettings::from_json(r, f));
        break;
      default:
        c.recordings = KORVANTA_TRY(read_recordings(r, f));
        break;
    }
    return ok();
  };
  KORVANTA_TRY(r.record(doc, kTop, field));
  return c;
}

std::string Cutlist::format() const {
  std::string out;
  format_into(out);
  return out;
}

void Cutlist::format_into(std::string& out) const {
  out.clear();
  Writer w(out);
  w.begin_object();
  w.key("version");
  w.u64(version);
  w.key("export");
  export_.to_json(w);
  w.key("recordings");
  w.begin_object();
  // The map gives the names in byte order, so equal cut lists produce equal text whatever order
  // the recordings were added in.
  for (const auto& [name, edit] : recordings) {
    w.key(name);
    write_edit(w, edit);
  }
  w.end_object();
  w.end_object();
}

Result<Cutlist> Cutlist::load(const std::filesystem::path& folder) {
  // A folder where the file should be fails with the system's error, as does anything that is
  // not a regular file (a FIFO is refused instead of waiting for a writer).
  auto opened = File::open_if_exists(folder / kFileName);
  if (!opened) return bare(opened.error());
  if (!*opened) return default_();
  File& file = **opened;
  const auto size = file.size();
  if (!size) return bare(size.error());
  std::string bytes;
  // The size serves just to reserve memory; the loop below goes on until a read returns 0 bytes,
  // so a file that grows or shrinks meanwhile is still read to its end.
  bytes.reserve(static_cast<size_t>(*size));
  uint8_t buf[1 << 16];  // 64 KiB a read: a cut list of some megabytes in few calls
  for (;;) {
    auto n = file.read(buf);
    if (!n) return bare(n.error());
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buf), *n);
  }
  // Not passed through bare(): the message of a parse error, with its line and column, reaches the
  // caller as it is.
  return parse(bytes);
}

Result<void> Cutlist::save(const std::filesystem::path& folder) const {
  std::string text;
  return save(folder, text);
}

Result<void> Cutlist::save(const std::filesystem::path& folder, std::string& text) const {
  // Formatting is finished before replace_file touches the folder. `text` keeps the result after
  // the call, also when the save fails.
  format_into(text);
  // The whole text goes to the file at once, past the page cache when it is large (the buffered
  // writer holds nothing), is forced to disk with its folder, and replaces the old file by a
  // rename.
  auto saved = replace_file(folder / kFileName, folder / fmt::format(".{}.tmp", kFileName),
                            [&](BufferedWriter& w) {
                              return w.file().write_all_direct(
                                  {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
                            },
                            Durability::synced, KeepTemp::when_complete, {});
  if (!saved) return bare(saved.error());
  return ok();
}

}  // namespace korvanta::core
