/*
 * Writes strings as JSON and reads JSON text into a tree of Value objects. The reader is a
 * recursive descent over one string view: each parsing method starts at the shared offset i_,
 * moves it past what it consumed and hands back a value or an error. The first error ends the
 * whole parse and carries the offset reached by then. Throughout, i_ never exceeds the text size,
 * which the substr calls and the size subtraction in hex4 depend on.
 */
#include "ui/json.hpp"

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::ui::json {

// Bytes that need no change are not copied one by one: run marks where they begin, and flush_run
// appends them in one go before each escape and once at the end.
void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escaping
  size_t i = 0;
  const auto flush_run = [&](size_t end) { out.append(text.substr(run, end - run)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush_run(i);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run = ++i;
      continue;
    }
    // utf8_next moves i past the sequence. For an ordinary character run stays where it is, so the
    // original bytes are copied with the next flush.
    const size_t start = i;
    const char32_t cp = utf8_next(text, i);
    // utf8_next yields U+FFFD for a malformed sequence; a real U+FFFD is three bytes long.
    const bool malformed = cp == 0xFFFD && i - start != 3;
    if (malformed || cp == 0x2028 || cp == 0x2029) {
      flush_run(start);
      if (malformed)
        out += "\xEF\xBF\xBD";
      else
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      run = i;
    }
  }
  flush_run(i);
  out += '"';
}

// The shared empty string is static because the method returns a reference, which must outlive the
// call.
const std::string& Value::string() const {
  static const std::string empty;
  return type_ == Type::String ? string_ : empty;
}

// A linear search, so with duplicate keys the earliest one wins. The pointer refers into members_
// and is valid only as long as this value is alive and unchanged.
const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

bool Value::to_index(uint64_t& out) const {
  // Written as !(number_ >= 0) so that NaN is refused along with negatives. The upper limit is
  // 2^53, above which a double can no longer hold every whole number.
  if (type_ != Type::Number || !(number_ >= 0) || number_ > 9007199254740992.0) return false;
  const auto v = sat_u64(number_);
  // Converting back must give the same number, which refuses fractions such as 2.5.
  if (static_cast<double>(v) != number_) return false;
  out = v;
  return true;
}

Value Value::of(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.bool_ = b;
  return v;
}
Value Value::of(double n) {
  Value v;
  v.type_ = Type::Number;
  v.number_ = n;
  return v;
}
// Needs a real std::string argument: a bare string literal would convert to bool and pick that
// overload.
Value Value::of(std::string s) {
  Value v;
  v.type_ = Type::String;
  v.string_ = std::move(s);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::Array;
  v.items_ = std::move(items);
  return v;
}
Value Value::object(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.type_ = Type::Object;
  v.members_ = std::move(members);
  return v;
}

namespace {

// Bounds the recursion of value, object and array, and so the stack that a message can use. The
// outermost container has depth 1, so 64 nested arrays pass and the 65th fails.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Value> document() {
    Value v = KORVANTA_TRY(value(0));
    space();
    if (i_ != s_.size()) return fail("unexpected text after the value");
    return v;
  }

 private:
  // Reports the current i_, so callers must not move it between finding the problem and calling
  // this.
  Error fail(std::string_view what) const {
    return Error::format("invalid JSON at byte {}: {}", i_, what);
  }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // Leaves i_ alone on a mismatch, so "tru" is reported at its 't'. What follows the word is left
  // to the caller: "truex" fails at the 'x'.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  Result<Value> value(int depth) {
    space();
    if (i_ >= s_.size()) return fail("a value is missing");
    switch (s_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string text = KORVANTA_TRY(string());
        return Value::of(std::move(text));
      }
      case 't':
        if (literal("true")) return Value::of(true);
        break;
      case 'f':
        if (literal("false")) return Value::of(false);
        break;
      case 'n':
        if (literal("null")) return Value::null();
        break;
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number();
    }
    return fail("unexpected character");
  }

  Result<Value> object(int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    ++i_;  // '{'
    std::vector<std::pair<std::string, Value>> members;
    space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return Value::object(std::move(members));
    }
    // After a comma the loop demands another member name, so a trailing comma as in {"a":1,} is an
    // error. Duplicate names are all kept, in order.
    while (true) {
      space();
      if (i_ >= s_.size() || s_[i_] != '"') return fail("a member name is missing");
      std::string key = KORVANTA_TRY(string());
      space();
      if (i_ >= s_.size() || s_[i_] != ':') return fail("':' is missing");
      ++i_;
      Value v = KORVANTA_TRY(value(depth));
      members.emplace_back(std::move(key), std::move(v));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return Value::object(std::move(members));
      }
      return fail("',' or '}' is missing");
    }
  }

  Result<Value> array(int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    ++i_;  // '['
    std::vector<Value> items;
    space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return Value::array(std::move(items));
    }
    while (true) {
      // A ']' right after a comma reaches value(), which rejects it as an unexpected character.
      Value v = KORVANTA_TRY(value(depth));
      items.push_back(std::move(v));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return Value::array(std::move(items));
      }
      return fail("',' or ']' is missing");
    }
  }

  bool digits() {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
      ++i_;
    return i_ > start;
  }

  Result<Value> number() {
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // A leading zero ends the integer part. "01" thus reads as 0, and the caller then fails on the
    // '1' at byte 1.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return fail("digits are missing");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return fail("digits are missing after '.'");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("digits are missing in the exponent");
    }
    double v = 0;
    // v - v is 0 for a finite number and NaN for infinity or NaN, so the comparison catches both.
    if (!parse_double(s_.substr(start, i_ - start), v) || v - v != 0)
      return fail("number out of range");
    return Value::of(v);
  }

  // Reads exactly four digits of either case. On a bad digit i_ has already moved, so a caller
  // that wants to go on must restore it.
  bool hex4(uint32_t& out) {
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  Result<std::string> string() {
    ++i_;  // '"'
    std::string out;
    while (true) {
      if (i_ >= s_.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        // Decoding and encoding again, instead of copying bytes, is what keeps malformed input out
        // of the result.
        utf8_append(out, utf8_next(s_, i_));
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t u = 0;
          if (!hex4(u)) return fail("bad \\u escape");
          if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const size_t back = i_;
            i_ += 2;
            uint32_t lo = 0;
            if (hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
              utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
              break;
            }
            i_ = back;  // not a pair: the high half stands alone
          }
          utf8_append(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : static_cast<char32_t>(u));
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  return Parser(text).document();
}

}  // namespace korvanta::ui::json
