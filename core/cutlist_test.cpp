/*
 * Checks the reading and writing of cut lists against literal texts, in memory and in temporary
 * folders. Some tests start from a fixture; the table-driven ones wrap short JSON fragments with
 * small helpers and compare the written text or the error message, its position included. The
 * tests on files often put an obstacle in the folder first, such as a directory, a FIFO or a limit
 * on file size, and then look at both the result and what is left there. A test that uses the disk
 * makes its own folder, so the tests can run in any order.
 */
#include "core/cutlist.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/direct_writes.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/one_line.hpp"
#include "tests/support/planted.hpp"
#include "tests/support/sync_log.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::core {
namespace {

namespace fs = std::filesystem;
using testing::one_line;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The cut list of a folder with two recordings: one analysed and reviewed in part, one selected
// before its analysis finished; default export settings.
std::string example_text() {
  return read_file(testing::source_dir() / "tests/fixtures/cutlist/two-recordings.json");
}

// A text that does not read is reported with its error and the text itself; the caller then goes
// on with a default cut list, so there is no access to a value that does not exist.
Cutlist parsed(std::string_view text) {
  auto r = Cutlist::parse(text);
  EXPECT_TRUE(r.has_value()) << r.error().message() << "\n" << text;
  return r.has_value() ? std::move(r).value() : Cutlist{};
}

// The fixture has to be in exactly the form that format() writes, indentation and left-out
// defaults included. A change of the written form shows up here first and means changing the
// fixture too.
TEST(CutlistFile, ExampleLoadsAndSavesBackByteForByte) {
  const std::string text = example_text();
  // An empty fixture would make the checks below fail with parse errors that hide the real cause.
  ASSERT_FALSE(text.empty());
  const Cutlist c = parsed(text);

  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.export_, ExportSettings{});
  // The sizes are asserted, not just expected, before elements are taken: at() throws for a name
  // that is not there, and an index past the end of a vector is undefined.
  ASSERT_EQ(c.recordings.size(), 2u);
  const RecordingEdit& a = c.recordings.at("Side A.mp3");
  EXPECT_EQ(a.status, Status::InProgress);
  EXPECT_TRUE(a.detected);
  EXPECT_TRUE(a.silences_detected);
  EXPECT_EQ(a.head, (TrackMeta{"Intro", false}));
  ASSERT_EQ(a.splits.size(), 2u);
  // The lengths are float literals because the field is a float: 2.35 read from the text and 2.35f
  // round to the same 32-bit value, while the double 2.35 would differ from it.
  EXPECT_EQ(a.splits[0], (Split{5293102, SplitState::Confirmed, 2.35f, {"Second song", false}}));
  EXPECT_EQ(a.splits[1], (Split{10623690, SplitState::Suggested, 1.8f, {}}));
  ASSERT_EQ(a.silences.size(), 3u);
  EXPECT_EQ(a.silences[0], (Silence{5252310, 5333895, false}));
  // Compared with the constant and not with a number, so a changed kToEnd fails here: it would no
  // longer match what the fixture holds.
  EXPECT_EQ(a.silences[2], (Silence{15446025, kToEnd, true}));
  const RecordingEdit& b = c.recordings.at("b.wav");
  EXPECT_EQ(b.status, Status::InProgress);
  EXPECT_EQ(b.detect, DetectParams{});
  EXPECT_FALSE(b.detected);
  EXPECT_TRUE(b.splits.empty());

  EXPECT_EQ(c.format(), text);

  // The same trip once more through a folder, so that load and save are held to what parse and
  // format gave in memory.
  TempDir dir;
  write_file(dir / "korvanta.cutlist.json", text);
  auto loaded = Cutlist::load(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, c);
  // The file is removed before the save; otherwise the text read back could be the one this test
  // wrote itself.
  fs::remove(dir / "korvanta.cutlist.json");
  ASSERT_TRUE(loaded->save(dir.path()).has_value());
  EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), text);
  EXPECT_FALSE(fs::exists(dir / ".korvanta.cutlist.json.tmp"));
}

// The members of every object in reverse order.
void reverse_members(json::Value& v) {
  // Arrays keep their order, since the order of splits and silences is data. Objects can be turned
  // round without changing the meaning, and that includes the map of recordings, which is sorted
  // by name once it is read.
  if (v.is_object()) {
    std::reverse(v.members().begin(), v.members().end());
    for (json::Member& m : v.members()) reverse_members(m.value);
  } else if (v.is_array()) {
    for (json::Value& item : v.items()) reverse_members(item);
  }
}

// An unknown member, with a value of every kind, added to every object.
void add_unknown(json::Value& v) {
  if (v.is_object()) {
    // The existing members are visited before the new one is inserted; the other way round the
    // recursion would enter the added object and extend it too.
    for (json::Member& m : v.members()) add_unknown(m.value);
    json::Value extra = json::Value::object();
    // The value is picked to fail if anything tried to read it: 1e300 is a valid double but far
    // outside the range of a 32-bit float.
    extra.add("nested", json::Value::array()).push(json::Value::of_f64(1e300));
    // `title` is a known key of another record, here with a number that would be refused there. It
    // passes only if the unknown value is skipped as a whole.
    extra.add("title", json::Value::of_u64(5));
    // Put in front, so the reader meets the unknown key before the known ones and has to carry on
    // after it.
    v.members().insert(v.members().begin(), json::Member{"comment", std::move(extra), 0});
  } else if (v.is_array()) {
    for (json::Value& item : v.items()) add_unknown(item);
  }
}

