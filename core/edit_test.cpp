/*
 * Checks how an edit's splits and silences turn into tracks, and how titles, cut ranges, the plan
 * of a shortened copy and the position lookups follow from them. Small edits are built by hand,
 * passed through the const queries and compared with expected values worked out by hand. For the
 * tracks there is also a second, plainer implementation that serves as the reference for tables
 * and random edits, including lists that are unsorted or overlap. Titles and cuts are asked both
 * of the edit and of tracks already built, since the two ways must agree.
 */
#include "core/edit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/edit_testing.hpp"

namespace korvanta::core {

// Failed checks show a track as its index and ranges.
void PrintTo(const Track& t, std::ostream* os) {
  *os << fmt::format("#{} [{}, {}) audio [{}, {})", t.index, t.start, t.end, t.audio_start,
                     t.audio_end);
}

namespace {

using edit_testing::C;
using edit_testing::S;
using edit_testing::split;

RecordingEdit edit_with(std::vector<Split> splits, std::vector<Silence> silences = {}) {
  RecordingEdit e;
  e.splits = std::move(splits);
  e.silences = std::move(silences);
  return e;
}

// Reduces tracks to their audio ranges, so that a case need not spell out metadata, index and full
// range.
std::vector<std::pair<uint64_t, uint64_t>> audio_ranges(const std::vector<Track>& tracks) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  out.reserve(tracks.size());
  for (const Track& t : tracks) out.emplace_back(t.audio_start, t.audio_end);
  return out;
}

// Splits at 100, 500 and 900 in 600 frames still give four tracks: the third is cut from [500,
// 900) to [500, 600), and the last collapses to [600, 600) instead of vanishing, so track i always
// belongs to split i - 1.
TEST(Tracks, FullRangesClampToTheLength) {
  auto tracks = edit_with({split(100), split(500), split(900)}).tracks(600);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].start, 0u);
  EXPECT_EQ(tracks[0].end, 100u);
  EXPECT_EQ(tracks[2].start, 500u);
  EXPECT_EQ(tracks[2].end, 600u);
  EXPECT_EQ(tracks[3].start, 600u);  // a split beyond the end gives an empty [T, T)
  EXPECT_EQ(tracks[3].end, 600u);
  EXPECT_FALSE(tracks[3].kept());
  EXPECT_EQ(tracks[3].index, 3u);

  // Without splits the head part alone covers the whole recording.
  auto one = RecordingEdit{}.tracks(1000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(audio_ranges(one), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1000}}));
}

TEST(Tracks, AudioRangesTrimmedByCutSilencesOnly) {
  struct Case {
    const char* what;
    std::vector<Split> splits;
    std::vector<Silence> silences;
    uint64_t total;
    // One range per track in track order, so one entry more than there are splits.
    std::vector<std::pair<uint64_t, uint64_t>> audio;
  };
  const Case cases[] = {
      {"cut silences trim both edges",
       {split(1000)},
       {{0, 100, false}, {900, 1100, false}},
       2000,
       {{100, 900}, {1100, 2000}}},
      {"kept silences never trim",
       {split(1000)},
       {{0, 100, true}, {900, 1100, true}},
       2000,
       {{0, 1000}, {1000, 2000}}},
      {"a part wholly inside a cut silence is empty at its end",
       {split(100), split(200)},
       {{50, 300, false}},
       1000,
       {{0, 50}, {200, 200}, {300, 1000}}},
      {"a silence to the end trims the last track",
       {split(1000)},
       {{1500, kToEnd, false}},
       2000,
       {{0, 1000}, {1000, 1500}}},
      {"a silence to the end that starts before the track empties it",
       {split(1000)},
       {{800, kToEnd, false}},
       2000,
       {{0, 800}, {2000, 2000}}},
      {"a position equal to a silence end lies outside it",
       {split(1000)},
       {{500, 1000, false}},
       2000,
       {{0, 500}, {1000, 2000}}},
  };
  for (const Case& c : cases) {
    auto tracks = edit_with(c.splits, c.silences).tracks(c.total);
    EXPECT_EQ(audio_ranges(tracks), c.audio) << c.what;
  }
}

TEST(Tracks, TrackIsACopyThatSurvivesTheEdit) {
  RecordingEdit e = edit_with({split(10, S, "B")});
  auto tracks = e.tracks(100);
  // Destroys the split that track 1 was built from; a track that referred to it instead of copying
  // its metadata would dangle in the check below.
  e.splits.clear();
  EXPECT_EQ(tracks[1].meta.title, "B");
}

