/*
 * Decodes and repairs UTF-8, trims and lower-cases text, and takes paths apart by their bytes. One
 * strict decoder, `utf8_sequence`, lies beneath the UTF-8 readers, which differ in what they do
 * with an invalid subpart: replace it, escape it, report it or count it as one U+FFFD. Trimming
 * decodes through `utf8_next`, and lower-casing repairs its input first. The path helpers split
 * the string into byte ranges with `components_of` and then cut the original string at those
 * offsets, without touching the file system. No function keeps state between calls.
 */
#include "core/text.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>

namespace korvanta {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there do not start
// one. `max_prefix` receives the length of the longest prefix that could still have become valid,
// which is what the lossy decoder replaces by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, size_t& max_prefix, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The first byte is read without a bounds check, so callers must pass i < s.size().
  const unsigned char c = b(0);
  max_prefix = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t need;
  // Limits for the second byte, narrowed below for four lead bytes. E0 with a second byte under
  // A0, or F0 with one under 90, would be an overlong form, and F4 with one above 8F would pass
  // U+10FFFF. C0, C1 and F5 to FF are refused as lead bytes for the same reasons.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Keeps the payload bits of the lead byte: 5, 4 or 3 for a length of 2, 3 or 4. For E2 80 93, v
  // starts as 2, becomes 0x80 and ends as 0x2013.
  char32_t v = c & (0xFF >> (need + 1));
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    v = (v << 6) | (t & 0x3F);
    // Counts only the bytes accepted so far, so the byte that broke the sequence is left out and
    // gets decoded afresh as a possible lead byte.
    max_prefix = k + 1;
  }
  cp = v;
  return need;
}