// Each form differs from the fixture in its text but not in its meaning, so it must give the same
// cut list and, when written, the fixture's bytes again.
TEST(CutlistFile, OtherFormsOfTheExampleReadTheSame) {
  const std::string text = example_text();
  const Cutlist expected = parsed(text);
  const json::Value doc = *json::parse(text);

  // Both changed trees start from their own copy of `doc`, so the reversed order and the unknown
  // keys are tested apart from each other.
  json::Value shuffled = doc;
  reverse_members(shuffled);
  json::Value unknown = doc;
  add_unknown(unknown);
  // "recordings" gets an unknown member too: there it is a recording named "comment"; take it
  // out again so that only the records carry unknown keys.
  for (json::Member& m : unknown.members())
    if (m.key == "recordings") m.value.members().erase(m.value.members().begin());

  // Five forms: reversed members, unknown members, all on one line, extra white space around the
  // document, and numbers too large for a double under an unknown key. For the last, substr(1)
  // cuts off the opening brace, as the new text brings its own.
  const std::string forms[] = {json::to_pretty(shuffled), json::to_pretty(unknown), one_line(text),
                               "\r\n\t " + text + " \n\r\t",
                               // a number beyond the doubles, skipped with its key
                               "{\"comment\": [-1e400, 1e99999]," + text.substr(1)};
  for (const std::string& form : forms) {
    // A helper that changed nothing would turn the form into the fixture itself, and the checks
    // below would pass without testing anything.
    ASSERT_NE(form, text);
    const Cutlist c = parsed(form);
    EXPECT_EQ(c, expected) << form;
    EXPECT_EQ(c.format(), text);
  }
}

// Reads and writes back; the written text on one line, or the error.
std::string saved(std::string_view text) {
  // Success and failure both come back as text, so a case that is wrongly refused shows the
  // reader's message in the comparison. one_line removes the line layout, which the byte-for-byte
  // test covers instead.
  auto r = Cutlist::parse(text);
  return r.has_value() ? one_line(r->format()) : r.error().message();
}

// The export settings as they are written when the text gives none, in the spacing of one_line: a
// space after a colon, none after a comma. Spelled out by hand, so a changed default fails the
// cases that use it.
constexpr const char* kDefaultExport =
    R"("export": {"naming": "{nn} - {title}","profile": {"kind": "original"},)"
    R"("normalize": {"mode": "off"},"video": {"kind": "mp4","crf": 18}})";

std::string file_with(std::string_view recordings) {
  // In a format string a doubled brace stands for one brace. The part {{{}}} is thus an opening
  // brace, the inserted recordings and a closing brace, and the last pair closes the document.
  return fmt::format(R"({{"version": 1,{},"recordings": {{{}}}}})", kDefaultExport, recordings);
}

// One recording on one line as it is written, with the default detection parameters unless
// given; `head` and `silences` are whole members ("head": {...},) or empty.
std::string edit_text(std::string_view status = "Todo", std::string_view head = "",
                      std::string_view splits = "", std::string_view silences = "",
                      std::string_view detect = R"("threshold_db": -45.0,"min_silence_secs": 1.5,)"
                                                R"("min_track_secs": 30.0)",
                      bool detected = false) {
  // `detected` fills both `detected` and `silences_detected`, so a case built with this helper has
  // the two flags equal. `head` and `silences` have to bring their own comma at the end, because
  // nothing is put between them and the next key.
  return fmt::format(
      R"({{"status": "{}","detect": {{{}}},"detected": {},{}"splits": [{}],{}"silences_detected": )"
      R"({}}})",
      status, detect, detected, head, splits, silences, detected);
}