TEST(Tracks, HandEditedListsNeverWrap) {
  // Unsorted splits, overlapping silences and the largest length give empty or clamped ranges.
  RecordingEdit e = edit_with({split(kToEnd), split(5), split(kToEnd - 1)},
                              {{10, 2, false}, {0, kToEnd, false}, {3, 4, false}});
  // The totals are an empty recording, a length between the split positions, and the largest
  // length, where adding anything to a position would wrap.
  for (uint64_t total : {uint64_t{0}, uint64_t{7}, kToEnd}) {
    const auto tracks = e.tracks(total);
    // The order of t.start and t.end is deliberately not checked, as unsorted splits can reverse
    // it: with a total of 7 the second track starts at min(kToEnd, 7) = 7 and ends at min(5, 7) =
    // 5. Only the audio range must stay ordered.
    for (const Track& t : tracks) {
      EXPECT_LE(t.audio_start, t.audio_end);
      EXPECT_LE(t.end, total);
    }
    const auto cut = e.cut_ranges(total);
    for (const SampleRange& r : cut) {
      EXPECT_LT(r.start, r.end) << total;
      EXPECT_LE(r.end, total);
    }
    EXPECT_EQ(any_cut(tracks), !cut.empty()) << total;
    // Titles keep one slot per track, even for tracks that show nothing, so both lists can be
    // walked with the same index.
    EXPECT_EQ(e.track_titles(total).size(), tracks.size());
    const ApplyCutsPlan plan = e.plan_apply_cuts(total);
    uint64_t kept = 0;
    for (const SampleRange& r : plan.kept) {
      EXPECT_LE(r.start, r.end);
      EXPECT_LE(r.end, total);
      kept += r.end - r.start;
    }
    // The copy's splits lie inside the copy, which is no longer than what was kept.
    for (const Split& s : plan.copy.splits) EXPECT_LE(s.at, std::min(kept, total)) << total;
  }
}

// The tracks found the direct way: for each track, every silence in list order until the first
// cut one that holds its start, and again for its end.
std::vector<Track> tracks_by_scanning(const RecordingEdit& e, uint64_t total) {
  const size_t n = e.splits.size();
  std::vector<Track> out;
  for (size_t i = 0; i <= n; ++i) {
    Track t;
    t.index = i;
    t.meta = i == 0 ? e.head : e.splits[i - 1].track;
    // Both edges are clamped to the total, so a split past the end gives an empty track.
    t.start = i == 0 ? 0 : std::min(e.splits[i - 1].at, total);
    t.end = i < n ? std::min(e.splits[i].at, total) : total;
    t.audio_start = t.start;
    for (const Silence& s : e.silences) {
      // The start is the track's first frame, so it must lie in the half-open silence: a start of
      // 100 is inside [100, 200) but outside [0, 100).
      if (!s.keep && s.start <= t.start && t.start < s.end) {
        t.audio_start = std::min(t.end, s.end);
        break;
      }
    }
    t.audio_end = t.end;
    for (const Silence& s : e.silences) {
      // The end is one past the last frame, so the comparisons shift: an end of 100 is inside [0,
      // 100) but outside [100, 200). With touching silences, one boundary therefore meets a
      // different silence from each side.
      if (!s.keep && s.start < t.end && t.end <= s.end) {
        // A silence may begin before the track, and the audio must not reach back past the track's
        // own start.
        t.audio_end = std::max(s.start, t.start);
        break;
      }
    }
    // A track wholly inside a cut silence has its edges crossed by now. For track [100, 200) and
    // silence [50, 300), the start became 200 and the end 100; raising the end gives the empty
    // range [200, 200).
    t.audio_end = std::max(t.audio_end, t.audio_start);
    out.push_back(std::move(t));
  }
  return out;
}

// Writes the whole input into the failure message, so that a failing random round can be turned
// into a table case.
std::string text_of(const RecordingEdit& e, uint64_t total) {
  std::string text = fmt::format("total {}, splits", total);
  for (const Split& s : e.splits) text += fmt::format(" {}", s.at);
  text += ", silences";
  for (const Silence& s : e.silences)
    text += fmt::format(" [{}, {}){}", s.start, s.end, s.keep ? " kept" : "");
  return text;
}

