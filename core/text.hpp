// Text and path helpers. Text is UTF-8 in std::string; paths are std::filesystem::path, whose
// native form on Linux is the raw byte string.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta {

// --- UTF-8 -----------------------------------------------------------------------------------

// Bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD (the WHATWG rule).
std::string utf8_lossy(std::string_view bytes);

// Bytes as UTF-8 for a message, each byte of an invalid subsequence written as "\x" and two
// upper-case hexadecimal digits, so that names that read the same in lossy text can be told apart.
std::string utf8_escaped(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `pos` (1 for ASCII), 0 when the bytes
// there do not start one.
size_t utf8_sequence_length(std::string_view text, size_t pos);

// Decodes the code point at `pos` and advances `pos` past it. On a malformed sequence yields
// U+FFFD and advances past its maximal invalid subpart, so that decoding agrees with utf8_lossy.
char32_t utf8_next(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a scalar value.
void utf8_append(std::string& out, char32_t c);

// The code points of a UTF-8 text (lossy on malformed input).
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

// Number of code points of a UTF-8 text.
size_t utf8_length(std::string_view text);

// --- White space -----------------------------------------------------------------------------

// The Unicode White_Space property (not isspace: it includes U+00A0, U+2028, U+3000, ...).
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space code points.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// --- Case ------------------------------------------------------------------------------------

// Full Unicode lower-casing ("Straße" stays, "İ" becomes "i̇", a final Σ becomes ς) with the root
// rules: the result never depends on the process locale, so sort orders and name comparisons are
// the same on every machine. Invalid UTF-8 is replaced by U+FFFD first.
std::string to_lower(std::string_view text);

// The byte with A-Z made a-z, every other byte as it is: the one fold of
// `equal_ignoring_ascii_case`, for a hash that must agree with it.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether two texts are equal when the ASCII letters A-Z count as a-z (and nothing else is
// folded): for names that protocols and file systems compare that way.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// --- Paths -----------------------------------------------------------------------------------
//
// A path is read as components: "/" at the start is the root, "." is dropped except at the very
// start, empty components ("a//b", a trailing "/") are dropped, ".." is kept. std::filesystem
// treats a trailing "/" and "." differently, so these helpers follow the component model instead.

// The last component when it is a normal name ("/a/b.mp3/" -> "b.mp3"); absent for "/", "..", "".
std::optional<std::string> path_file_name(const std::filesystem::path& p);

// The file name as text with invalid UTF-8 replaced by U+FFFD; "" when the path has none.
std::string file_name_text(const std::filesystem::path& p);

// The path without its last component ("/a/b" -> "/a", "a" -> ""); absent for "/" and "".
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p);

// The parent, or "." when it is absent or empty.
std::filesystem::path parent_or_dot(const std::filesystem::path& p);

// The file name without its last extension; a leading dot alone does not start an extension
// (".hidden" has the stem ".hidden" and no extension). Absent without a file name.
std::optional<std::string> path_stem(const std::filesystem::path& p);
std::optional<std::string> path_extension(const std::filesystem::path& p);

// Replaces (or adds, or with "" removes) the extension of the last component.
std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext);

// Component-wise equality: "a//b/" equals "a/b", "./a" does not equal "a".
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The components as byte strings, "/" standing for the root.
std::vector<std::string> path_components(const std::filesystem::path& p);

}  // namespace korvanta
