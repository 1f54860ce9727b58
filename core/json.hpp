// JSON (RFC 8259): a value with its members kept in order, a strict reader whose errors name the
// line and column where reading stopped, the pretty writer of our files, and helpers that read
// typed records out of values with uniform messages.
//
// Integers stay exact: a non-negative integer that fits is kept as a u64 (up to
// 18446744073709551615), a negative one that fits as an i64; only other numbers become doubles
// (a u64 kept as a double would lose every position above 2^53).
//
// Positions: offsets into the parsed text. A message's position is "line L column C" with the line
// counted from 1 and the column as the number of bytes read on that line, so an error at a byte
// names that byte's column, and an empty text fails at line 1 column 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace korvanta::core::json {

struct Member;

class Value {
 public:
  // Unsigned: a non-negative integer of at most 64 bits. Signed: a negative integer of at most
  // 64 bits. Float: every other number (fraction, exponent, larger integers, -0); one beyond the
  // range of doubles is an infinity with its sign, one below it a zero with its sign.
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null

  static Value of_bool(bool b);
  static Value of_u64(uint64_t v);
  // Non-negative values are kept as Unsigned, as the reader would read them.
  static Value of_i64(int64_t v);
  static Value of_f64(double v);
  static Value of_string(std::string s);
  static Value array();
  static Value object();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors of the held kind (precondition: the kind matches).
  bool as_bool() const { return std::get<1>(v_); }
  uint64_t as_u64() const { return std::get<2>(v_); }
  int64_t as_i64() const { return std::get<3>(v_); }
  double as_f64() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  const Array& items() const { return std::get<6>(v_); }
  Array& items() { return std::get<6>(v_); }
  const Object& members() const { return std::get<7>(v_); }
  Object& members() { return std::get<7>(v_); }

  // Any number as a double (rounded for large integers); precondition: is_number().
  double number() const;

  // The value of the last member named `key` of an object; null pointer when there is none or
  // this is not an object.
  const Value* find(std::string_view key) const;

  // Appends to an array or an object.
  Value& push(Value v);
  Value& add(std::string key, Value v);