// The well-formed sequences of `bytes` copied, and `invalid(out, part)` called in the place of
// each maximal invalid subpart.
template <typename F>
std::string copy_well_formed(std::string_view bytes, F&& invalid) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t prefix;
    char32_t cp;
    const size_t n = utf8_sequence(bytes, i, prefix, cp);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      invalid(out, bytes.substr(i, prefix));
      // The prefix is at least 1, so the loop advances on any input.
      i += prefix;
    }
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  return copy_well_formed(bytes, [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

std::string utf8_escaped(std::string_view bytes) {
  return copy_well_formed(bytes, [](std::string& out, std::string_view invalid) {
    // The cast makes byte E9 print as E9 where char is signed and would hold a negative value.
    for (const char b : invalid) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(b));
  });
}

bool utf8_valid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t prefix;
    char32_t cp;
    const size_t n = utf8_sequence(bytes, i, prefix, cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

size_t utf8_sequence_length(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  size_t prefix;
  char32_t cp;
  return utf8_sequence(text, pos, prefix, cp);
}

// `pos` must be inside the text. A returned U+FFFD may also be a real one in the text;
// `utf8_sequence_length` tells them apart by giving 3 rather than 0.
char32_t utf8_next(std::string_view text, size_t& pos) {
  size_t prefix;
  char32_t cp;
  const size_t n = utf8_sequence(text, pos, prefix, cp);
  if (!n) {
    pos += prefix;  // one U+FFFD per maximal invalid subpart, as utf8_lossy gives
    return 0xFFFD;
  }
  pos += n;
  return cp;
}

// Does not check `c`, so the caller must pass a scalar value. U+2013 takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0 and 0x80 | 0x13 give E2 80 93.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) out += utf8_next(text, i);
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0, i = 0;
  while (i < text.size()) {
    utf8_next(text, i);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!is_white_space(utf8_next(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // Goes back over continuation bytes, at most to a start four bytes before `end`, the longest
    // sequence there is.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    size_t p = start;
    const char32_t c = utf8_next(text, p);
    // The code point must reach exactly to `end`. For a space followed by a stray byte 80, the
    // step back lands on the space, which decodes to p = 1 while end = 2; without this test both
    // bytes would be cut.
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// --- Case ------------------------------------------------------------------------------------

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string to_lower(std::string_view text) {
  std::string valid = utf8_valid(text) ? std::string(text) : utf8_lossy(text);
  // ICU measures texts in 32-bit lengths; a text beyond that (never a name) is kept as it is.
  if (valid.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return valid;
  // A separate buffer, because lower-casing can change the byte length: U+0130 grows from two
  // bytes to three.
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" selects the root case rules; a null locale would mean the process's default locale.
  const icu::StringPiece src(valid.data(), static_cast<int32_t>(valid.size()));
  icu::CaseMap::utf8ToLower("", 0, src, sink, nullptr, status);
  // ICU fails here only when it cannot allocate; the text is then kept as it is, not lost.
  if (U_FAILURE(status)) return valid;
  return out;
}

// --- Paths -----------------------------------------------------------------------------------

namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };

struct Component {
  Kind kind;
  size_t begin, end;  // byte range in the path string
};

std::vector<Component> components_of(const std::string& s) {
  std::vector<Component> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back({Kind::Root, 0, 1});
    while (i < s.size() && s[i] == '/') ++i;
  }
  // True only for a path without a root, so "./a" keeps its dot while "/./a" and "a/./b" lose it.
  bool first = out.empty();
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    const std::string_view name(s.data() + i, j - i);
    if (name == ".") {
      if (first) out.push_back({Kind::CurDir, i, j});
    } else if (name == "..") {
      out.push_back({Kind::ParentDir, i, j});
    } else if (!name.empty()) {
      out.push_back({Kind::Normal, i, j});
    }
    first = false;
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

// Splits a file name at its last dot the way stems and extensions are defined here.
void split_at_dot(const std::string& name, std::string& stem, std::optional<std::string>& ext) {
  const size_t dot = name.rfind('.');
  // "b.tar.gz" gives "b.tar" and "gz". A final dot, as in "name.", gives an extension that is
  // present but empty, unlike the absent one of "name".
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    ext.reset();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

}  // namespace

std::optional<std::string> path_file_name(const std::filesystem::path& p) {
  const std::string& s = p.native();
  auto comps = components_of(s);
  if (comps.empty() || comps.back().kind != Kind::Normal) return std::nullopt;
  return s.substr(comps.back().begin, comps.back().end - comps.back().begin);
}

std::string file_name_text(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  return name ? utf8_lossy(*name) : std::string();
}

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p) {
  const std::string& s = p.native();
  auto comps = components_of(s);
  if (comps.empty() || comps.back().kind == Kind::Root) return std::nullopt;
  comps.pop_back();
  // A single relative component has an empty parent, which differs from the absent parent of "/"
  // and "".
  if (comps.empty()) return std::filesystem::path();
  const Component& last = comps.back();
  // The parent runs to the end of its last component; a lone root keeps its "/".
  return std::filesystem::path(s.substr(0, last.end));
}

std::filesystem::path parent_or_dot(const std::filesystem::path& p) {
  auto parent = path_parent(p);
  if (!parent || parent->empty()) return ".";
  return *parent;
}

std::optional<std::string> path_stem(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  std::string stem;
  std::optional<std::string> ext;
  split_at_dot(*name, stem, ext);
  return stem;
}

std::optional<std::string> path_extension(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  std::string stem;
  std::optional<std::string> ext;
  split_at_dot(*name, stem, ext);
  return ext;
}

std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext) {
  const std::string& s = p.native();
  auto comps = components_of(s);
  if (comps.empty() || comps.back().kind != Kind::Normal) return p;
  const Component& last = comps.back();
  std::string name = s.substr(last.begin, last.end - last.begin);
  std::string stem;
  std::optional<std::string> old;
  split_at_dot(name, stem, old);
  // Cutting at the name's start keeps the separators before it and drops slashes after it:
  // "/x/set.mp3/" with "wav" becomes "/x/set.wav".
  std::string out = s.substr(0, last.begin) + stem;
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return std::filesystem::path(out);
}

std::vector<std::string> path_components(const std::filesystem::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  for (const auto& c : components_of(s)) out.push_back(s.substr(c.begin, c.end - c.begin));
  return out;
}

// Compares names only: ".." is not resolved and links are not followed, so unequal paths may still
// lead to the same file.
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

}  // namespace korvanta