// Pairs an accepted text with the text written for it, which shows both what the reader allows and
// the single form the writer gives it.
TEST(CutlistFile, ReadingRulesAndWrittenForm) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  // Some expected values need a calculation. 0.30000001 rounds to the same float as 0.3, and the
  // writer gives the short form 0.3; whole numbers such as -40 come out as -40.0. Byte order puts
  // "A" (0x41) before "a" (0x61), "b" (0x62) and "é", whose first byte is 0xC3. The escapes for é,
  // the slash and 0x7f are written as plain characters, while 0x01 stays an escape. Of two entries
  // for "a.wav" the later counts as a whole; their fields are not merged.
  const Case cases[] = {
      {"only version and recordings", R"({"version": 1, "recordings": {}})", file_with("")},
      {"an empty recording is a new edit", R"({"version": 1, "recordings": {"a.wav": {}}})",
       file_with(R"("a.wav": )" + edit_text())},
      {"a recording as an empty array", R"({"version": 1, "recordings": {"a.wav": []}})",
       file_with(R"("a.wav": )" + edit_text())},
      {"version kept", R"({"version": 7, "recordings": {}})",
       fmt::format(R"({{"version": 7,{},"recordings": {{}}}})", kDefaultExport)},
      {"largest version", R"({"version": 4294967295, "recordings": {}})",
       fmt::format(R"({{"version": 4294967295,{},"recordings": {{}}}})", kDefaultExport)},
      {"the later of two entries", R"({"version": 1, "recordings": {"a.wav": {"status": "Done"},
          "a.wav": {"status": "Flagged"}}})",
       file_with(R"("a.wav": )" + edit_text("Flagged"))},
      {"names in byte order",
       R"({"version": 1, "recordings": {"b.wav": {}, "A.wav": {}, "a.wav": {}, "é.wav": {}}})",
       file_with(
           fmt::format(R"("A.wav": {0},"a.wav": {0},"b.wav": {0},"é.wav": {0})", edit_text()))},
      {"string escapes", R"({"version": 1, "recordings": {"a\"b.wav": {"head": {"title":
          "q\"b\\t\tu\u0001\u00e9\/\u007f"}}}})",
       file_with(R"("a\"b.wav": )" +
                 edit_text("Todo", "\"head\": {\"title\": \"q\\\"b\\\\t\\tu\\u0001é/\x7f\"},"))},
      {"end of file, null silence length, kept silence, drop without title",
       file_with(R"("a": {"splits": [{"at": 18446744073709551615, "state": "Suggested",
          "silence_secs": null, "track": {"drop": true, "title": ""}}],
          "silences": [{"start": 0, "end": 18446744073709551615, "keep": true},
                       {"keep": false, "end": 2, "start": 1}]})"),
       file_with(R"("a": )" +
                 edit_text("Todo", "",
                           R"({"at": 18446744073709551615,"state": "Suggested",)"
                           R"("track": {"drop": true}})",
                           R"("silences": [{"start": 0,"end": 18446744073709551615,"keep": true},)"
                           R"({"start": 1,"end": 2}],)"))},
      {"states as objects, floats from any number",
       file_with(R"("a": {"status": {"Exported": null}, "detect": {"min_track_secs": 3e1,
          "threshold_db": -40, "min_silence_secs": 0.30000001},
          "splits": [{"state": {"Confirmed": null}, "at": 5, "silence_secs": 2}]})"),
       file_with(
           R"("a": )" +
           edit_text("Exported", "", R"({"at": 5,"state": "Confirmed","silence_secs": 2.0})", "",
                     R"("threshold_db": -40.0,"min_silence_secs": 0.3,"min_track_secs": 30.0)"))},
      {"records as arrays",
       R"([3, ["{n}", ["flac"]], {"a": ["Done", [-40, 2, 10], true, ["Intro", true],
          [[7, "Confirmed", 1.5, ["Two"]], [9, "Suggested"]], [[1, 2, true], [3, 4]], true]}])",
       R"({"version": 3,"export": {"naming": "{n}","profile": {"kind": "flac"},)"
       R"("normalize": {"mode": "off"},"video": {"kind": "mp4","crf": 18}},)"
       R"("recordings": {"a": )" +
           edit_text(
               "Done", R"("head": {"title": "Intro","drop": true},)",
               R"({"at": 7,"state": "Confirmed","silence_secs": 1.5,"track": {"title": "Two"}},)"
               R"({"at": 9,"state": "Suggested"})",
               R"("silences": [{"start": 1,"end": 2,"keep": true},{"start": 3,"end": 4}],)",
               R"("threshold_db": -40.0,"min_silence_secs": 2.0,"min_track_secs": 10.0)", true) +
           "}}"},
      {"unknown keys with repeats are skipped",
       R"({"x": 1, "x": [2], "version": 1, "recordings": {}, "x": {"y": 1, "y": 2}})",
       file_with("")},
  };
  // EXPECT lets the remaining cases run after a failure, and `what` names the one that failed.
  for (const Case& c : cases) EXPECT_EQ(saved(c.text), c.written) << c.what;
}

// A document with a marker '@' right after the byte where reading must stop; the result is the
// text without the marker and the expected " at line L column C".
std::pair<std::string, std::string> marked(std::string_view with_marker) {
  // The first '@' is taken as the marker, so a case must have one and no other '@' before it.
  // Without any, erase would throw, as the position lies past the end.
  const size_t at = with_marker.find('@');
  std::string text(with_marker);
  text.erase(at, 1);
  const std::string_view before = std::string_view(text).substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t nl = before.rfind('\n');
  // The column is the number of bytes since the last line break, up to and including the byte
  // where reading stops. {"version": -1@ gives column 14, " \n\t@" gives 1, and a marker at the
  // very start gives 0. Bytes are counted, not characters, so é would count as two.
  const size_t column = nl == std::string_view::npos ? at : at - nl - 1;
  return {text, fmt::format(" at line {} column {}", line, column)};
}