// A loaded cut list is not repaired, so every list the file can hold must give the tracks of the
// direct scan: the first cut silence in list order wins, whatever the order or overlap.
TEST(Tracks, SameAsScanningEverySilenceForAnyLists) {
  struct Case {
    const char* what;
    std::vector<uint64_t> splits;
    std::vector<Silence> silences;
    std::vector<uint64_t> totals;
  };
  // In the overlapping case, boundary 100 lies in all three silences. The first listed, [40, 200),
  // decides, so the second track's audio starts at 200, not at 150 or 120. An implementation that
  // sorts the silences or searches by position must still keep this choice.
  const Case cases[] = {
      {"empty lists", {}, {}, {0, 1000, kToEnd}},
      {"splits at 0 and past the total", {0, 50, 2000}, {{0, 10, false}, {40, 60, false}}, {1000}},
      {"overlapping: the first in list order, not the earliest or the shortest",
       {100},
       {{40, 200, false}, {0, 150, false}, {90, 120, false}},
       {1000, 150}},
      {"a kept silence first, a cut one inside it",
       {200},
       {{0, 500, true}, {100, 300, false}, {150, 250, false}},
       {1000}},
      {"unsorted silences",
       {150, 850},
       {{800, 900, false}, {100, 200, false}, {150, 850, false}},
       {1000}},
      {"silences past the end and to the end",
       {500, 1200},
       {{1500, 2500, false}, {900, kToEnd, false}, {400, 600, true}},
       {1000, kToEnd}},
      {"empty and inverted silences",
       {100, 200, 300},
       {{100, 100, false}, {300, 200, false}, {0, kToEnd, true}},
       {400}},
      {"unsorted and repeated splits",
       {700, 100, 100, kToEnd, 0},
       {{50, 150, false}, {650, 750, false}, {0, kToEnd, false}},
       {800, kToEnd}},
      {"nested silences listed after the one that holds them",
       {15, 16, 20},
       {{10, 20, false}, {0, 1000, false}, {15, 16, false}},
       {100}},
      {"boundaries at the ends of touching silences",
       {100, 200},
       {{100, 200, false}, {0, 100, false}, {200, 300, false}},
       {300, 1000}},
  };
  for (const Case& c : cases) {
    std::vector<Split> splits;
    for (uint64_t at : c.splits) splits.push_back(split(at));
    const RecordingEdit e = edit_with(splits, c.silences);
    for (uint64_t total : c.totals)
      EXPECT_EQ(e.tracks(total), tracks_by_scanning(e, total))
          << c.what << ": " << text_of(e, total);
  }

  // Random edits on few positions, so that boundaries often meet silence edges and silences
  // overlap; about half hold sorted lists without overlap, as the program writes them.
  std::mt19937 rng(41);
  // Sixty-four positions are few enough for boundaries and silence edges to coincide often, and
  // about one draw in sixteen is kToEnd to exercise the extreme value.
  const auto position = [&rng]() -> uint64_t { return rng() % 16 == 0 ? kToEnd : rng() % 64; };
  for (int round = 0; round < 400; ++round) {
    const bool written = rng() % 2 == 0;
    RecordingEdit e;
    for (size_t k = rng() % 12; k > 0; --k) e.splits.push_back(split(position()));
    if (written) {
      std::sort(e.splits.begin(), e.splits.end(),
                [](const Split& a, const Split& b) { return a.at < b.at; });
      // std::unique only removes neighbours, so it relies on the sort just before it.
      e.splits.erase(std::unique(e.splits.begin(), e.splits.end(),
                                 [](const Split& a, const Split& b) { return a.at == b.at; }),
                     e.splits.end());
      std::vector<uint64_t> edges;
      // An even number of edges, from 0 to 14. Sorted and taken in pairs, they give silences in
      // order that may touch or be empty but cannot overlap.
      for (size_t k = 2 * (rng() % 8); k > 0; --k) edges.push_back(rng() % 64);
      std::sort(edges.begin(), edges.end());
      // Written as k + 1 < size because size - 1 would wrap when there are no edges.
      for (size_t k = 0; k + 1 < edges.size(); k += 2)
        e.silences.push_back({edges[k], edges[k + 1], rng() % 4 == 0});
    } else {
      // Start and end are drawn independently here, so silences may be inverted, empty, nested or
      // out of order.
      for (size_t k = rng() % 16; k > 0; --k) {
        const uint64_t start = position();
        e.silences.push_back({start, position(), rng() % 4 == 0});
      }
    }
    // Covers an empty recording, a length that cuts through the positions, the largest length, and
    // a random one that may lie beyond every ordinary position.
    const uint64_t totals[] = {0, 32, kToEnd, rng() % 80};
    const uint64_t total = totals[rng() % 4];
    ASSERT_EQ(e.tracks(total), tracks_by_scanning(e, total)) << text_of(e, total);
  }
}

