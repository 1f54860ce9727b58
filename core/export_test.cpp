#include "core/export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/text.hpp"

namespace korvanta::core::export_ {
namespace {

// An edit of one 100-frame track per title; each track left out when its flag says so.
RecordingEdit edit_of(const std::vector<std::string>& titles, std::vector<bool> drop = {}) {
  drop.resize(titles.size(), false);
  RecordingEdit e;
  for (size_t i = 0; i < titles.size(); ++i) {
    const TrackMeta meta{titles[i], drop[i]};
    if (i == 0)
      e.head = meta;
    else
      e.splits.push_back(Split{100 * i, SplitState::Confirmed, std::nullopt, meta});
  }
  return e;
}

ExportSettings naming(std::string templ) {
  ExportSettings s;
  s.naming = std::move(templ);
  return s;
}

std::vector<std::string> names_of(const std::vector<ExportItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const ExportItem& item : items) out.push_back(item.name);
  return out;
}

std::vector<std::string> plan_names(const std::vector<std::string>& titles,
                                    const std::string& templ = "{title}",
                                    const std::string& source = "Set") {
  return names_of(plan(edit_of(titles), 100 * titles.size(), source, naming(templ)));
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ExportPlan, DefaultTemplateTitlesAndRanges) {
  RecordingEdit e = edit_of({"Intro", "", "  Song  "});
  const auto items = plan(e, 300, "Set", ExportSettings{});
  const std::vector<ExportItem> want = {
      {"Intro", "01 - Intro", 1, 3, 0, 100},
      {"Track 2", "02 - Track 2", 2, 3, 100, 200},
      {"Song", "03 - Song", 3, 3, 200, 300},
  };
  EXPECT_EQ(items, want);
}

TEST(ExportPlan, LeftOutAndSilencedTracksGetNoNumber) {
  // kept, left out, wholly inside a cut silence, kept with a cut silence at its start
  RecordingEdit e = edit_of({"", "dropped", "", ""}, {false, true, false, false});
  e.silences = {{180, 320, false}};
  const auto items = plan(e, 400, "Set", ExportSettings{});
  const std::vector<ExportItem> want = {
      {"Track 1", "01 - Track 1", 1, 2, 0, 100},
      {"Track 2", "02 - Track 2", 2, 2, 320, 400},
  };
  EXPECT_EQ(items, want);

  EXPECT_TRUE(plan(edit_of({"a", "b"}, {true, true}), 200, "Set", ExportSettings{}).empty());
  EXPECT_TRUE(plan(RecordingEdit{}, 0, "Set", ExportSettings{}).empty());
}

TEST(ExportPlan, NumberWidthFollowsTheCount) {
  struct Case {
    size_t count;
    std::string first, last;
  };
  const Case cases[] = {
      {1, "01", "01"},
      {9, "01", "09"},
      {99, "01", "99"},
      {100, "001", "100"},
  };
  for (const Case& c : cases) {
    const auto names = plan_names(std::vector<std::string>(c.count), "{nn}");
    ASSERT_EQ(names.size(), c.count);
    EXPECT_EQ(names.front(), c.first) << c.count;
    EXPECT_EQ(names.back(), c.last) << c.count;
  }
  EXPECT_EQ(plan_names(std::vector<std::string>(100), "{n}|{nn}")[6], "7_007");
}

TEST(ExportPlan, PlaceholdersAreReplacedInOrder) {
  struct Case {
    std::string templ, title, source, name;
  };
  const Case cases[] = {
      {"{n}. {title}", "Intro", "Set", "1. Intro"},
      {"{source} {nn}", "Intro", "Live: 2024", "Live_ 2024 01"},
      {"{nn}{n}{title}{source}", "t", "s", "011ts"},
      {"{title} / {title}", "a", "s", "a _ a"},
      {"plain", "Intro", "Set", "plain"},
      {"{NN} {Title} {x}", "Intro", "Set", "{NN} {Title} {x}"},
      // Text brought in by the title is replaced only by later steps.
      {"{title}", "{source}", "Stem", "Stem"},
      {"{title}", "{n}", "Stem", "{n}"},
      {"{title}", "{nn} {title}", "Stem", "{nn} {title}"},
      {"{source}", "x", "{title}", "{title}"},
      // A field's value never forms another field with the text around it, except the title,
      // which the last step reads as text.
      {"{n{nn}}", "x", "S", "{n01}"},
      {"{{n}}", "x", "S", "{1}"},
      {"{ti{n}tle}", "x", "S", "{ti1tle}"},
      {"{nn}n}", "x", "S", "01n}"},
      {"{title}ce}", "{sour", "Stem", "Stem"},
      {"{{title}}{source}", "x}{source", "Stem", "{x}StemStem"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_names({c.title}, c.templ, c.source), std::vector<std::string>{c.name})
        << c.templ << " / " << c.title;
}

TEST(ExportPlan, DuplicateNamesGetTheTrackNumber) {
  struct Case {
    std::vector<std::string> titles, names;
  };
  const std::string long_title = repeat("a", 200);
  const std::string cut = repeat("a", 180);
  const Case cases[] = {
      {{"Song", "song", "SONG"}, {"Song", "song (2)", "SONG (3)"}},
      {{"\xC3\x89", "\xC3\xA9"}, {"\xC3\x89", "\xC3\xA9"}},  // É and é differ beyond ASCII
      {{"a", "b", "A", "B"}, {"a", "b", "A (3)", "B (4)"}},
      {{"a:b", "a/b"}, {"a_b", "a_b (2)"}},  // equal once sanitised
      {{"...", ""}, {"untitled", "Track 2"}},
      {{"...", "", "untitled"}, {"untitled", "Track 2", "untitled (3)"}},
      // A suffixed name that is taken too is checked again.
      {{"x (3)", "x", "x"}, {"x (3)", "x", "x (4)"}},
      {{"x (4)", "x", "x (3)", "X"}, {"x (4)", "x", "x (3)", "X (5)"}},
      {{"x (3)", "x (4)", "x", "x"}, {"x (3)", "x (4)", "x", "x (5)"}},
      // The suffix comes after the cut, so a duplicate of a long name ends past 180 characters.
      {{long_title, long_title}, {cut, cut + " (2)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_names(c.titles), c.names) << c.titles.front();

  // A template without a placeholder names every track alike.
  EXPECT_EQ(plan_names({"", "", ""}, "Set"),
            (std::vector<std::string>{"Set", "Set (2)", "Set (3)"}));
}

// The names of a "{title}" plan as the duplicate rule first made them, each name compared with
// every earlier one: the reference that the plan's names must equal.
std::vector<std::string> reference_names(const std::vector<std::string>& titles) {
  std::vector<std::string> names;
  const auto taken = [&](std::string_view candidate) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& earlier) {
      return equal_ignoring_ascii_case(earlier, candidate);
    });
  };
  for (size_t i = 0; i < titles.size(); ++i) {
    const uint64_t n = i + 1;
    const std::string_view trimmed = trim(titles[i]);
    std::string name =
        sanitize_file_name(trimmed.empty() ? fmt::format("Track {}", n) : std::string(trimmed));
    if (taken(name)) {
      std::string suffixed;
      for (uint64_t k = n;; ++k) {
        suffixed = fmt::format("{} ({})", name, k);
        if (!taken(suffixed)) break;
      }
      name = std::move(suffixed);
    }
    names.push_back(std::move(name));
  }
  return names;
}

TEST(ExportPlan, UniqueNamesEqualTheReferenceRule) {
  const std::string a176 = repeat("a", 176);
  const std::string a180 = repeat("a", 180);
  const std::string a200 = repeat("a", 200);
  const std::string e150 = repeat("\xC3\xA9", 150);  // é: cut to 100 by the byte cap
  const std::vector<std::vector<std::string>> cases = {
      // duplicate titles
      {"Song", "Song", "Song", "Song"},
      {"a", "b", "a", "b", "a", "b"},
      // titles already in the suffix form that the rule makes, in either letter case
      {"x (3)", "x", "x"},
      {"x", "x (3)", "x (4)", "x (5)", "x", "x", "x", "x"},
      {"X (2)", "x", "x", "x (4)", "x"},
      {"a", "a", "a (2)", "a (2)", "a (2) (3)", "a (2)"},
      {"y (2)", "y (3)", "y", "y", "y (5)", "y", "y (9)", "y", "y", "y"},
      {"z (1)", "z", "z (0)", "z (02)", "z", "z"},
      // titles that collide only once cut to the length limits
      {a200 + "1", a200 + "2", a200 + "3"},
      {a176 + " (2)", a176, a176},
      {a180 + " (2)", a180, a200},
      {e150 + "x", e150 + "y", repeat("\xC3\xA9", 100) + " (2)"},
      // empty titles, and titles that sanitising leaves empty
      {"", "", "Track 2", "Track 3", "", "Track 1"},
      {"", "   ", "...", ". .. .", "untitled", "untitled (2)", ""},
      // case variants; letters beyond ASCII keep their case
      {"abc", "ABC", "aBc", "Abc (2)", "ABC (3)", "abc (4)"},
      {"\xC3\x89", "\xC3\xA9", "\xC3\x89", "\xC3\xA9"},
      {"\xC3\x9F", "SS", "ss", "Ss"},
      {"a:b", "a/b", "A|B", "a_b (2)"},
  };
  for (const auto& titles : cases)
    EXPECT_EQ(plan_names(titles), reference_names(titles)) << ::testing::PrintToString(titles);

  // Long plans drawn from a few bases and suffixes, so that suffixed names are often taken.
  const std::vector<std::string> bases = {"x", "X", "y", ""};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> titles(1 + rng() % 300);
    for (std::string& t : titles) {
      t = bases[rng() % bases.size()];
      if (rng() % 3 == 0) t += fmt::format(" ({})", rng() % (titles.size() + 5));
      if (rng() % 8 == 0) t += fmt::format(" ({})", rng() % 20);
    }
    ASSERT_EQ(plan_names(titles), reference_names(titles)) << ::testing::PrintToString(titles);
  }
}

// Titles made to collide: two base names in either letter case, often ending in a suffix such as
// " (3)" that the duplicate rule itself produces, sometimes with white space, dots or reserved
// characters that sanitising turns into the same name. No plan may hold two names that differ
// only in ASCII case.
TEST(ExportPlan, GeneratedPlansNeverRepeatANameIgnoringAsciiCase) {
  const std::vector<std::string> bases = {"x", "X", "y", "Y"};
  const std::vector<std::string> noise = {" ", ".", ":", "/", " (", "\xC3\xA9"};
  const std::vector<std::string> templates = {"{title}", "{title}", "{title} ({n})", "{n}{title}",
                                              "x"};
  std::mt19937 rng(4);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> titles(2 + rng() % 7);
    for (std::string& t : titles) {
      t = bases[rng() % bases.size()];
      if (rng() % 2) t += fmt::format(" ({})", 1 + rng() % 8);
      if (rng() % 2) t += fmt::format(" ({})", 1 + rng() % 8);
      if (rng() % 4 == 0) t += noise[rng() % noise.size()];
    }
    const std::string& templ = templates[rng() % templates.size()];
    const auto names = plan_names(titles, templ);
    ASSERT_EQ(names.size(), titles.size());

    std::set<std::string> folded;
    for (std::string name : names) {
      for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      folded.insert(name);
    }
    ASSERT_EQ(folded.size(), names.size())
        << "template " << templ << ", titles " << ::testing::PrintToString(titles);
  }
}

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Intro", "Intro"},
      {"a/b:c", "a_b_c"},
      {"\"*/:<>?\\|", "_________"},
      {"a\tb\nc\rd", "a_b_c_d"},
      {std::string("a\0b", 3), "a_b"},
      {"a\x7F"
       "b\xC2\x80"
       "c\xC2\x9F"
       "d",
       "a_b_c_d"},
      {"\xC2\x85x", "_x"},  // NEL is a control character first, so it is not trimmed
      {"Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xB5"},
      {"\xC2\xA0 x\xC2\xA0y \xE3\x80\x80", "x\xC2\xA0y"},  // Unicode white space at the ends only
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8 becomes U+FFFD
      // full stops and white space at the ends
      {"...", "untitled"},
      {" . x . ", "x"},
      {"..hidden", "hidden"},
      {"name.", "name"},
      {"a.b", "a.b"},
      {"01 - ...", "01 -"},
      {"x . . .", "x . ."},  // dots go once, then the space: an inner dot may end the name
      {". . . .", ". ."},
      // nothing left, or only a name that means a folder
      {"", "untitled"},
      {"   ", "untitled"},
      {". . .", "untitled"},
      {". .. .", "untitled"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SanitizeFileName, CutsToCharactersAndBytesAtABoundary) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {repeat("a", 180), repeat("a", 180)},
      {repeat("a", 200), repeat("a", 180)},
      {repeat("\xC3\xA9", 150), repeat("\xC3\xA9", 100)},         // 2 bytes each: 200 bytes
      {repeat("\xE2\x82\xAC", 100), repeat("\xE2\x82\xAC", 66)},  // 3 bytes each: 198 bytes
      {repeat("\xF0\x9F\x8E\xB5", 60), repeat("\xF0\x9F\x8E\xB5", 50)},
      {repeat("a", 150) + repeat("\xE2\x82\xAC", 30),
       repeat("a", 150) + repeat("\xE2\x82\xAC", 16)},
      {repeat("a", 179) + " b", repeat("a", 179) + " "},  // nothing is trimmed after the cut
      {"  " + repeat("a", 185), repeat("a", 180)},        // the ends are trimmed before it
  };
  for (const Case& c : cases) {
    const std::string out = sanitize_file_name(c.in);
    EXPECT_EQ(out, c.out) << c.in.size() << " bytes in";
    EXPECT_LE(out.size(), kMaxNameBytes);
    EXPECT_LE(utf8_length(out), kMaxNameChars);
    EXPECT_TRUE(utf8_valid(out));
  }
}

// ASCII names take a path of their own; a no-break space at the end (white space, trimmed first)
// sends the same text down the decoding path, which must give the same name.
TEST(SanitizeFileName, AsciiNamesAreMadeAsTheDecodingPathMakesThem) {
  std::mt19937 rng(7);
  const std::string alphabet = " .._a/:\t\x7f\x1f?Z";
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<size_t>(0, 220)(rng), ' ');
    for (char& c : text)
      c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    EXPECT_EQ(sanitize_file_name(text), sanitize_file_name(text + "\xC2\xA0")) << text;
  }
}

}  // namespace
}  // namespace korvanta::core::export_