// The wrappers below build a complete document around a fragment, so that the error can only come
// from the fragment. A marker inside it moves along with the text, and marked() finds its final
// position.
std::string rec(std::string_view edit) {
  return fmt::format(R"({{"version": 1, "recordings": {{"a.mp3": {}}}}})", edit);
}
// One split in the list of one recording. Several can be passed when they are separated by commas.
std::string split(std::string_view s) { return rec(fmt::format(R"({{"splits": [{}]}})", s)); }
std::string silence(std::string_view s) { return rec(fmt::format(R"({{"silences": [{}]}})", s)); }
// `recordings` is there although it plays no part, since a document without it would be refused
// for that reason once the export settings read well.
std::string exp(std::string_view e) {
  return fmt::format(R"({{"version": 1, "export": {}, "recordings": {{}}}})", e);
}
// `naming` is required in the export settings and comes first with a valid value, which leaves the
// profile as the one source of an error. The two helpers below do the same.
std::string prof(std::string_view p) {
  return exp(fmt::format(R"({{"naming": "n", "profile": {}}})", p));
}
std::string norm(std::string_view n) {
  return exp(fmt::format(R"({{"naming": "n", "normalize": {}}})", n));
}
std::string video(std::string_view v) {
  return exp(fmt::format(R"({{"naming": "n", "video": {}}})", v));
}

