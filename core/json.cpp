/*
 * Turns JSON text into a tree of values, writes such a tree back as indented text, and converts
 * single values to C++ types with errors that name a line and column. The parser is recursive
 * descent with one cursor; it stores with a value the byte range it came from. The reader goes
 * back to that range in the same text to quote a literal or to round a float once, so text and
 * tree must belong together. Error places travel as the byte offset just past the offending byte
 * and become line and column only when the error is built. The writer is a stream: a stack of
 * entry counts decides about commas, newlines and indentation, so calls must nest properly and a
 * value must follow its key.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::core::json {

// --- Value -----------------------------------------------------------------------------------

double Value::number() const {
  // Integers above 2^53 may be rounded here. The default branch asks for the stored double, so the
  // caller checks first that the value is a number, as Reader::f32 does.
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_u64());
    case Kind::Signed:
      return static_cast<double>(as_i64());
    default:
      return as_f64();
  }
}

// Answers null both for a missing key and for a value that is not an object. The search runs from
// the back, so with repeated keys, kept by keep_duplicate_keys or made by add, the last one wins.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& ms = members();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value& Value::push(Value v) { return items().emplace_back(std::move(v)); }

// Does not look for an existing member with the same key; find then sees the newer one. The offset
// 0 stands in for key_end, as the key comes from no text. A later add may move the members, so the
// returned reference should not be held across it.
Value& Value::add(std::string key, Value v) {
  return members().emplace_back(Member{std::move(key), std::move(v), 0}).value;
}

// Only the stored content is compared here; begin_ and end_ of the two values do not count, so
// where they stood in their texts makes no difference.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// --- Positions -------------------------------------------------------------------------------

Position position(std::string_view text, size_t end) {
  // An offset past the text is cut back to its end, so the end of input can be reported like any
  // other place.
  end = std::min(end, text.size());
  const std::string_view before = text.substr(0, end);
  Position p;
  p.line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t nl = before.rfind('\n');
  p.column = nl == std::string_view::npos ? end : end - nl - 1;
  return p;
}

Error error_at(std::string_view text, size_t end, std::string_view message) {
  const Position p = position(text, end);
  return Error::format("{} at line {} column {}", message, p.line, p.column);
}

// --- Parser ----------------------------------------------------------------------------------

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a decimal literal that from_chars found out of range is too small (it then reads as
// zero) rather than too large: the decimal exponent of its first significant digit is negative.
bool below_range(std::string_view lit) {
  // The literal must not be empty; number() passes one whose grammar it has already checked, so
  // the scans below need not deal with malformed parts.
  size_t i = lit.front() == '-' ? 1 : 0;
  const size_t int_start = i;
  while (i < lit.size() && is_digit(lit[i])) ++i;
  const size_t int_end = i;
  size_t frac_start = i, frac_end = i;
  if (i < lit.size() && lit[i] == '.') {
    frac_start = ++i;
    while (i < lit.size() && is_digit(lit[i])) ++i;
    frac_end = i;
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    const bool neg = i < lit.size() && lit[i] == '-';
    if (i < lit.size() && (lit[i] == '-' || lit[i] == '+')) ++i;
    // The cap keeps exp * 10 from overflowing on an exponent with very many digits; the sign is
    // applied afterwards, so it limits both directions.
    for (; i < lit.size(); ++i) exp = std::min<long long>(exp * 10 + (lit[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  // 0.00123 -> -3, 45.6 -> 1
  long long magnitude = 0;
  // Leading zeros carry no magnitude. In 45.6 the first significant digit is at index 0 of two
  // integer digits, giving 2 - 0 - 1 = 1; in 0.00123 the integer part has none and the fraction
  // has it at index 2, giving -2 - 1 = -3.
  const size_t first = lit.substr(int_start, int_end - int_start).find_first_not_of('0');
  if (first != std::string_view::npos) {
    magnitude = static_cast<long long>(int_end - int_start - first) - 1;
  } else {
    const size_t f = lit.substr(frac_start, frac_end - frac_start).find_first_not_of('0');
    magnitude = f == std::string_view::npos ? 0 : -static_cast<long long>(f) - 1;
  }
  // For 123e-400 this is 2 - 400, below zero, so the number is too small; for 0.001e400 it is -3 +
  // 400, so it is too large.
  return magnitude + exp < 0;
}

}  // namespace

// Holds the state of a single parse: the cursor, the nesting depth and the first error. The
// parsing methods answer false on failure and their callers return at once, so the recorded error
// is not overwritten and the cursor and depth need no repair. The text must stay alive during the
// run.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options)
      : b_(text.data()),
        p_(text.data()),
        e_(text.data() + text.size()),
        text_(text),
        options_(options) {}

  Result<Value> run() {
    Value v;
    skip_ws();
    if (!value(v)) return error_at(text_, err_end_, err_);
    skip_ws();
    // The offset plus one is the end of the first byte that does not belong, which is how error_at
    // expects a place.
    if (p_ != e_) return error_at(text_, offset(p_) + 1, "trailing characters");
    return v;
  }

 private:
  size_t offset(const char* p) const { return static_cast<size_t>(p - b_); }

  // Records the error at the byte before `end` and answers false.
  bool fail(const char* end, const char* message) {
    err_end_ = offset(end);
    err_ = message;
    return false;
  }
  bool fail_at_byte(const char* at, const char* message) { return fail(at + 1, message); }

  void skip_ws() {
    while (p_ != e_ && is_ws(*p_)) ++p_;
  }

  // Expects the cursor on the first byte of the value, with whitespace already skipped, and leaves
  // it just after the last one. The numbers given to emplace are places in Value's storage, in
  // order from 1: bool, unsigned, signed, double, string, array, object; a default storage is
  // null.
  bool value(Value& out) {
    if (p_ == e_) return fail(e_, "EOF while parsing a value");
    out.begin_ = offset(p_);
    bool ok_ = false;
    switch (*p_) {
      case '{':
        ok_ = object(out);
        break;
      case '[':
        ok_ = array(out);
        break;
      case '"':
        ok_ = string(out.v_.emplace<5>());
        break;
      case 't':
        ok_ = literal("true", out, Value::Storage(std::in_place_index<1>, true));
        break;
      case 'f':
        ok_ = literal("false", out, Value::Storage(std::in_place_index<1>, false));
        break;
      case 'n':
        ok_ = literal("null", out, Value::Storage());
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          ok_ = number(out);
        } else {
          return fail_at_byte(p_, "expected value");
        }
    }
    out.end_ = offset(p_);
    return ok_;
  }

  // Stores the value only after the whole word has matched. What follows the word is not examined
  // here: in `truex` the x is refused by next() inside a container or by run() at the top.
  bool literal(std::string_view word, Value& out, Value::Storage v) {
    for (char c : word) {
      if (p_ == e_) return fail(e_, "EOF while parsing a value");
      if (*p_ != c) return fail_at_byte(p_, "expected ident");
      ++p_;
    }
    out.v_ = std::move(v);
    return true;
  }

  // Opens the container at p_; `empty` tells whether its closing bracket follows at once.
  bool enter(char close, bool& empty) {
    // The depth bounds the recursion through value(), object() and array(), and so the stack used
    // by deeply nested input. It goes down again where the closing bracket is taken, either below
    // or in next().
    if (++depth_ > kMaxDepth) return fail_at_byte(p_, "recursion limit exceeded");
    ++p_;
    skip_ws();
    empty = p_ != e_ && *p_ == close;
    if (empty) {
      ++p_;
      --depth_;
    }
    return true;
  }

  // After a member or an element: a comma that another one must follow, or the closing bracket
  // (then `closed` is set).
  bool next(char close, const char* eof, const char* expected, bool& closed) {
    skip_ws();
    if (p_ == e_) return fail(e_, eof);
    closed = *p_ == close;
    if (closed) {
      ++p_;
      --depth_;
      return true;
    }
    if (*p_ != ',') return fail_at_byte(p_, expected);
    ++p_;
    skip_ws();
    // Refusing the bracket here lets the loops in object() and array() assume that another entry
    // must follow. If the text ends after the comma, this passes and the loop reports the end of
    // input.
    if (p_ != e_ && *p_ == close) return fail_at_byte(p_, "trailing comma");
    return true;
  }

  bool object(Value& out) {
    Value::Object& members = out.v_.emplace<7>();
    bool closed = false;
    if (!enter('}', closed)) return false;
    while (!closed) {
      if (p_ == e_) return fail(e_, "EOF while parsing an object");
      if (*p_ != '"') return fail_at_byte(p_, "key must be a string");
      // The member is filled in place. The reference stays good because `members` does not grow
      // again until its value is complete; nested objects have lists of their own.
      Member& m = members.emplace_back();
      if (!string(m.key)) return false;
      // Taken just after the closing quote, so that an error about a repeated key points at the
      // key and not at its value.
      m.key_end = offset(p_);
      skip_ws();
      if (p_ == e_) return fail(e_, "EOF while parsing an object");
      if (*p_ != ':') return fail_at_byte(p_, "expected `:`");
      ++p_;
      skip_ws();
      if (!value(m.value)) return false;
      if (!next('}', "EOF while parsing an object", "expected `,` or `}`", closed)) return false;
    }
    // Keys are compared only once the closing brace is reached, so a syntax error inside the
    // object is reported before a repeated key.
    return options_.keep_duplicate_keys || unique_keys(members);
  }

  // Reports the first member, in text order, whose key an earlier member already has.
  bool unique_keys(const Value::Object& members) {
    if (members.size() < 2) return true;
    const Member* repeat = nullptr;
    // Short objects are compared pair by pair, which needs no allocation; longer ones are sorted
    // to avoid quadratic time. Both ways must report the same member.
    if (members.size() <= 16) {
      for (size_t i = 1; i < members.size() && !repeat; ++i)
        for (size_t j = 0; j < i; ++j)
          if (members[j].key == members[i].key) {
            repeat = &members[i];
            break;
          }
    } else {
      std::vector<size_t> order(members.size());
      std::iota(order.begin(), order.end(), size_t{0});
      // Sorts indices, since the members must keep their text order. Stability leaves equal keys
      // in that order, so the right one of two equal neighbours is always a repeat. With keys a,
      // b, b, a the order is 0, 3, 1, 2; the repeats are 3 and 2, and the smaller index 2 is
      // reported.
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return members[a].key < members[b].key; });
      for (size_t i = 1; i < order.size(); ++i)
        if (members[order[i]].key == members[order[i - 1]].key &&
            (!repeat || order[i] < static_cast<size_t>(repeat - members.data())))
          repeat = &members[order[i]];
    }
    if (!repeat) return true;
    err_end_ = repeat->key_end;
    // err_ is a bare pointer, so the built message has to live in the parser until run() has made
    // the Error from it.
    dup_message_ = fmt::format("duplicate key `{}`", repeat->key);
    err_ = dup_message_.c_str();
    return false;
  }

  bool array(Value& out) {
    Value::Array& items = out.v_.emplace<6>();
    bool closed = false;
    if (!enter(']', closed)) return false;
    while (!closed) {
      if (!value(items.emplace_back())) return false;
      if (!next(']', "EOF while parsing a list", "expected `,` or `]`", closed)) return false;
    }
    return true;
  }

  // The string at p_ (its opening quote), decoded into `out`.
  bool string(std::string& out) {
    ++p_;
    // `run` marks the first byte not yet copied. Plain bytes and valid UTF-8 sequences only move
    // the cursor; they are appended in one piece at the next escape or at the closing quote.
    const char* run = p_;
    for (;;) {
      while (p_ != e_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == e_) return fail(e_, "EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(run, p_);
        if (!escape(out)) return false;
        // The escape has appended its own decoded form, so the next run must begin after it.
        run = p_;
      } else if (c < 0x20) {
        return fail_at_byte(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const size_t n = utf8_sequence_length(text_, static_cast<size_t>(p_ - b_));
        if (n == 0) return fail_at_byte(p_, "invalid UTF-8 in string");
        p_ += n;
      }
    }
  }

  bool hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == e_) return fail(e_, "EOF while parsing a string");
      const int d = hex_digit(*p_);
      if (d < 0) return fail_at_byte(p_, "invalid escape");
      out = out * 16 + static_cast<unsigned>(d);
      ++p_;
    }
    return true;
  }

  // The escape at p_ (its reverse solidus).
  bool escape(std::string& out) {
    ++p_;
    if (p_ == e_) return fail(e_, "EOF while parsing a string");
    const char c = *p_++;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        // The cursor is already past the letter, so fail(p_) points at that letter, whereas
        // fail_at_byte would point one byte further.
        return fail(p_, "invalid escape");
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_, "lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return fail(p_, "lone leading surrogate in hex escape");
      p_ += 2;
      unsigned low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8_append(out, static_cast<char32_t>(cp));
    return true;
  }

  // Checks the JSON grammar by hand while adding up the integer part, then picks the storage:
  // unsigned for non-negative integers, signed for negative ones, and double for fractions,
  // exponents and integers that fit neither.
  bool number(Value& out) {
    const char* start = p_;
    const bool neg = *p_ == '-';
    if (neg) ++p_;
    if (p_ == e_) return fail(e_, "EOF while parsing a value");
    uint64_t mag = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ != e_ && is_digit(*p_)) return fail_at_byte(p_, "invalid number");
    } else if (is_digit(*p_)) {
      for (; p_ != e_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<uint64_t>(*p_ - '0');
        // Tests before multiplying whether mag * 10 + d would pass the maximum. With mag
        // 1844674407370955161 the digit 5 still fits, as (max - 5) / 10 equals mag, while 6 does
        // not. After an overflow mag wraps and is no longer used, but the digits are still
        // consumed.
        if (mag > (UINT64_MAX - d) / 10) overflow = true;
        mag = mag * 10 + d;
      }
    } else {
      return fail_at_byte(p_, "invalid number");
    }
    bool integer = true;
    if (p_ != e_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (p_ == e_) return fail(e_, "EOF while parsing a value");
      if (!is_digit(*p_)) return fail_at_byte(p_, "invalid number");
      while (p_ != e_ && is_digit(*p_)) ++p_;
    }
    if (p_ != e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == e_) return fail(e_, "EOF while parsing a value");
      if (!is_digit(*p_)) return fail_at_byte(p_, "invalid number");
      while (p_ != e_ && is_digit(*p_)) ++p_;
    }
    if (integer && !overflow) {
      if (!neg) {
        out.v_.emplace<2>(mag);
        return true;
      }
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      // -0 is left to the double below, which can keep its sign, and so are integers under -2^63.
      // The magnitude 2^63 itself needs its own case because it has no positive int64_t to negate.
      if (mag != 0 && mag <= kMinMagnitude) {
        out.v_.emplace<3>(mag == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                               : -static_cast<int64_t>(mag));
        return true;
      }
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(start, p_, d, std::chars_format::general);
    // from_chars gives the same error for too large and too small and leaves d unchanged, so the
    // literal itself must tell which: -1e999 becomes minus infinity and -1e-999 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      const std::string_view lit(start, static_cast<size_t>(p_ - start));
      // Beyond the doubles a number is kept as an infinity: the value is still well-formed,
      // a reader that skips it loses nothing and one that reads it judges it out of range.
      const double inf = std::numeric_limits<double>::infinity();
      d = below_range(lit) ? (neg ? -0.0 : 0.0) : (neg ? -inf : inf);
    } else if (ec != std::errc() || end != p_) {
      return fail(p_, "invalid number");
    }
    out.v_.emplace<4>(d);
    return true;
  }

  const char* b_;
  const char* p_;
  const char* e_;
  std::string_view text_;
  ParseOptions options_;
  size_t depth_ = 0;
  size_t err_end_ = 0;
  const char* err_ = "";
  std::string dup_message_;
};

Result<Value> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

// --- Writer ----------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are copied as they are, without a UTF-8 check. As in the parser, `run` is
    // the start of the stretch not yet copied.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace {
template <typename F>
std::string whole_with_point(F v) {
  std::string s = shortest_text(v);
  // Without a point or exponent the parser would store the number as an integer: "3" becomes
  // "3.0", which is read back as a double.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string float_text(float v) { return whole_with_point(v); }
std::string float_text(double v) { return whole_with_point(v); }

void Writer::indent(size_t levels) { out_.append(2 * levels, ' '); }

// Must run once before the text of a value. After a key it only clears the flag, since key() has
// written the comma and line break and counted the entry; at the top level it writes nothing.
void Writer::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  out_ += '\n';
  indent(counts_.size());
}

// Needs an open object, because it uses the innermost count without checking that there is one. A
// value call must come next to clear after_key_.
void Writer::key(std::string_view k) {
  if (counts_.back()++ > 0) out_ += ',';
  out_ += '\n';
  indent(counts_.size());
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::open(char bracket) {
  // Has to come before the push: the container is an entry of its parent and is counted and
  // indented there.
  element();
  out_ += bracket;
  counts_.push_back(0);
}

void Writer::close(char bracket) {
  const size_t n = counts_.back();
  // Popped before indenting, so the closing bracket lines up with the line that opened the
  // container. An empty one stays on one line, as [] or {}.
  counts_.pop_back();
  if (n > 0) {
    out_ += '\n';
    indent(counts_.size());
  }
  out_ += bracket;
}

void Writer::null() {
  element();
  out_ += "null";
}

void Writer::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t v) {
  element();
  // The longest value has 20 digits, so the conversion cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(int64_t v) {
  element();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
  // JSON has no infinity or NaN. This returns before element() because null() calls it itself;
  // calling it twice would count two entries.
  if (!std::isfinite(v)) return null();
  element();
  out_ += float_text(v);
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  element();
  out_ += float_text(v);
}

void Writer::string(std::string_view s) {
  element();
  append_quoted(out_, s);
}

// Walks the tree depth first through the same calls a user of the writer makes. A number that the
// parser kept as an infinity is written as null.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return null();
    case Value::Kind::Bool:
      return boolean(v.as_bool());
    case Value::Kind::Unsigned:
      return u64(v.as_u64());
    case Value::Kind::Signed:
      return i64(v.as_i64());
    case Value::Kind::Float:
      return f64(v.as_f64());
    case Value::Kind::String:
      return string(v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

std::string to_pretty(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

// --- Reader ----------------------------------------------------------------------------------

std::string expected_names(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string Reader::literal(const Value& v) const {
  // Quotes the number as it was spelled, so 1e2 stays 1e2 in a message. A value without a usable
  // range in the text is formatted from its stored number instead, so such a value must be
  // numeric.
  if (v.end() > v.begin() && v.end() <= text_.size())
    return std::string(text_.substr(v.begin(), v.end() - v.begin()));
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      return fmt::format("{}", v.as_u64());
    case Value::Kind::Signed:
      return fmt::format("{}", v.as_i64());
    default:
      return float_text(v.as_f64());
  }
}

// Finds integers that were stored as doubles only because they fit no 64-bit type, such as
// 18446744073709551616. -0 is excluded although it has no point, so it counts as floating point.
bool Reader::integer_literal(const Value& v) const {
  if (v.kind() != Value::Kind::Float) return false;
  const std::string lit = literal(v);
  return lit.find_first_of(".eE") == std::string::npos && lit != "-0";
}

std::string Reader::unexpected(const Value& v) const {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
      return fmt::format("integer `{}`", literal(v));
    case Value::Kind::Float:
      return fmt::format("{} `{}`", integer_literal(v) ? "integer" : "floating point", literal(v));
    case Value::Kind::String: {
      std::string out = "string ";
      append_quoted(out, v.as_string());
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

Error Reader::invalid_type(const Value& v, std::string_view expected) const {
  return error(v.end(), fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

Error Reader::invalid_value(const Value& v, std::string_view expected) const {
  return error(v.end(), fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

Error Reader::invalid_length(const Value& v, size_t n, std::string_view expected) const {
  return error(v.end(), fmt::format("invalid length {}, expected {}", n, expected));
}

Error Reader::missing_field(const Value& record, std::string_view field) const {
  // The end of the record is its closing bracket, the first place where the absence is certain.
  return error(record.end(), fmt::format("missing field `{}`", field));
}

Error Reader::duplicate_field(const Member& m) const {
  // Needs a tree parsed with keep_duplicate_keys; otherwise the parser has already refused the
  // repeated key with its own message.
  return error(m.key_end, fmt::format("duplicate field `{}`", m.key));
}

Error Reader::unknown_variant(size_t end, std::string_view found,
                              std::span<const std::string_view> variants) const {
  return error(end,
               fmt::format("unknown variant `{}`, expected {}", found, expected_names(variants)));
}

std::string Reader::length_text(const Record& shape) {
  const size_t n = shape.fields.size();
  return fmt::format("{} with {} element{}", shape.name, n, n == 1 ? "" : "s");
}

Result<bool> Reader::boolean(const Value& v) const {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  return v.as_bool();
}

Result<std::string> Reader::string(const Value& v) const {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.as_string();
}

// Separates a wrong kind from a wrong range. For u8, 300, -1 and an integer too long for 64 bits
// are invalid values, while 3.0 is an invalid type even though it is whole.
Result<uint64_t> Reader::unsigned_int(const Value& v, uint64_t max, std::string_view type) const {
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      if (v.as_u64() > max) return invalid_value(v, type);
      return v.as_u64();
    case Value::Kind::Signed:
      return invalid_value(v, type);
    case Value::Kind::Float:
      return integer_literal(v) ? invalid_value(v, type) : invalid_type(v, type);
    default:
      return invalid_type(v, type);
  }
}

Result<uint32_t> Reader::u32(const Value& v) const {
  // The maximum passed here is what makes the narrowing cast keep the value; the two must change
  // together.
  return static_cast<uint32_t>(KORVANTA_TRY(unsigned_int(v, UINT32_MAX, "u32")));
}

Result<uint16_t> Reader::u16(const Value& v) const {
  return static_cast<uint16_t>(KORVANTA_TRY(unsigned_int(v, UINT16_MAX, "u16")));
}

Result<uint8_t> Reader::u8(const Value& v) const {
  return static_cast<uint8_t>(KORVANTA_TRY(unsigned_int(v, UINT8_MAX, "u8")));
}

Result<float> Reader::f32(const Value& v) const {
  if (!v.is_number()) return invalid_type(v, "f32");
  const double d = v.number();
  // Above FLT_MAX plus half its spacing a double rounds to infinity; between the two it rounds
  // to FLT_MAX (spelled out: the cast of an out-of-range value is undefined).
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kLimit = 0x1.ffffffp127;
  const double a = std::fabs(d);
  // Written as a negation so that a NaN is refused too, along with the infinities kept for huge
  // literals. The limit itself is refused because a tie there rounds to even, which is infinity.
  if (!(a < kLimit)) return invalid_value(v, "f32");
  if (a > kMax) return static_cast<float>(std::copysign(kMax, d));
  // A parsed number is read from its text: rounding it to a double first and then to a float
  // can land on the neighbour of the float that the text names (7.038531e-26).
  if (v.end() > v.begin() && v.end() <= text_.size()) {
    const char* first = text_.data() + v.begin();
    const char* last = text_.data() + v.end();
    float f = 0;
    const auto [end, ec] = std::from_chars(first, last, f);
    // If the direct reading reports a range error, as for a tiny number such as 1e-60, the cast of
    // the double below decides.
    if (ec == std::errc() && end == last) return f;
  }
  return static_cast<float>(d);
}

}  // namespace korvanta::core::json