// A titled track shows no number but still uses one up, so the track after "Intro" is "Track 2".
// The left-out track uses none, so the last is "Track 3".
TEST(TrackTitles, CounterCountsKeptTracksOnly) {
  // titled, untitled, left out and untitled, untitled
  RecordingEdit e = edit_with({split(100), split(200, S, "", true), split(300)});
  e.head.title = "  Intro \xE2\x80\x83";
  auto titles = e.track_titles(400);
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "Intro");
  EXPECT_EQ(titles[1], "Track 2");
  EXPECT_EQ(titles[2], std::nullopt);
  EXPECT_EQ(titles[3], "Track 3");

  // A left-out track keeps its title; an empty track inside a cut silence shows nothing.
  RecordingEdit f =
      edit_with({split(100, S, "Gone", true), split(200), split(300)}, {{190, 310, false}});
  auto t2 = f.track_titles(400);
  EXPECT_EQ(t2[1], "Gone");
  EXPECT_EQ(t2[2], std::nullopt);

  // Written over the tracks and titles of another list, longer or shorter, they come out as
  // built afresh.
  std::vector<Track> tracks;
  std::vector<std::optional<std::string>> shown;
  // Both edits give four tracks, but slot 1 changes between "Track 2" and "Gone", so text left
  // over from the previous round would show.
  for (const RecordingEdit* edit : {&e, &f, &e, &f}) {
    edit->tracks(400, tracks);
    track_titles(tracks, shown);
    EXPECT_EQ(tracks, edit->tracks(400));
    EXPECT_EQ(shown, edit->track_titles(400));
  }
  // Now two tracks are written over four, so the surplus entries must go too.
  f.splits.resize(1);
  f.tracks(400, tracks);
  track_titles(tracks, shown);
  EXPECT_EQ(tracks, f.tracks(400));
  EXPECT_EQ(shown, f.track_titles(400));
  // In f only the head and the last track are kept: one is left out and one is empty, so the last
  // is number 2.
  EXPECT_EQ(t2[3], "Track 2");
}

TEST(SplitCounts, ConfirmedThenSuggested) {
  EXPECT_EQ(edit_with({split(1, C), split(2), split(3, C)}).split_counts(),
            (std::pair<size_t, size_t>{2, 1}));
}

TEST(CutRanges, MergesTouchingRanges) {
  // [x, s) from the end of track 0 and [s, y) from the start of track 1 become one.
  RecordingEdit e =
      edit_with({split(1000), split(3000, S, "", true)}, {{800, 1200, false}, {2500, 2600, true}});
  EXPECT_EQ(e.cut_ranges(4000), (std::vector<SampleRange>{{800, 1200}, {3000, 4000}}));

  RecordingEdit dropped = edit_with({split(100, S, "", true), split(200, S, "", true)});
  EXPECT_EQ(dropped.cut_ranges(300), (std::vector<SampleRange>{{100, 300}}));

  // Three tracks each contribute a piece, [50, 100), [100, 200) and [200, 300), which must join
  // into one range.
  RecordingEdit inside = edit_with({split(100), split(200)}, {{50, 300, false}});
  EXPECT_EQ(inside.cut_ranges(1000), (std::vector<SampleRange>{{50, 300}}));
  EXPECT_TRUE(RecordingEdit{}.cut_ranges(100).empty());

  // Whether anything is cut, told without the ranges: each of the above, a kept silence, and a
  // left-out track that holds nothing.
  const RecordingEdit kept_silence = edit_with({split(100)}, {{20, 40, true}});
  // The left-out track is [100, 100), so dropping it removes no frames and must not count as a
  // cut.
  const RecordingEdit empty_dropped = edit_with({split(100, S, "", true), split(100)});
  const std::pair<const RecordingEdit*, bool> cases[] = {{&e, true},
                                                         {&dropped, true},
                                                         {&inside, true},
                                                         {&kept_silence, false},
                                                         {&empty_dropped, false}};
  for (const auto& [edit, cut] : cases) {
    EXPECT_EQ(any_cut(edit->tracks(4000)), cut);
    EXPECT_EQ(!edit->cut_ranges(4000).empty(), cut);
  }
}