// Callers see these messages as they are, so the whole text is compared: wording, the offending
// value as it was typed, the expected type, and the position.
TEST(CutlistFile, ReadingErrorsWithTheirPositions) {
  // The names stand in the order of the reader's table. Three or more are listed after "one of";
  // two are joined by "or", as for the split states, and a single one stands alone, as for `mp4`.
  const std::string kStatuses = "one of `Todo`, `InProgress`, `Done`, `Flagged`, `Exported`";
  const std::string kKinds = "one of `original`, `mp3_vbr`, `mp3_cbr`, `flac`, `wav16`";
  struct Case {
    std::string text;  // with '@' after the byte where reading stops
    std::string message;
  };
  // The marker shows which step refuses the text. A wrong value stops after that value, a repeated
  // key after its second occurrence, and an absent field or a wrong array length after the closing
  // bracket, when the whole record has been seen. In the array form of a tagged enum the tag is
  // not counted: ["mp3_cbr"] has length 0 and ["mp3_cbr", 192, 1] has length 2. The recursion case
  // opens 128 arrays inside the top object and fails at the last one, the 129th level.
  const Case cases[] = {
      // the file as a whole
      {"@", "EOF while parsing a value"},
      {" \n\t@", "EOF while parsing a value"},
      {"\xEF@\xBB\xBF{\"version\": 1, \"recordings\": {}}", "expected value"},
      {"{\"version\": 1, \"recordings\": {}}\n\n  x@", "trailing characters"},
      {"{\"version\": 1,\n \"recordings\": {\n  \"a\": {\"status\": \"Done\"\n}@",
       "EOF while parsing an object"},
      {"\"cut list\"@", "invalid type: string \"cut list\", expected struct Cutlist"},
      {"{}@", "missing field `version`"},
      {R"({"recordings": {}, "export": {"naming": ""}}@)", "missing field `version`"},
      {R"({"version": 1}@)", "missing field `recordings`"},
      {R"({"version": 1, "version"@: 1, "recordings": {}})", "duplicate field `version`"},
      {R"({"version": -1@, "recordings": {}})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296@, "recordings": {}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.0@, "recordings": {}})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"version": "1"@, "recordings": {}})", "invalid type: string \"1\", expected u32"},
      {"[]@", "invalid length 0, expected struct Cutlist with 3 elements"},
      {R"([1, {"naming": ""}]@)", "invalid length 2, expected struct Cutlist with 3 elements"},
      {R"([1, {"naming": ""}, {}, 4]@)",
       "invalid length 4, expected struct Cutlist with 3 elements"},
      {R"({"version": 1, "recordings": []@})", "invalid type: sequence, expected a map"},
      {std::string(R"({"version": 1, "x": )") + std::string(128, '[') + "@",
       "recursion limit exceeded"},
      // a recording
      {rec("5@"), "invalid type: integer `5`, expected struct RecordingEdit"},
      {rec(R"({"status": "Bogus"@})"), "unknown variant `Bogus`, expected " + kStatuses},
      {rec(R"({"status": "todo"@})"), "unknown variant `todo`, expected " + kStatuses},
      {rec(R"({"status": {"Dome"@: null}})"), "unknown variant `Dome`, expected " + kStatuses},
      {rec(R"({"status": {"Done": 1@}})"), "invalid type: integer `1`, expected unit"},
      {rec(R"({"status": 3@})"), "expected value"},
      {rec(R"({"status": {}@})"), "expected value"},
      {rec(R"({"status": "Done", "status"@: "Done"})"), "duplicate field `status`"},
      {rec(R"({"detected": "yes"@})"), "invalid type: string \"yes\", expected a boolean"},
      {rec(R"({"silences_detected": null@})"), "invalid type: null, expected a boolean"},
      {rec(R"({"detect": {}@})"), "missing field `threshold_db`"},
      {rec(R"({"detect": {"min_track_secs": 1, "threshold_db": 1}@})"),
       "missing field `min_silence_secs`"},
      {rec(R"({"detect": [1, 2]@})"),
       "invalid length 2, expected struct DetectParams with 3 elements"},
      {rec(R"({"detect": "x"@})"), "invalid type: string \"x\", expected struct DetectParams"},
      {rec(R"({"detect": {"threshold_db": 1e39@, "min_silence_secs": 1, "min_track_secs": 1}})"),
       "invalid value: floating point `1e39`, expected f32"},
      {rec(R"({"detect": {"threshold_db": -3.5e38@, "min_silence_secs": 1, "min_track_secs": 1}})"),
       "invalid value: floating point `-3.5e38`, expected f32"},
      {rec(R"({"detect": {"threshold_db": 1e400@, "min_silence_secs": 1, "min_track_secs": 1}})"),
       "invalid value: floating point `1e400`, expected f32"},
      {rec(R"({"detect": {"threshold_db": true@, "min_silence_secs": 1, "min_track_secs": 1}})"),
       "invalid type: boolean `true`, expected f32"},
      {rec(R"({"head": {"title": 5@}})"), "invalid type: integer `5`, expected a string"},
      {rec(R"({"head": {"title": "a", "title"@: "b"}})"), "duplicate field `title`"},
      {rec(R"({"head": null@})"), "invalid type: null, expected struct TrackMeta"},
      {rec(R"({"head": ["a", false, 1]@})"),
       "invalid length 3, expected struct TrackMeta with 2 elements"},
      {rec(R"({"splits": {}@})"), "invalid type: map, expected a sequence"},
      {rec(R"({"silences": "none"@})"), "invalid type: string \"none\", expected a sequence"},
      // a split
      {split("{}@"), "missing field `at`"},
      {split(R"({"at": 1}@)"), "missing field `state`"},
      {split(R"({"state": "Suggested"}@)"), "missing field `at`"},
      {split(R"({"at": 1, "state": "confirmed"@})"),
       "unknown variant `confirmed`, expected `Suggested` or `Confirmed`"},
      {split(R"({"at": 1.5@, "state": "Suggested"})"),
       "invalid type: floating point `1.5`, expected u64"},
      {split(R"({"at": 1e3@, "state": "Suggested"})"),
       "invalid type: floating point `1e3`, expected u64"},
      {split(R"({"at": -5@, "state": "Suggested"})"), "invalid value: integer `-5`, expected u64"},
      {split(R"({"at": "5"@, "state": "Suggested"})"), "invalid type: string \"5\", expected u64"},
      {split(R"({"at": 1, "state": "Suggested", "silence_secs": "x"@})"),
       "invalid type: string \"x\", expected f32"},
      {split(R"({"at": 1, "state": "Suggested", "track": ["x", 5@]})"),
       "invalid type: integer `5`, expected a boolean"},
      {split("[1]@"), "invalid length 1, expected struct Split with 4 elements"},
      {split(R"([1, "Suggested", null, {}, 5]@)"),
       "invalid length 5, expected struct Split with 4 elements"},
      {split("7@"), "invalid type: integer `7`, expected struct Split"},
      // a silence
      {silence(R"({"start": 1}@)"), "missing field `end`"},
      {silence(R"({"end": 1}@)"), "missing field `start`"},
      {silence(R"({"start": 1, "end": 18446744073709551616@})"),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {silence(R"({"start": 1, "end": 2, "keep": null@})"),
       "invalid type: null, expected a boolean"},
      {silence(R"({"start": 1, "start"@: 2, "end": 3})"), "duplicate field `start`"},
      {silence("[1]@"), "invalid length 1, expected struct Silence with 3 elements"},
      // the export settings
      {exp("{}@"), "missing field `naming`"},
      {exp(R"({"naming": 5@})"), "invalid type: integer `5`, expected a string"},
      {exp("[]@"), "invalid length 0, expected struct ExportSettings with 4 elements"},
      {exp(R"(["n", {"kind": "flac"}, {"mode": "off"}, {"kind": "mp4", "crf": 1}, 5]@)"),
       "invalid length 5, expected struct ExportSettings with 4 elements"},
      {exp("5@"), "invalid type: integer `5`, expected struct ExportSettings"},
      {exp(R"({"naming": "n", "naming"@: "m"})"), "duplicate field `naming`"},
      {prof(R"("flac"@)"),
       "invalid type: string \"flac\", expected internally tagged enum Profile"},
      {prof("{}@"), "missing field `kind`"},
      {prof(R"({"quality": 2}@)"), "missing field `kind`"},
      {prof(R"({"kind": "mp3_vbr"}@)"), "missing field `quality`"},
      {prof(R"({"kind": "MP3_VBR"@, "quality": 2})"),
       "unknown variant `MP3_VBR`, expected " + kKinds},
      {prof(R"({"kind": 1@})"), "invalid type: integer `1`, expected variant identifier"},
      {prof(R"({"kind": "flac", "kind"@: "wav16"})"), "duplicate field `kind`"},
      {prof(R"({"kind": "mp3_cbr", "kbps": 70000@})"),
       "invalid value: integer `70000`, expected u16"},
      {prof(R"({"kind": "mp3_cbr", "kbps": -1@})"), "invalid value: integer `-1`, expected u16"},
      {prof(R"({"kind": "mp3_vbr", "quality": 256@})"),
       "invalid value: integer `256`, expected u8"},
      {prof(R"({"kind": "mp3_vbr", "quality": 2.5@})"),
       "invalid type: floating point `2.5`, expected u8"},
      {prof(R"({"kbps": 1, "kind": "mp3_cbr", "kbps"@: 2})"), "duplicate field `kbps`"},
      {prof("[]@"), "missing field `kind`"},
      {prof(R"([5@])"), "invalid type: integer `5`, expected variant identifier"},
      {prof(R"(["mp3_vbr"]@)"),
       "invalid length 0, expected struct variant Profile::Mp3Vbr with 1 element"},
      {prof(R"(["mp3_cbr"]@)"),
       "invalid length 0, expected struct variant Profile::Mp3Cbr with 1 element"},
      {prof(R"(["mp3_cbr", 192, 1]@)"), "invalid length 2, expected 1 element in sequence"},
      {prof(R"(["flac", 1]@)"), "invalid length 1, expected 0 elements in sequence"},
      {prof(R"(["ogg"@])"), "unknown variant `ogg`, expected " + kKinds},
      {norm("5@"), "invalid type: integer `5`, expected internally tagged enum Normalize"},
      {norm(R"({"target": -14}@)"), "missing field `mode`"},
      {norm(R"({"mode": "track"}@)"), "missing field `target`"},
      {norm(R"({"mode": "loud"@})"),
       "unknown variant `loud`, expected one of `off`, `track`, `album`"},
      {norm(R"({"mode": "album", "target": null@})"), "invalid type: null, expected f32"},
      {norm(R"({"mode": "track", "target": 1e39@})"),
       "invalid value: floating point `1e39`, expected f32"},
      {norm(R"(["track"]@)"),
       "invalid length 0, expected struct variant Normalize::Track with 1 element"},
      {norm(R"(["album"]@)"),
       "invalid length 0, expected struct variant Normalize::Album with 1 element"},
      {video("true@"),
       "invalid type: boolean `true`, expected internally tagged enum VideoProfile"},
      {video(R"({"kind": "mp4"}@)"), "missing field `crf`"},
      {video(R"({"crf": 1}@)"), "missing field `kind`"},
      {video(R"({"kind": "mkv"@, "crf": 1})"), "unknown variant `mkv`, expected `mp4`"},
      {video(R"({"kind": "mp4", "crf": 256@})"), "invalid value: integer `256`, expected u8"},
      {video(R"(["mp4"]@)"),
       "invalid length 0, expected struct variant VideoProfile::Mp4 with 1 element"},
  };
  for (const Case& c : cases) {
    const auto [text, position] = marked(c.text);
    auto r = Cutlist::parse(text);
    // A text that is wrongly accepted compares as "(read)", so error() is not asked for on a
    // success. The failure output shows the case with its marker.
    EXPECT_EQ(r.has_value() ? "(read)" : r.error().message(), c.message + position) << c.text;
  }
}

TEST(CutlistFile, FloatsOutsideThe32BitRangeAreRefusedNotWrittenAsNull) {
  // The largest double that still rounds to the largest float is accepted; just above it the
  // float would be infinite, and an infinite value would be written as null, which does not read.
  const Cutlist c = parsed(rec(R"({"detect": {"threshold_db": 3.4028235677973362e38,
      "min_silence_secs": 1e-50, "min_track_secs": -3.4028235e38}})"));
  // A reference into `c`, which lives to the end of the test; it is a named variable for this
  // reason, not a temporary.
  const DetectParams& d = c.recordings.at("a.mp3").detect;
  EXPECT_EQ(d.threshold_db, std::numeric_limits<float>::max());
  // 1e-50 is below the smallest positive float, about 1.4e-45, and becomes 0. Too small is
  // accepted, too large is not.
  EXPECT_EQ(d.min_silence_secs, 0.0f);
  EXPECT_EQ(d.min_track_secs, -std::numeric_limits<float>::max());
  // The extreme values must survive writing too: the digits given for the largest float have to
  // read back as that float and not round past it.
  EXPECT_EQ(parsed(c.format()), c);
  // One double higher than the accepted value. It lies exactly halfway between the largest float
  // and 2^128, and a tie goes to the even neighbour, which here means infinity.
  EXPECT_FALSE(Cutlist::parse(rec(R"({"detect": {"threshold_db": 3.4028235677973366e38,
      "min_silence_secs": 1, "min_track_secs": 1}})"))
                   .has_value());
}

