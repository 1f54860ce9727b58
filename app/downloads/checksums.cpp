/*
 * Pulls a digest out of checksum text in one of two layouts: a list with an entry per line, or
 * loose words with one digest among them. Both functions scan the caller's view once and return an
 * owned string, or nothing when no entry fits.
 */
#include "app/downloads/checksums.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace korvanta::tools {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<std::string> listed_digest(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // At npos the list becomes empty, so a last line without a line feed is still examined before
    // the loop ends.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t gap = line.find("  ");
    if (gap == std::string_view::npos) continue;
    if (trim(line.substr(gap + 2)) == name) return std::string(line.substr(0, gap));
  }
  return std::nullopt;
}

std::optional<std::string> single_digest(std::string_view text) {
  size_t start = 0;
  for (size_t pos = 0;;) {
    // `at` is where the character decoded next begins, so a piece ends before its separator and
    // `start` resumes after it, even when that white space takes several bytes.
    const size_t at = pos;
    const bool last = pos >= text.size();
    if (!last && !is_white_space(utf8_next(text, pos))) continue;
    const std::string_view piece = text.substr(start, at - start);
    if (piece.size() == 64 && std::all_of(piece.begin(), piece.end(), is_hex_digit)) {
      std::string digest(piece);
      for (char& c : digest) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      }
      return digest;
    }
    if (last) return std::nullopt;
    start = pos;
  }
}

}  // namespace korvanta::tools
