// The fuzz targets' assertion: a broken promise stops the run where it was found, so that
// libFuzzer keeps the input. And the plain reference of the line readers of program output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvanta::testing {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The lines of some output, split the obvious way: at each line feed, a carriage return right
// before it removed, and what follows the last line feed as a last line when it is not empty.
inline std::vector<std::string> plain_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t lf; (lf = bytes.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    std::string_view line = bytes.substr(from, lf - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  if (from < bytes.size()) lines.emplace_back(bytes.substr(from));
  return lines;
}

}  // namespace korvanta::testing