// A first visit to a folder has no cut list yet, so load must succeed there. It also must leave no
// trace, as just looking at a folder is no reason to write to it.
TEST(CutlistFiles, MissingFileOrFolderGivesTheDefaultAndCreatesNothing) {
  TempDir dir;
  auto r = Cutlist::load(dir.path());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, Cutlist::default_());
  EXPECT_EQ(r->version, 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A folder that does not exist ends the same way as one without the file; the caller cannot tell
  // the two apart from the result.
  auto gone = Cutlist::load(dir / "no such folder");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(*gone, Cutlist::default_());
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST(CutlistFiles, ReadFailuresGiveTheSystemsText) {
  TempDir dir;
  // A directory under the file's name exists, so it is not taken for an absent file and must not
  // give the default cut list.
  fs::create_directory(dir / "korvanta.cutlist.json");
  auto r = Cutlist::load(dir.path());
  ASSERT_FALSE(r.has_value());
  // The message is the system's text with no path and no action in front, which is what bare()
  // leaves of the error.
  EXPECT_EQ(r.error().message(), "Is a directory");

  TempDir empty;
  // An empty file is not an absent one. It goes to the parser and fails at the first position, so
  // a file cut to nothing is not silently read as a default cut list.
  write_file(empty / "korvanta.cutlist.json", "");
  auto e = Cutlist::load(empty.path());
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "EOF while parsing a value at line 1 column 0");
}

