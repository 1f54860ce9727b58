/*
 * Checks the review bar by comparing its whole rendered HTML with strings built here from small
 * helpers. The table test makes a fresh view for each case, sets the recording list, the
 * selection, the cut-list entry and the selected split, then renders once. The second test keeps
 * one view and changes the App's cells under it, so that it shows the bar rendering again from
 * those cells while its props stay the same.
 */
#include "app/views/review_bar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using core::SplitState;
using testing::ViewTest;

// The bar around its status (the counters and the current-split line).
std::string bar(const std::string& status, const char* threshold, const char* min_silence) {
  // The stepper buttons carry U+2212, the real minus sign, while the values passed in, such as
  // "-45 dB", use the ASCII hyphen. The HTML is compared byte for byte, so the two must not be
  // swapped.
  return "<div class=\"review\"><div class=\"review-status\">" + status +
         "</div><div class=\"detect\"><span class=\"dim\">Silence below</span>"
         "<button>\u2212</button><span class=\"value\">" +
         threshold +
         "</span><button>+</button><span class=\"dim\">for at least</span>"
         "<button>\u2212</button><span class=\"value\">" +
         min_silence +
         "</span><button>+</button><button class=\"primary\" title=\"Replace unreviewed "
         "suggestions; confirmed splits are kept\">Re-detect</button></div></div>";
}
std::string counts(const char* tracks, const char* confirmed, const char* todo_class,
                   const char* todo) {
  return std::string("<span class=\"count\">") + tracks + "</span><span class=\"count ok\">" +
         confirmed + "</span><span class=\"" + todo_class + "\">" + todo + "</span>";
}
// The text goes in unescaped, so a text with markup characters would have to be passed already
// escaped.
std::string line(const char* cls, const std::string& text) {
  return std::string("<span class=\"") + cls + "\">" + text + "</span>";
}

