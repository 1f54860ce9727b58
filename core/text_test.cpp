/*
 * Checks the text and path helpers against tables of inputs with exact expected results. The UTF-8
 * table for lossy decoding holds truncated, overlong, surrogate and out-of-range sequences and
 * runs each input through several functions, which must agree with one another. The path table
 * runs each path through four helpers and tells an absent result from an empty one. One test
 * changes ICU's process-wide default locale and restores it, to show that lower-casing does not
 * follow it.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace korvanta {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split because a hexadecimal escape takes every hex digit that follows:
  // "\xFFb" would be one escape, not byte FF and the letter b.
  const Case cases[] = {
      {"abc", "abc"},
      {"G\xC3\xA9nesis \xE2\x80\x93 \xF0\x9F\x8E\xB5",
       "G\xC3\xA9nesis \xE2\x80\x93 \xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "a" + kFFFD + "b"},
      {"\xE2\x80", kFFFD},  // truncated 3-byte sequence: one replacement
      {"\xE2\x80"
       "x",
       kFFFD + "x"},
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong: two
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate: three
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF0\x9F\x8E", kFFFD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(u32_to_utf8(utf8_to_u32(c.in)), c.out) << c.in;  // code points agree with it
    // Replacing any ill-formed part changes the bytes, so a text is valid exactly when its lossy
    // form equals it.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, EscapedKeepsWellFormedTextAndWritesEveryOtherByteInHex) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"G\xC3\xA9nesis \xF0\x9F\x8E\xB5", "G\xC3\xA9nesis \xF0\x9F\x8E\xB5"},
      {"Caf\xE9.wav", "Caf\\xE9.wav"},  // Latin-1
      {"x\xFF.wav", "x\\xFF.wav"},
      {"\xE2\x80"
       "x",
       "\\xE2\\x80x"},  // one replacement as text, two bytes here
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\x0F", "\x0F"},  // well-formed, only not printable
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_escaped(c.in), c.out) << c.in;
}

TEST(Utf8, CodePointsRoundTrip) {
  // One code point of each length, 1, 2, 3 and 4 bytes: ten bytes that count as four.
  const std::string s = "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x8E\xB5";
  EXPECT_EQ(utf8_to_u32(s), (std::u32string{U'a', U'\u00E9', U'\u2013', U'\U0001F3B5'}));
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(s)), s);
  EXPECT_EQ(utf8_length(s), 4u);
}

TEST(WhiteSpace, UnicodePropertyNotIsspace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
  // U+200B comes right after the range U+2000 to U+200A, so it guards the upper end.
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0', U'\u001C'})
    EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);

  EXPECT_EQ(trim("  a b \t"), "a b");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80title\xE2\x80\xA8"), "title");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim(" \xC2\xA0 "), "");
  EXPECT_EQ(trim_start(" x "), "x ");
  EXPECT_EQ(trim_end(" x\xC2\x85"), " x");
  // Byte A0 alone is not the two-byte form C2 A0 of U+00A0; it decodes to U+FFFD, which is kept.
  EXPECT_EQ(trim_end("\xA0"), "\xA0");  // a stray continuation byte is not a space
}

TEST(Case, FullLowerCasingWithRootRules) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole"},                      // ÉCOLE
      {"\xC3\x9F", "\xC3\x9F"},      // ß stays
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // capital sharp s
      {"\xC4\xB0", "i\xCC\x87"},     // İ: i with combining dot above
      {"I", "i"},                    // dotless only in Turkish rules
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // a non-final sigma
      {"\xD0\x96", "\xD0\xB6"},                  // Cyrillic
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, beyond the BMP
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Case, LowerCasingIgnoresTheDefaultLocale) {
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Taken while the Turkish locale is the default; the old one goes back before the check, as the
  // setting is shared by the whole process.
  const std::string lowered = to_lower("TITLE I");
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(lowered, "title i");  // Turkish rules would give a dotless ı
}

TEST(Paths, ComponentModel) {
  struct Case {
    const char* path;
    std::optional<std::string> name, parent, stem, ext;
  };
  using O = std::optional<std::string>;
  // O() means absent, "" means present but empty: "a" has the parent "", "/" has none. In
  // "/music//a/./b.tar.gz" the dot is dropped and the parent ends with the component "a", so the
  // double slash before it stays.
  const Case cases[] = {
      {"/music/set.mp3", "set.mp3", "/music", "set", "mp3"},
      {"/music/set.mp3/", "set.mp3", "/music", "set", "mp3"},
      {"/music//a/./b.tar.gz", "b.tar.gz", "/music//a", "b.tar", "gz"},
      {"a", "a", "", "a", O()},
      {"./a", "a", ".", "a", O()},
      {"/a", "a", "/", "a", O()},
      {"/", O(), O(), O(), O()},
      {"", O(), O(), O(), O()},
      {"a/..", O(), "a", O(), O()},
      {"dir/.hidden", ".hidden", "dir", ".hidden", O()},
      {"dir/name.", "name.", "dir", "name", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    auto parent = path_parent(c.path);
    // Compared as strings because equality of std::filesystem::path ignores repeated separators.
    EXPECT_EQ(parent ? O(parent->string()) : O(), c.parent) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(parent_or_dot("a").string(), ".");
  EXPECT_EQ(parent_or_dot("/").string(), ".");
  EXPECT_EQ(parent_or_dot("/x/y").string(), "/x");
  EXPECT_EQ(file_name_text("/x/b\xFF.mp3"), "b\xEF\xBF\xBD.mp3");
  EXPECT_EQ(file_name_text("/"), "");
}

TEST(Paths, ExtensionReplacementAndEquality) {
  EXPECT_EQ(with_extension("/x/01 - A.flac", "part").string(), "/x/01 - A.part");
  EXPECT_EQ(with_extension("/x/set", "wav").string(), "/x/set.wav");
  // The dot in front starts no extension, so the new one is added instead of replacing "cfg".
  EXPECT_EQ(with_extension("/x/.cfg", "tmp").string(), "/x/.cfg.tmp");
  EXPECT_EQ(with_extension("/x/a.b.c", "").string(), "/x/a.b");
  EXPECT_EQ(with_extension("/", "x").string(), "/");

  EXPECT_TRUE(path_equal("a//b/", "a/b"));
  EXPECT_TRUE(path_equal("/a/./b", "/a/b"));
  EXPECT_FALSE(path_equal("./a", "a"));
  EXPECT_FALSE(path_equal("/a", "a"));
  // If "a" were a symbolic link, "a/.." could lead elsewhere, so the two paths count as different.
  EXPECT_FALSE(path_equal("a/../b", "b"));
}

}  // namespace
}  // namespace korvanta
