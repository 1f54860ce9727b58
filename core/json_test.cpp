/*
 * Checks the JSON parser, the tree of values it builds, the pretty printer and the 32-bit float
 * reader against literal texts. Parse tests reach the parser mostly through two helpers: one
 * expects success and yields the value, the other yields the error message as a string. Messages
 * are compared whole, with line and column, so a change of wording or of how positions are counted
 * shows up here. Some write tests also read their output back, which ties printer and parser
 * together. The tests share no state and may run in any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace korvanta::core::json {
namespace {

// A failed parse is recorded but does not end the test, and the caller goes on with a default
// `Value`. The streamed part is evaluated only when the expectation fails, so `error()` is not
// touched on success.
Value parsed(std::string_view text, ParseOptions options = {}) {
  auto r = parse(text, options);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().message();
  return r.has_value() ? std::move(r).value() : Value();
}

// A text that parses yields "(parsed)", so a missing error fails the caller's comparison and no
// absent error is read.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r.has_value() ? "(parsed)" : r.error().message();
}

// The reader gets the very text the value was parsed from, because a value's `begin` and `end` are
// offsets into it. The NaN returned on failure equals nothing, so a later comparison fails too.
float read_f32(std::string_view text) {
  auto r = Reader(text).f32(parsed(text));
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().message();
  return r.has_value() ? r.value() : std::numeric_limits<float>::quiet_NaN();
}

// The spelling picks the kind, then the range: "1.0" and "1e3" are floats although whole, and an
// integer becomes a float one step outside the 64-bit limits. "-0" is a float because no integer
// can hold its sign.
TEST(JsonParse, IntegersStayExact) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  const Case cases[] = {
      {"0", Value::Kind::Unsigned},
      {"18446744073709551615", Value::Kind::Unsigned},
      {"9007199254740993", Value::Kind::Unsigned},  // 2^53 + 1 has no double
      {"-1", Value::Kind::Signed},
      {"-9223372036854775808", Value::Kind::Signed},
      {"18446744073709551616", Value::Kind::Float},
      {"-9223372036854775809", Value::Kind::Float},
      {"-0", Value::Kind::Float},
      {"1.0", Value::Kind::Float},
      {"1e3", Value::Kind::Float},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;

  EXPECT_EQ(parsed("18446744073709551615").as_u64(), std::numeric_limits<uint64_t>::max());
  // By way of a double this would come back as 9007199254740992.
  EXPECT_EQ(parsed("9007199254740993").as_u64(), 9007199254740993u);
  EXPECT_EQ(parsed("-9223372036854775808").as_i64(), std::numeric_limits<int64_t>::min());
  // Negative zero compares equal to zero, so only the sign bit can show that it was kept.
  EXPECT_TRUE(std::signbit(parsed("-0").as_f64()));
  EXPECT_EQ(parsed("-1.25E+2").as_f64(), -125.0);
  EXPECT_EQ(parsed("4.9406564584124654e-324").as_f64(), 4.9406564584124654e-324);
  // Below the smallest double a number reads as zero with its sign; above the largest as an
  // infinity with its sign.
  EXPECT_EQ(parsed("1e-400").as_f64(), 0.0);
  EXPECT_TRUE(std::signbit(parsed("-0.0001e-400").as_f64()));
  EXPECT_EQ(parsed("[1e309]").items().at(0).as_f64(), std::numeric_limits<double>::infinity());
  // The exponent alone is in range, but the digits lift the value to -1.23456789e309, past the
  // largest double.
  EXPECT_EQ(parsed("-123456789e301").as_f64(), -std::numeric_limits<double>::infinity());
}

TEST(JsonParse, StringsDecodeEveryEscapeAndKeepUtf8) {
  EXPECT_EQ(parsed(R"("a\"b\\c\/d\b\f\n\r\t")").as_string(), "a\"b\\c/d\b\f\n\r\t");
  // The length is given because the text holds a NUL: 2 bytes for é, 3 for €, 1 for the NUL and 1
  // for x make 7.
  EXPECT_EQ(parsed(R"("\u00e9\u20AC\u0000x")").as_string(), std::string("é€\0x", 7));
  // The pair combines as 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, written as four bytes of UTF-8.
  EXPECT_EQ(parsed(R"("\ud83c\udfb5")").as_string(), "\xF0\x9F\x8E\xB5");  // U+1F3B5
  EXPECT_EQ(parsed("\"é \xF0\x9F\x8E\xB5 \x7F\"").as_string(), "é \xF0\x9F\x8E\xB5 \x7F");
}

TEST(JsonParse, ObjectsKeepMembersInOrder) {
  const Value v = parsed(R"({"b": 1, "a": [true, null, {}], "c": {"d": "e"}})");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].key, "b");
  EXPECT_EQ(v.members()[1].key, "a");
  EXPECT_EQ(v.members()[2].key, "c");
  const Value* a = v.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items().size(), 3u);
  EXPECT_TRUE(a->items()[0].as_bool());
  EXPECT_TRUE(a->items()[1].is_null());
  EXPECT_TRUE(a->items()[2].is_object());
  EXPECT_EQ(v.find("c")->find("d")->as_string(), "e");
  EXPECT_EQ(v.find("x"), nullptr);
  // Offsets of the value and of its key's end in the text.
  EXPECT_EQ(v.members()[0].key_end, 4u);
  // Counted from 0, the key's quotes stand at 1 and 3 and the digit at 6, so both end offsets are
  // exclusive.
  EXPECT_EQ(v.members()[0].value.begin(), 6u);
  EXPECT_EQ(v.members()[0].value.end(), 7u);
}

TEST(JsonParse, RepeatedKeysReportedOrKept) {
  EXPECT_EQ(parse_error(R"({"a": 1, "b": 2, "a": 3})"), "duplicate key `a` at line 1 column 20");
  // The repeat found first in the text is named, also in large objects.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += fmt::format("\"k{}\": 0, ", i);
  // `k5` is repeated as well and its first copy comes before that of `k30`, so a check that went
  // by first copies would name the wrong key.
  big += R"("k30": 1, "k5": 2})";
  // Searching with the value 1 skips the first `k30`, whose value is 0. The column is that of the
  // key's closing quote: 4 past the opening one, plus 1 because columns count from 1.
  EXPECT_EQ(parse_error(big),
            fmt::format("duplicate key `k30` at line 1 column {}", big.find(R"("k30": 1)") + 5));

  ParseOptions keep;
  keep.keep_duplicate_keys = true;
  const Value v = parsed(R"({"a": 1, "b": 2, "a": 3})", keep);
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.find("a")->as_u64(), 3u);  // the last one
}

TEST(JsonParse, NestingIsLimitedTo128Levels) {
  const std::string ok_depth = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok_depth).has_value());
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  // Each level adds 5 characters, so the 129th brace stands at 128 * 5 + 1 = 641. The text is
  // never closed, which shows that the limit is reported before the missing end.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
}

// Columns count from 1, and an early end reports the last column read, 0 for an empty text. A
// newline inside a string is reported at column 0 of the line it starts. Bad UTF-8 is placed at
// the first byte of the sequence, a lone surrogate at the last hex digit read.
TEST(JsonParse, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\": [1,\n  2,\n  x]}", "expected value at line 3 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1,\n}", "trailing comma at line 2 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\xC3\x28\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // an encoded surrogate
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},      // overlong
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"\"ab\xE2\x82\"", "invalid UTF-8 in string at line 1 column 4"},        // cut short
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonWrite, PrettyLayout) {
  Value v = Value::object();
  v.add("n", Value::of_u64(18446744073709551615u));
  v.add("i", Value::of_i64(-3));
  v.add("f", Value::of_f64(2.5));
  v.add("whole", Value::of_f64(-45));
  // JSON has no spelling for NaN, so it is written as null and its kind is lost on reading back.
  v.add("nan", Value::of_f64(std::nan("")));
  v.add("s", Value::of_string("q\"b\\ \t\n\r\b\f \x01\x1f\x7f é"));
  v.add("empty_object", Value::object());
  v.add("empty_array", Value::array());
  Value& list = v.add("list", Value::array());
  list.push(Value::of_bool(true));
  list.push(Value());
  // `push` and `add` return the element just stored, so the chain descends: the 1 lands in the
  // array under `k`.
  list.push(Value::object()).add("k", Value::array()).push(Value::of_u64(1));
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"n\": 18446744073709551615,\n"
            "  \"i\": -3,\n"
            "  \"f\": 2.5,\n"
            "  \"whole\": -45.0,\n"
            "  \"nan\": null,\n"
            "  \"s\": \"q\\\"b\\\\ \\t\\n\\r\\b\\f \\u0001\\u001f\x7f é\",\n"
            "  \"empty_object\": {},\n"
            "  \"empty_array\": [],\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    {\n"
            "      \"k\": [\n"
            "        1\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_pretty(Value::array()), "[]");
  EXPECT_EQ(to_pretty(Value::of_string("")), "\"\"");
}

TEST(JsonWrite, FloatsAreShortestPlainDecimalsWithAPoint) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {
      {-45.0f, "-45.0"},
      {1.5f, "1.5"},
      {30.0f, "30.0"},
      {0.25f, "0.25"},
      {2.35f, "2.35"},
      {0.1f, "0.1"},
      {1e-7f, "0.0000001"},
      {-0.0f, "-0.0"},
      {1.8f, "1.8"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_text(c.v), c.text);
    // The text reads back to the same 32-bit value.
    EXPECT_EQ(read_f32(c.text), c.v) << c.text;
  }
  // A text that read as a double first would round to the next float.
  for (const float f : {std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x95ae43fdu)}) {
    // Bits are compared so that a neighbouring float or a lost sign cannot pass. The second
    // pattern is the first with its sign bit set.
    EXPECT_EQ(std::bit_cast<uint32_t>(read_f32(float_text(f))), std::bit_cast<uint32_t>(f));
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(read_f32("7.038531e-26")), 0x15ae43fdu);
  EXPECT_EQ(float_text(0.1), "0.1");
  // The same number needs more digits as a double, since its neighbours lie closer together; as a
  // float, "2.35" already singles it out.
  EXPECT_EQ(float_text(static_cast<double>(2.35f)), "2.3499999046325684");
}

TEST(JsonWrite, ParsedValuesWriteAndReadBackEqual) {
  const char* text = R"({"a": [1, -2, 3.5, 1e300, "x\u0000y", {"b": null}, []], "c": false,
                         "big": 18446744073709551616, "tiny": 5e-324})";
  const Value v = parsed(text);
  const std::string once = to_pretty(v);
  const Value again = parsed(once);
  // The two texts are laid out differently, so this holds only while equality ignores the offsets
  // stored in the values.
  EXPECT_EQ(again, v);
  EXPECT_EQ(to_pretty(again), once);
}

}  // namespace
}  // namespace korvanta::core::json