// Starts with an old cut list and a leftover temporary file in place, the state after an earlier
// save that did not finish.
TEST(CutlistFiles, SaveReplacesTheFileThroughATemporaryDotFile) {
  TempDir dir;
  Cutlist c = Cutlist::default_();
  c.recordings["x.wav"].status = Status::Done;
  write_file(dir / "korvanta.cutlist.json", "old");
  write_file(dir / ".korvanta.cutlist.json.tmp", std::string(100000, 'x'));  // left by a failure
  ASSERT_TRUE(c.save(dir.path()).has_value());
  // The leftover of 100000 bytes is much longer than the new text, so a save that wrote over its
  // start without shortening it would leave a tail of 'x' here.
  EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), c.format());
  EXPECT_FALSE(fs::exists(dir / ".korvanta.cutlist.json.tmp"));
  auto back = Cutlist::load(dir.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);

  // A save does not create its folder. The error comes back as the system's text, and the last
  // check makes sure that nothing appeared on the way.
  auto missing = c.save(dir / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// A folder from elsewhere may hold anything under the temporary name: the save neither writes
// through it nor waits on it.
TEST(CutlistFiles, ASaveNeverWritesThroughWhatHoldsItsTemporaryName) {
  // The cut list differs from the default, so that its text is not what an empty save would give.
  Cutlist c = Cutlist::default_();
  c.recordings["x.wav"].status = Status::Done;
  for (const testing::Plant plant : testing::kPlants) {
    // Adds the name of the plant to a failure message, which would otherwise not say which round
    // of the loop it came from.
    SCOPED_TRACE(testing::plant_name(plant));
    // A new folder for each plant: the cut list and the planted entry of one round must not be
    // there in the next.
    TempDir dir;
    const testing::Planted planted(plant, dir / ".korvanta.cutlist.json.tmp");
    const auto r = planted.run([&] { return c.save(dir.path()); });
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Checked before the content, because read_file might find the right text through something
    // that is not a plain file.
    ASSERT_TRUE(testing::plain_file(dir / "korvanta.cutlist.json"));
    EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), c.format());
    // The save has to succeed and also leave alone what the planted entry led to; a correct cut
    // list is only half of the test.
    planted.expect_untouched();
  }
}

