// A pretty-printed JSON text on one line, for compact expectations in tests: every line feed is
// removed with the indentation that follows it ("{\n  \"a\": 1\n}" -> "{\"a\": 1}").
#pragma once

#include <string>
#include <string_view>

namespace korvanta::testing {

inline std::string one_line(std::string_view pretty) {
  std::string out;
  bool line_start = false;
  for (char c : pretty) {
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (line_start && c == ' ') continue;
    line_start = false;
    out += c;
  }
  return out;
}

}  // namespace korvanta::testing
