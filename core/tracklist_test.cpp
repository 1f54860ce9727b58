#include "core/tracklist.hpp"

#include <gtest/gtest.h>

namespace korvanta::core::tracklist {
namespace {

TEST(Tracklist, CleanTitle) {
  struct Case {
    const char* line;
    const char* title;
  };
  const Case cases[] = {
      {"1. Intro", "Intro"},
      {"01 - Song (03:45)", "Song"},
      {"[00:00] Song", "Song"},
      {"12:30 \u2022 Song \u2013", "Song"},
      {"1984 Song", "1984 Song"},  // four digits are not a track number
      {"3rd Song", "3rd Song"},    // a number must be followed by an end, space or separator
      {"1: Intro", "1: Intro"},    // the run takes the colon, and "1:" is no number or timestamp
      {"(2) Intro", "Intro"},
      {"Song [Live]", "Song [Live]"},
      {"Song - 1:02:03", "Song"},
      {"03:45", ""},
      // leading bullets, numbers and their separators
      {"- Song", "Song"},
      {"\u2013 \u2014 \u2022 * # Song", "Song"},
      {"1) Song", "Song"},
      {"1.Song", "Song"},
      {"001 | Song", "Song"},
      {"7\u2014Song", "Song"},
      {"#1 Song", "Song"},
      {"0001. Song", "0001. Song"},
      {"123:45 Song", "123:45 Song"},
      {"01:02:03 Song", "Song"},
      {"1:05 Song", "Song"},
      {"[01]Song", "[01]Song"},  // a bracketed number too must be followed by a separator
      {"[ 01 ] Song", "Song"},   // the token is trimmed
      {"(1] Song", "Song"},      // either bracket closes
      {"(Intro", "(Intro"},      // no closing bracket, no token
      {"[Intro] Song", "[Intro] Song"},
      {"1. 00:00 - Song", "Song"},
      // trailing timestamps and separators
      {"Song (1:05)", "Song"},
      {"Song ( 1:05 )", "Song"},
      {"Song [01:02:03]", "Song"},
      {"Song (Remix) (4:05)", "Song (Remix)"},
      {"Song (Remix)", "Song (Remix)"},
      {"Song (123:45)", "Song (123:45)"},
      {"Artist \u2013 Song | 1:02:03", "Artist \u2013 Song"},
      {"Song \u2014|", "Song"},
      {"Song - |", "Song -"},  // trailing separators stop at white space
      {"Song 5", "Song 5"},
      {"Song 1:05 2:10", "Song 1:05"},  // one trailing timestamp is cut, not every one
      {"(03:45)", ""},
      // white space is Unicode White_Space, code points decoded from UTF-8
      {"\u00a01.\u00a0Song\u3000", "Song"},
      {"\t 2 -\u2003Song\u00a0(03:45)\u00a0", "Song"},
      {"\xff Song", "\xef\xbf\xbd Song"},
      {"", ""},
      {"- \u2022 -", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clean_title(c.line), c.title);
  }
}

TEST(Tracklist, IsTimestamp) {
  for (const char* yes : {"1:05", "01:02:03", "0:0", "99:99"})
    EXPECT_TRUE(is_timestamp(yes)) << yes;
  for (const char* no : {"123:45", "1::2", ":12", "5", "", ":", "1:", "1:2:3:4", "1:05 ", "a1:05",
                         "1.05", "\uff11:05"})
    EXPECT_FALSE(is_timestamp(no)) << no;
}

TEST(Tracklist, ParseKeepsTheNonEmptyTitlesInOrder) {
  EXPECT_EQ(parse("1. Intro\r\n\r\n2. Song"), (std::vector<std::string>{"Intro", "Song"}));
  EXPECT_EQ(parse("A\n - \u2022 \nB\n"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parse("00:00 One\n03:45\n07:30 Two"), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(parse("\n\nLast"), (std::vector<std::string>{"Last"}));
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("\n\r\n").empty());
}

TEST(Tracklist, ApplyTitlesToKeptTracksOnly) {
  // Tracks [0, 50), [50, 100), [100, 200) left out, [200, 300), and [300, end) inside a cut
  // silence: three kept tracks.
  RecordingEdit edit;
  edit.head.title = "old head";
  edit.splits = {
      Split{50, SplitState::Confirmed, std::nullopt, {"", false}},
      Split{100, SplitState::Suggested, 2.0f, {"left out", true}},
      Split{200, SplitState::Suggested, std::nullopt, {"", false}},
      Split{300, SplitState::Confirmed, std::nullopt, {"in the silence", false}},
  };
  edit.silences = {Silence{290, kToEnd, false}};

  RecordingEdit five = edit;
  EXPECT_EQ(apply_titles(five, {"A", "B", "C", "D", "E"}), 3u);
  EXPECT_EQ(five.head, (TrackMeta{"A", false}));
  EXPECT_EQ(five.splits[0].track, (TrackMeta{"B", false}));
  EXPECT_EQ(five.splits[1].track, (TrackMeta{"left out", true}));
  EXPECT_EQ(five.splits[2].track, (TrackMeta{"C", false}));
  EXPECT_EQ(five.splits[3].track, (TrackMeta{"in the silence", false}));
  // Only titles change.
  EXPECT_EQ(five.splits[1].silence_secs, 2.0f);
  EXPECT_EQ(five.silences, edit.silences);

  RecordingEdit one = edit;
  EXPECT_EQ(apply_titles(one, {"Only"}), 1u);
  EXPECT_EQ(one.head.title, "Only");
  EXPECT_EQ(one.splits, edit.splits);  // tracks beyond the titles keep theirs

  RecordingEdit none = edit;
  EXPECT_EQ(apply_titles(none, {}), 0u);
  EXPECT_EQ(none, edit);

  // A left-out head is skipped too.
  RecordingEdit dropped_head = edit;
  dropped_head.head.drop = true;
  EXPECT_EQ(apply_titles(dropped_head, {"X", "Y", "Z"}), 2u);
  EXPECT_EQ(dropped_head.head.title, "old head");
  EXPECT_EQ(dropped_head.splits[0].track.title, "X");
  EXPECT_EQ(dropped_head.splits[2].track.title, "Y");
}

}  // namespace
}  // namespace korvanta::core::tracklist
