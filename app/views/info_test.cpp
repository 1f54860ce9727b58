/*
 * Renders the view once for each row of a table and compares the whole HTML, so a changed order,
 * class or rounding fails the test.
 */
#include "app/views/info.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/views/testing.hpp"

namespace korvanta::views {
namespace {

using audio::Bitrate;
using testing::ViewTest;

// The texts go in unescaped, so a case with a character such as & or < would need its escaped form
// here. The array reference fixes the count at six: another length does not compile.
std::string chips(const std::string (&texts)[6]) {
  std::string html = "<div class=\"info\">";
  for (const std::string& t : texts) html += "<span class=\"chip\">" + t + "</span>";
  return html + "</div>";
}

TEST(InfoTest, SixChipsOfTheSourceFacts) {
  struct Case {
    audio::SourceInfo info;
    std::string texts[6];
  };
  // Frames are mostly written as rate times seconds: 22050 * 3725 lasts 3725 s, which shows as
  // 1:02:05.
  const Case cases[] = {
      {{"PCM 16-bit", 44100, 2, 60 * 44100, 10'584'044, Bitrate::pcm(16, 1411)},
       {"PCM 16-bit", "1411 kbps", "44.1 kHz", "stereo", "1:00", "10.1 MB"}},
      {{"MP3", 48000, 1, 48000 * 125, 1'048'576, Bitrate::vbr(128, 245, 320)},
       {"MP3", "VBR 128\u2013320 kbps (avg 245)", "48.0 kHz", "mono", "2:05", "1.0 MB"}},
      // 22.05 lies just above the tie; 2.25 and 1.25 MiB are exact ties and go to the even digit.
      {{"MP3", 22050, 6, 22050 * 3725, 3 * 1'048'576, Bitrate::cbr(192)},
       {"MP3", "CBR 192 kbps", "22.1 kHz", "6 ch", "1:02:05", "3.0 MB"}},
      {{"", 2250, 0, 0, 1'310'720, Bitrate::unknown()},
       {"", "bitrate unknown", "2.2 kHz", "0 ch", "0:00", "1.2 MB"}},
      {{"aac", 11025, 2, 11025, 0, Bitrate::estimated(96)},
       {"aac", "~96 kbps", "11.0 kHz", "stereo", "0:01", "0.0 MB"}},
  };
  for (const Case& c : cases) {
    // The bit rate text differs in every case, while the codec repeats and is once empty, so it
    // tells which case failed.
    SCOPED_TRACE(c.texts[1]);
    auto scan = std::make_shared<audio::Scan>();
    scan->info = c.info;
    // Set before the view is built, so that its render finds this case's facts.
    testing::shown_scan() = scan;
    ViewTest v(testing::with_scan<Info>);
    EXPECT_EQ(v.html(), chips(c.texts));
  }
}

}  // namespace
}  // namespace korvanta::views
