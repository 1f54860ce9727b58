#include "core/tracklist.hpp"

#include "core/text.hpp"

namespace korvanta::core::tracklist {

namespace {

// What may stand before a title: list marks and the punctuation after a number.
bool is_bullet(char32_t c) {
  switch (c) {
    case U'-':
    case U'\u2013':
    case U'\u2014':
    case U'.':
    case U')':
    case U':':
    case U'|':
    case U'\u2022':
    case U'*':
    case U'#':
      return true;
    default:
      return false;
  }
}

// What may follow a leading track number or timestamp: ".-–—):|".
bool is_number_separator(char32_t c) {
  switch (c) {
    case U'.':
    case U'-':
    case U'\u2013':
    case U'\u2014':
    case U')':
    case U':':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_trailing_separator(char32_t c) {
  return c == U'|' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

template <typename Char>
bool timestamp(std::basic_string_view<Char> text) {
  size_t parts = 1, digits = 0;
  for (const Char c : text) {
    if (c == ':') {
      if (digits == 0 || ++parts > 3) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 2) return false;
    } else {
      return false;
    }
  }
  return parts >= 2 && digits > 0;
}

std::u32string_view trim32(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_white_space(s[b])) ++b;
  while (e > b && is_white_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void trim_end32(std::u32string& s) {
  while (!s.empty() && is_white_space(s.back())) s.pop_back();
}

// A leading track number (1 to 3 digits) or timestamp.
bool counts_as_number(std::u32string_view token) {
  token = trim32(token);
  if (timestamp(token)) return true;
  if (token.empty() || token.size() > 3) return false;
  for (const char32_t c : token)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// One round of the leading pass: bullets and white space, then a counting number or timestamp
// (bare or in brackets) that is followed by the end, white space or a separator. The follower
// stays for the next round. Returns whether anything was removed.
bool strip_leading_round(std::u32string& s) {
  size_t i = 0;
  while (i < s.size() && is_bullet(s[i])) ++i;
  while (i < s.size() && is_white_space(s[i])) ++i;
  s.erase(0, i);
  bool changed = i > 0;

  std::u32string_view view(s);
  std::u32string_view token;
  size_t after = 0;  // index just past the token and its closing bracket
  if (!s.empty() && (s[0] == U'[' || s[0] == U'(')) {
    const size_t close = view.find_first_of(U"])", 1);
    if (close == std::u32string_view::npos) return changed;
    token = view.substr(1, close - 1);
    after = close + 1;
  } else {
    while (after < s.size() && s[after] >= U'0' && s[after] <= U':') ++after;
    token = view.substr(0, after);
  }
  if (!counts_as_number(token)) return changed;
  if (after < s.size() && !is_white_space(s[after]) && !is_number_separator(s[after]))
    return changed;
  s.erase(0, after);
  return true;
}

// Cuts a trailing "(1:23)" (or "[1:23]"): the part from the last opening bracket to the final
// closing one, when what it encloses is a timestamp.
void cut_bracketed_timestamp(std::u32string& s, char32_t open, char32_t close) {
  if (s.empty() || s.back() != close) return;
  const size_t pos = s.rfind(open);
  if (pos == std::u32string::npos) return;
  if (!timestamp(trim32(std::u32string_view(s).substr(pos + 1, s.size() - pos - 2)))) return;
  s.resize(pos);
  trim_end32(s);
}

}  // namespace

bool is_timestamp(std::string_view text) {
  // Only ASCII digits and ":" are accepted, so the bytes can be read directly.
  return timestamp(text);
}

std::string clean_title(std::string_view line) {
  std::u32string s(trim32(utf8_to_u32(line)));
  while (strip_leading_round(s)) {}
  trim_end32(s);
  cut_bracketed_timestamp(s, U'(', U')');
  cut_bracketed_timestamp(s, U'[', U']');

  // A trailing timestamp as the last word: "Song - 1:02:03".
  for (size_t i = s.size(); i-- > 0;) {
    if (!is_white_space(s[i])) continue;
    if (timestamp(std::u32string_view(s).substr(i + 1))) {
      s.resize(i);
      trim_end32(s);
    }
    break;
  }

  while (!s.empty() && is_trailing_separator(s.back())) s.pop_back();
  return u32_to_utf8(trim32(s));
}

std::vector<std::string> parse(std::string_view text) {
  std::vector<std::string> titles;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string title = clean_title(line);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

size_t apply_titles(RecordingEdit& edit, const std::vector<std::string>& titles) {
  size_t assigned = 0;
  for (const Track& t : edit.tracks(kToEnd)) {
    if (assigned == titles.size()) break;
    if (!t.kept()) continue;
    TrackMeta& meta = t.index == 0 ? edit.head : edit.splits[t.index - 1].track;
    meta.title = titles[assigned++];
  }
  return assigned;
}

}  // namespace korvanta::core::tracklist