  // Where the value stood in the parsed text: its first byte and the offset after its last.
  // Both are 0 for values built in code.
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }

  // By content: kinds and values equal, members in the same order; positions are ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Parser;
  using Storage =
      std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object>;
  explicit Value(Storage s);

  Storage v_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Member {
  std::string key;
  Value value;
  size_t key_end = 0;  // offset after the key's closing quote in the parsed text
  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// Defined here, where Member is complete (a variant of a vector needs its element type).
inline Value::Value(Storage s) : v_(std::move(s)) {}
inline Value Value::of_bool(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
inline Value Value::of_u64(uint64_t v) { return Value(Storage(std::in_place_index<2>, v)); }
inline Value Value::of_i64(int64_t v) {
  return v >= 0 ? of_u64(static_cast<uint64_t>(v)) : Value(Storage(std::in_place_index<3>, v));
}
inline Value Value::of_f64(double v) { return Value(Storage(std::in_place_index<4>, v)); }
inline Value Value::of_string(std::string s) {
  return Value(Storage(std::in_place_index<5>, std::move(s)));
}
inline Value Value::array() { return Value(Storage(std::in_place_index<6>)); }
inline Value Value::object() { return Value(Storage(std::in_place_index<7>)); }

// --- Reading ---------------------------------------------------------------------------------

// Objects and arrays nested deeper than this are an error, so no input exhausts the stack.
inline constexpr size_t kMaxDepth = 128;

struct ParseOptions {
  // false: a key given twice in one object is the error "duplicate key `{}`".
  // true: every member is kept in order, repeats included, for a reader that judges them itself.
  bool keep_duplicate_keys = false;
};

// Parses the whole text as one value; anything but white space after it is "trailing
// characters". The text must be UTF-8 (a byte-order mark is not white space). Every error is
// "{message} at line {} column {}".
Result<Value> parse(std::string_view text, ParseOptions options = {});

struct Position {
  size_t line = 1;
  size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The position of the byte before `end` (line from 1, column in bytes from 1; column 0 at the
// start of a line).
Position position(std::string_view text, size_t end);

// "{message} at line {} column {}" for the byte before `end`.
Error error_at(std::string_view text, size_t end, std::string_view message);

// --- Writing ---------------------------------------------------------------------------------

// Appends `s` as a JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r for
// those controls, \u00xx for the other controls below U+0020, every other byte as it is.
void append_quoted(std::string& out, std::string_view s);

// The pretty layout of our files, written into a string: two spaces of indentation per level,
// "key": value, a line feed before every member or element and before the closing bracket of a
// container that has any, "{}" and "[]" for empty ones, and no line feed after the last bracket.
//
//   Writer w(out); w.begin_object(); w.key("a"); w.u64(1); w.end_object();   ->  {\n  "a": 1\n}
//
// Numbers: integers in plain decimal; floats as the shortest text that reads back to the same
// value of their own type (f32 or f64), in plain decimal notation with ".0" on whole values;
// a float that is not finite is written as null.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member of the open object.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  void value(const Value& v);

 private:
  void open(char bracket);
  void close(char bracket);
  void element();  // the separator and indentation before a value
  void indent(size_t levels);

  std::string& out_;
  std::vector<size_t> counts_;  // members or elements written, per open container
  bool after_key_ = false;
};

// The pretty text of a value (the Writer's layout).
std::string to_pretty(const Value& v);

// The float texts of the Writer, without the null of non-finite values.
std::string float_text(float v);
std::string float_text(double v);

// --- Reading records -------------------------------------------------------------------------

// The shape of a record for Reader::record: its name in messages ("struct Split"), its field
// names in order, and which of them must be given (bit i for field i).
struct Record {
  std::string_view name;
  std::span<const std::string_view> fields;
  uint32_t required = 0;
};

// Reads typed records out of values parsed from `text`, with messages of one style:
//   invalid type: {found}, expected {what}        a value of the wrong JSON type
//   invalid value: {found}, expected {what}       a number out of the type's range
//   invalid length {n}, expected {what}           an array form with too few or too many values
//   missing field `{}` / duplicate field `{}`     a record's required or repeated key
//   unknown variant `{}`, expected {names}        a name outside an enumeration
// where {found} describes the value: null, boolean `true`, integer `7`, floating point `1.5`,
// string "a", sequence or map. Every message ends with the value's position in `text`.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  Error error(size_t end, std::string_view message) const { return error_at(text_, end, message); }

  std::string unexpected(const Value& v) const;
  Error invalid_type(const Value& v, std::string_view expected) const;
  Error invalid_value(const Value& v, std::string_view expected) const;
  Error invalid_length(const Value& v, size_t n, std::string_view expected) const;
  Error missing_field(const Value& record, std::string_view field) const;
  Error duplicate_field(const Member& m) const;
  Error unknown_variant(size_t end, std::string_view found,
                        std::span<const std::string_view> variants) const;

  Result<bool> boolean(const Value& v) const;
  Result<std::string> string(const Value& v) const;
  // Integers of the given width; a fraction or an exponent is an invalid type, a negative or too
  // large integer an invalid value.
  Result<uint64_t> u64(const Value& v) const { return unsigned_int(v, UINT64_MAX, "u64"); }
  Result<uint32_t> u32(const Value& v) const;
  Result<uint16_t> u16(const Value& v) const;
  Result<uint8_t> u8(const Value& v) const;
  // Any number, rounded to the nearest 32-bit float; one beyond the 32-bit range is an invalid
  // value, so that every float read can be written again and read back.
  Result<float> f32(const Value& v) const;

  // A record given as an object of named fields (any order, unknown keys skipped, a known key
  // twice is a duplicate, required ones checked at the end in field order) or as an array of
  // its values in field order (trailing ones may be left out unless required; more values than
  // fields is an error). `visit(index, value)` reads field `index`, in the order of the text.
  template <typename Visit>
  Result<void> record(const Value& v, const Record& shape, Visit&& visit) const {
    const size_t n = shape.fields.size();
    if (v.is_object()) {
      uint32_t seen = 0;
      for (const Member& m : v.members()) {
        size_t i = 0;
        while (i < n && shape.fields[i] != m.key) ++i;
        if (i == n) continue;
        if (seen & (1u << i)) return duplicate_field(m);
        seen |= 1u << i;
        KORVANTA_TRY(visit(i, m.value));
      }
      for (size_t i = 0; i < n; ++i)
        if ((shape.required >> i & 1u) && !(seen >> i & 1u))
          return missing_field(v, shape.fields[i]);
      return ok();
    }
    if (v.is_array()) {
      const Value::Array& items = v.items();
      for (size_t i = 0; i < n && i < items.size(); ++i) KORVANTA_TRY(visit(i, items[i]));
      const bool short_of_required = items.size() < n && (shape.required >> items.size()) != 0;
      if (short_of_required || items.size() > n)
        return invalid_length(v, items.size(), length_text(shape));
      return ok();
    }
    return invalid_type(v, shape.name);
  }

 private:
  Result<uint64_t> unsigned_int(const Value& v, uint64_t max, std::string_view type) const;
  static std::string length_text(const Record& shape);
  // The number as it is written in the text (for messages); built values print their value.
  std::string literal(const Value& v) const;
  // A float that was written as an integer too large for 64 bits (it is still an integer).
  bool integer_literal(const Value& v) const;

  std::string_view text_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the expected names in an unknown-variant message.
std::string expected_names(std::span<const std::string_view> names);

}  // namespace korvanta::core::json