// At 1000 Hz: a Confirmed split at 10 s that starts a left-out track, a Suggested one at 60 s
// suggested in a 2.4 s silence that is cut, a Suggested one at 135.25 s in a kept silence.
core::RecordingEdit three_splits() {
  core::RecordingEdit e;
  e.status = core::Status::InProgress;
  // Three splits part the recording into four tracks, one confirmed and two to review.
  e.splits = {{10'000, SplitState::Confirmed, std::nullopt, {"", true}},
              {60'000, SplitState::Suggested, 2.4f, {}},
              {135'250, SplitState::Suggested, std::nullopt, {}}};
  // The first range lasts 2'400 frames, the 2.4 s its split carries. The split at 135'250 lies
  // inside the second range but carries no length, so its line names the kept silence without a
  // duration.
  e.silences = {{59'000, 61'400, false}, {134'000, 136'000, true}};
  return e;
}

TEST(ReviewBarTest, CountersCurrentSplitAndDetectionValues) {
  const std::string three = counts("4 tracks", "1 confirmed", "count todo", "2 to review");
  const std::string next = line("current-split dim", "Press Tab or Enter to review the next split");
  // Expected whenever no suggested split is left, which includes an entry without splits.
  const std::string all_reviewed =
      line("current-split dim", "All splits reviewed \u00B7 \u2318Enter to mark done");
  core::RecordingEdit none;
  none.status = core::Status::InProgress;
  core::RecordingEdit done = none;
  done.status = core::Status::Done;
  // Flagged with its one split confirmed: the status alone does not change the line, as Done does.
  core::RecordingEdit confirmed_flagged = none;
  confirmed_flagged.status = core::Status::Flagged;
  confirmed_flagged.splits = {{5'000, SplitState::Confirmed, std::nullopt, {}}};
  core::RecordingEdit tuned = none;
  tuned.detect.threshold_db = -42.5f;  // a tie: to the even number
  tuned.detect.min_silence_secs = 0.25f;
  struct Case {
    const char* what;
    bool current;
    // Empty means that no entry is written to the cut list, unlike `none`, an entry without
    // splits, for which the bar is shown.
    std::optional<core::RecordingEdit> entry;
    // An index into the entry's splits. With three splits, 3 is one past the end and must read
    // like no selection.
    std::optional<size_t> split;
    std::string html;
  };
  const Case cases[] = {
      {"no current recording", false, three_splits(), std::nullopt, "<!---->"},
      {"no entry", true, std::nullopt, std::nullopt, "<!---->"},
      {"no splits", true, none, std::nullopt,
       bar(counts("1 tracks", "0 confirmed", "count", "0 to review") + all_reviewed, "-45 dB",
           "1.50 s")},
      {"no splits, done", true, done, std::nullopt,
       bar(counts("1 tracks", "0 confirmed", "count", "0 to review") +
               line("current-split ok", "\u2713 Marked done"),
           "-45 dB", "1.50 s")},
      {"all confirmed, flagged", true, confirmed_flagged, std::nullopt,
       bar(counts("2 tracks", "1 confirmed", "count", "0 to review") + all_reviewed, "-45 dB",
           "1.50 s")},
      {"tuned", true, tuned, std::nullopt,
       bar(counts("1 tracks", "0 confirmed", "count", "0 to review") + all_reviewed, "-42 dB",
           "0.25 s")},
      {"nothing selected", true, three_splits(), std::nullopt,
       bar(three + next, "-45 dB", "1.50 s")},
      {"a confirmed split outside every silence", true, three_splits(), 0,
       bar(three + line("current-split", "Split 1 at 00:10.000 \u00B7 confirmed"), "-45 dB",
           "1.50 s")},
      {"a suggested split in a cut silence", true, three_splits(), 1,
       bar(three + line("current-split",
                        "Split 2 at 01:00.000 \u00B7 2.4 s silence \u00B7 silence cut (G keeps "
                        "it) \u00B7 suggested"),
           "-45 dB", "1.50 s")},
      {"a split in a kept silence", true, three_splits(), 2,
       bar(three + line("current-split",
                        "Split 3 at 02:15.250 \u00B7 silence kept (G cuts it) \u00B7 suggested"),
           "-45 dB", "1.50 s")},
      {"a stale index", true, three_splits(), 3, bar(three + next, "-45 dB", "1.50 s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scan = std::make_shared<audio::Scan>();
    // At 1000 Hz a frame is a millisecond, so frame 135'250 reads as 02:15.250.
    scan->info.sample_rate = 1000;
    scan->info.frames = 200'000;
    testing::shown_scan() = scan;
    ViewTest v(testing::with_scan<ReviewBar>);
    v.app.recordings.set({"/m/a.wav"});
    // Without this the list still holds a.wav and the cut list its entry, yet nothing may be
    // drawn.
    if (c.current) v.app.selected.set(0);
    // The entry's key is the file name, not the path in the list.
    if (c.entry) v.app.cutlist.update([&](core::Cutlist& l) { l.recordings["a.wav"] = *c.entry; });
    v.app.selected_split.set(c.split);
    EXPECT_EQ(v.html(), c.html);
  }
}

// The bar follows the cut list and the recording selection without a prop change.
TEST(ReviewBarTest, FollowsTheCutListAndTheSelection) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = 1000;
  testing::shown_scan() = scan;
  ViewTest v(testing::with_scan<ReviewBar>);
  v.app.recordings.set({"/m/a.wav", "/m/b.wav"});
  v.app.selected.set(0);
  v.app.cutlist.update([](core::Cutlist& l) { l.recordings["a.wav"] = three_splits(); });
  EXPECT_NE(v.html().find("4 tracks"), std::string::npos);
  // The shown threshold goes from "-45 dB" to "-42 dB".
  v.app.threshold_up();
  EXPECT_NE(v.html().find("-42 dB"), std::string::npos);
  // Stepping the threshold changes the detection value only; the splits stay until a new detection
  // is asked for.
  EXPECT_EQ(v.app.cutlist.peek().recordings.at("a.wav").splits, three_splits().splits);
  v.app.selected.set(1);  // b.wav has no entry
  EXPECT_EQ(v.html(), "<!---->");
}

}  // namespace
}  // namespace korvanta::views