// Covers the two places where a save can stop, before the temporary file is written and at the
// rename. Both give the same message here, so the files left in the folder tell them apart.
TEST(CutlistFiles, FailedSavesKeepTheOldFile) {
  Cutlist c = Cutlist::default_();
  c.recordings["x.wav"].detected = true;

  // The temporary file cannot be created: nothing is renamed.
  TempDir a;
  write_file(a / "korvanta.cutlist.json", "old");
  // A directory under the temporary name cannot be replaced by a file, so the save ends before it
  // has written anything.
  fs::create_directory(a / ".korvanta.cutlist.json.tmp");
  auto r = c.save(a.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Is a directory");
  EXPECT_EQ(read_file(a / "korvanta.cutlist.json"), "old");

  // The rename fails: the complete temporary file stays beside the old one.
  TempDir b;
  // The directory under the final name makes the rename fail, and the one inside it shows
  // afterwards that the content was not removed either.
  fs::create_directories(b / "korvanta.cutlist.json" / "inside");
  auto s = c.save(b.path());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Is a directory");
  // KeepTemp::when_complete at work: the text was fully written when the rename failed, so it is
  // kept and the user's latest decisions can still be found on disk.
  EXPECT_EQ(read_file(b / ".korvanta.cutlist.json.tmp"), c.format());
  EXPECT_TRUE(fs::is_directory(b / "korvanta.cutlist.json" / "inside"));
}

TEST(CutlistFiles, ASaveSurvivesAPowerCut) {
  // The file is forced to disk before the rename, and its folder after it, so that the rename
  // is on disk too: otherwise the old file can come back.
  TempDir dir;
  // The log is compared with real paths, so links in the path of the temporary folder have to be
  // resolved first.
  const std::string real = fs::canonical(dir.path()).string();
  // Has to exist before the save, or the syncs would not be recorded.
  testing::SyncLog log;
  ASSERT_TRUE(Cutlist::default_().save(dir.path()).has_value());
  // The order and the number of entries both count. The file appears under its temporary name
  // because it is synced before the rename; the folder comes second because the rename is an entry
  // in it.
  EXPECT_EQ(log.paths(), (std::vector<std::string>{real + "/.korvanta.cutlist.json.tmp", real}));
}

// Runs through every length at which the text can be cut short, from no byte at all to all but the
// last one, and expects the same outcome for each.
TEST(CutlistFiles, AWriteFailingAtAnyByteKeepsTheOldFile) {
  TempDir dir;
  Cutlist c = parsed(example_text());
  const std::string text = c.format();
  for (uint64_t limit = 0; limit < text.size(); ++limit) {
    // Written before the limit is set, since the limit would apply to this write as well. It also
    // gives each round the same starting point.
    write_file(dir / "korvanta.cutlist.json", "old");
    // Declared outside the block so that the result outlives the limit and can be checked without
    // it.
    Result<void> r;
    {
      // The limit lasts until the end of this block; the checks after it, and the next round's
      // setup, work without one.
      testing::FileSizeLimit cap(static_cast<rlim_t>(limit));
      r = c.save(dir.path());
    }
    ASSERT_FALSE(r.has_value()) << limit;
    EXPECT_EQ(r.error().message(), "File too large");
    EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), "old") << limit;
    // A temporary file that was cut short is removed, unlike the complete one in the test above:
    // part of a JSON text is of no use to anyone.
    EXPECT_FALSE(fs::exists(dir / ".korvanta.cutlist.json.tmp")) << limit;
  }
  // The counter-check without a limit: the same cut list saves in the same folder, so the failures
  // above came from the limit alone.
  ASSERT_TRUE(c.save(dir.path()).has_value());
  EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), text);
}

// A large cut list goes to the disk past the page cache, whose memory can take far longer to
// find than the write; the text is formatted into the caller's storage and left there.
TEST(CutlistFiles, ALargeListIsSavedPastThePageCache) {
  TempDir dir;
  // Whether direct writes work depends on the file system of the temporary folder. Without them
  // the check on cached bytes would fail for a reason outside the code.
  if (!testing::takes_direct_writes(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " takes no direct writes";
  Cutlist c = Cutlist::default_();
  // A reference to the list inside `c`, so the additions here and the resize further down change
  // what is saved.
  auto& splits = c.recordings["x.wav"].splits;
  for (uint64_t i = 1; i <= 40000; ++i) {
    Split s;
    s.at = i * 1000;
    // Odd numbers are confirmed and even ones suggested, so neighbouring entries differ and a
    // block written to the wrong place is more likely to show.
    s.state = i % 2 ? SplitState::Confirmed : SplitState::Suggested;
    splits.push_back(s);
  }
  // Starts with other text, which has to be replaced and not added to.
  std::string text = "what an earlier save left";
  ASSERT_TRUE(c.save(dir.path(), text).has_value());
  // Asserted, because a short text may go through the page cache, and the next check would then
  // test nothing. The limit is 2 MiB, or 2097152 bytes, which 40000 splits pass at a little over
  // 52 bytes each.
  ASSERT_GT(text.size(), size_t{2} << 20);
  // 4096 bytes leave room for one page of usual size, against more than 2 MiB of text if the file
  // had gone through the cache.
  EXPECT_LE(testing::cached_bytes(dir / "korvanta.cutlist.json"), 4096u);
  // EXPECT_TRUE with == keeps a failure from printing two texts of over 2 MiB; the short texts at
  // the end use EXPECT_EQ.
  EXPECT_TRUE(text == c.format());
  EXPECT_TRUE(read_file(dir / "korvanta.cutlist.json") == text);

  // The second save is far shorter and goes into the same string, so anything left of the long
  // text, in memory or in the file, would show in the comparisons.
  splits.resize(3);
  ASSERT_TRUE(c.save(dir.path(), text).has_value());
  EXPECT_EQ(text, c.format());
  EXPECT_EQ(read_file(dir / "korvanta.cutlist.json"), text);
}

TEST(CutlistFiles, AFifoInPlaceOfTheFileIsRefused) {
  TempDir dir;
  const testing::Fifo fifo(dir / "korvanta.cutlist.json");
  // Opening a FIFO for reading normally waits until someone opens it for writing, and here nobody
  // does. The load therefore runs under a helper that guards against it blocking.
  const auto r = fifo.without_blocking([&] { return Cutlist::load(dir.path()); });
  ASSERT_FALSE(r.has_value());
  // The FIFO exists, so the answer is an error and not the default cut list, which a later save
  // would put in its place.
  EXPECT_EQ(r.error().message(), "not a regular file");
}

}  // namespace
}  // namespace korvanta::core