TEST(ApplyCutsPlan, SplitsAtSumsOfKeptLengths) {
  // Kept audio ranges [0, 100), [150, 400), [500, 600) give splits at 100 and 350.
  RecordingEdit e =
      edit_with({split(100, S, " B "), split(450, S, "Gone", true), split(480, C, "D")},
                {{100, 150, false}, {400, 500, false}});
  e.head = {"A", false};
  // Status and threshold are moved off their defaults so that the checks can tell a value that is
  // reset from one that is carried over.
  e.status = Status::Done;
  e.detect.threshold_db = -50;
  auto plan = e.plan_apply_cuts(600);
  // The second track [100, 450) loses its first 50 frames to one silence and its last 50 to the
  // other. The last track starts at 480 inside a silence, so its audio begins at 500.
  EXPECT_EQ(plan.kept, (std::vector<SampleRange>{{0, 100}, {150, 400}, {500, 600}}));
  const RecordingEdit& copy = plan.copy;
  EXPECT_EQ(copy.status, Status::Todo);
  EXPECT_EQ(copy.detect.threshold_db, -50.0f);
  EXPECT_TRUE(copy.detected);
  EXPECT_TRUE(copy.silences_detected);
  EXPECT_TRUE(copy.silences.empty());
  EXPECT_EQ(copy.head, (TrackMeta{"A", false}));
  // The kept lengths are 100, 250 and 100, so the second split falls at 100 + 250 = 350. The
  // left-out track adds neither length nor split, and the title " B " is carried over untrimmed.
  EXPECT_EQ(copy.splits, (std::vector<Split>{split(100, C, " B "), split(350, C, "D")}));

  // When everything is cut there is no kept track to supply a head, so the copy has the default
  // one.
  auto nothing = edit_with({}, {{0, kToEnd, false}}).plan_apply_cuts(100);
  EXPECT_TRUE(nothing.kept.empty());
  EXPECT_EQ(nothing.copy.head, TrackMeta{});
}

// Kept silences are found as well as cut ones, and the end frame itself is outside.
TEST(Lookups, SilenceAtHalfOpen) {
  RecordingEdit e = edit_with({}, {{100, 200, false}, {300, 400, true}});
  struct Case {
    uint64_t pos;
    std::optional<size_t> want;
  };
  for (Case c : {Case{99, {}}, Case{100, 0}, Case{199, 0}, Case{200, {}}, Case{300, 1},
                 Case{400, {}}, Case{kToEnd, {}}})
    EXPECT_EQ(e.silence_at(c.pos), c.want) << c.pos;
}

TEST(Lookups, PartNearestAndAdjacent) {
  RecordingEdit e = edit_with({split(100), split(200), split(300)});
  EXPECT_EQ(e.part_at(std::nullopt, 99), 0u);
  EXPECT_EQ(e.part_at(std::nullopt, 100), 1u);
  EXPECT_EQ(e.part_at(std::nullopt, 5000), 3u);
  // Selected split 1 starts part 2, and a valid selection wins over the position, here 0.
  EXPECT_EQ(e.part_at(1, 0), 2u);
  EXPECT_EQ(e.part_at(7, 250), 2u);  // a stale selection falls back to the position

  // The maximum distance is inclusive: 50 frames away matches a limit of 50, while a limit of 49
  // finds nothing.
  EXPECT_EQ(e.nearest_split(150, 50), 0u);  // equal distance: the earlier split
  EXPECT_EQ(e.nearest_split(160, 50), 1u);
  EXPECT_EQ(e.nearest_split(150, 49), std::nullopt);
  EXPECT_EQ(e.nearest_split(kToEnd, kToEnd), 2u);

  struct Case {
    std::optional<size_t> sel;
    uint64_t pos;
    bool forward;
    std::optional<size_t> want;
  };
  // With a valid selection the position is ignored; without one the search is strict, so a split
  // exactly at the position is skipped. A stale selection gives nothing, unlike in part_at:
  // SIZE_MAX going forward from 0 must not yield split 0, neither through the position nor by
  // wrapping on + 1.
  const Case cases[] = {
      {0, 0, true, 1},    {2, 0, true, {}},        {0, 0, false, {}},   {2, 0, false, 1},
      {{}, 100, true, 1}, {{}, 100, false, {}},    {{}, 301, false, 2}, {{}, 300, true, {}},
      {5, 0, false, {}},  {SIZE_MAX, 0, true, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(e.adjacent_split(c.sel, c.pos, c.forward), c.want)
        << (c.sel ? int(*c.sel) : -1) << " " << c.pos << " " << c.forward;
}

}  // namespace
}  // namespace korvanta::core
