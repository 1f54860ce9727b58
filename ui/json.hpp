// The little JSON that the page protocol needs: a writer for strings and a reader for the
// messages that the page sends back (events, replies). A general JSON module can take its place
// later; nothing outside ui/ sees these types except through `Page::eval` results, which are
// handed over as JSON text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvanta::ui::json {

// Appends `text` as a quoted JSON string. Invalid UTF-8 becomes U+FFFD, control characters and
// U+2028/U+2029 are escaped, so the result is also a valid script literal.
void write_string(std::string& out, std::string_view text);

class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }

  // Typed access with a fallback for a value of another type.
  bool boolean(bool fallback = false) const { return type_ == Type::Bool ? bool_ : fallback; }
  double number(double fallback) const { return type_ == Type::Number ? number_ : fallback; }
  const std::string& string() const;  // "" for a non-string
  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }

  // The first member named `key` of an object; null when absent or not an object.
  const Value* find(std::string_view key) const;

  // A whole number in 0 .. 2^53 (what a script can count exactly), else false.
  bool to_index(uint64_t& out) const;

  static Value null() { return Value(); }
  static Value of(bool b);
  static Value of(double n);
  static Value of(std::string s);
  static Value array(std::vector<Value> items);
  static Value object(std::vector<std::pair<std::string, Value>> members);

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Parses one whole JSON text (RFC 8259). Nesting deeper than 64 levels is an error; invalid
// UTF-8 inside strings and lone surrogate escapes become U+FFFD. Errors name the byte offset.
Result<Value> parse(std::string_view text);

}  // namespace korvanta::ui::json
