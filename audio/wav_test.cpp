/*
 * Checks the chunk walk against small WAV files built in memory and one fixture file. Each built
 * case is written to a temporary directory and opened again, so the walk runs on real file sizes,
 * seeks and reads. One test covers what the walk accepts and the values it returns, the other the
 * exact message of each refusal.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_bytes.hpp"

namespace korvanta::audio::export_ {
namespace {

using testing::Bytes;
using testing::chunk;
using testing::fixture;
using testing::fmt_body;
using testing::riff;
using testing::TempDir;

Result<WavLayout> layout_of(const Bytes& bytes) {
  TempDir dir;
  testing::write_file(dir / "x.wav", std::string(bytes.begin(), bytes.end()));
  // Declared after dir, so the file is closed before the directory object is destroyed. The
  // returned layout owns its fmt bytes and needs neither.
  core::File f = *core::File::open(dir / "x.wav");
  return read_wav_layout(f);
}

// --- WAV structure --------------------------------------------------------------------------------

TEST(ReadWavLayout, WalksTheChunks) {
  const Bytes fmt = fmt_body(2, 1);  // 17 bytes: odd, padded in the file
  const Bytes data{1, 2, 3, 4, 5, 6};
  auto l = layout_of(riff({chunk("LIST", {9, 9, 9}), chunk("fmt ", fmt_body(4)), chunk("fmt ", fmt),
                           chunk("fact", {0, 0, 0, 0}), chunk("data", data)}));
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->fmt, fmt);  // the later fmt chunk replaces the earlier one
  EXPECT_EQ(l->block_align, 2);
  // RIFF header 12, LIST 8 + 3 + 1 pad, first fmt 8 + 16, second fmt 8 + 17 + 1 pad, fact 8 + 4,
  // then the data chunk's own header: 94. Missing either pad would shift the result.
  EXPECT_EQ(l->data_offset, 12u + 12 + 24 + 26 + 12 + 8);
  EXPECT_EQ(l->data_len, 6u);

  // A data chunk that claims more than the file holds is cut at the file's end.
  auto cut = layout_of(riff({chunk("fmt ", fmt_body(2)), chunk("data", data, 1000)}));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->data_len, 6u);

  auto real = [] {
    core::File f = *core::File::open(fixture("counter16.wav"));
    return read_wav_layout(f);
  }();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->data_offset, 44u);
  EXPECT_EQ(real->data_len, 220500u * 4);
  EXPECT_EQ(real->block_align, 4);
}

TEST(ReadWavLayout, RefusesWhatItCannotCopy) {
  Bytes rf64 = riff({chunk("fmt ", fmt_body(2)), chunk("data", {1, 2})});
  // Only the leading tag changes, so the refusal can come from nothing else in an otherwise
  // readable file.
  std::copy_n("RF64", 4, rf64.begin());
  // The oversized LIST sends the walk past the end, which reads as a missing data chunk, while an
  // oversized fmt is reported as too short. The 12-byte fmt is complete but ends just before the
  // block alignment.
  const std::pair<Bytes, const char*> cases[] = {
      {rf64, "not a RIFF/WAVE file (RF64 and others aren't supported yet)"},
      {Bytes{'R', 'I', 'F', 'F', 0, 0},
       "not a RIFF/WAVE file (RF64 and others aren't supported yet)"},
      {riff({chunk("fmt ", fmt_body(2))}), "no data chunk"},
      {riff({chunk("fmt ", fmt_body(2)), chunk("LIST", {}, 0x7FFFFFFF)}), "no data chunk"},
      {riff({chunk("data", {1, 2}), chunk("fmt ", fmt_body(2))}), "data chunk before fmt chunk"},
      {riff({chunk("fmt ", fmt_body(0)), chunk("data", {1, 2})}), "invalid block alignment"},
      {riff({chunk("fmt ", Bytes(12, 1)), chunk("data", {1, 2})}), "fmt chunk too short"},
      {riff({chunk("fmt ", fmt_body(2), 0xFFFFFFF0)}), "fmt chunk too short"},
  };
  for (const auto& [bytes, message] : cases) {
    auto l = layout_of(bytes);
    ASSERT_FALSE(l) << message;
    EXPECT_EQ(l.error().message(), message);
  }
}

}  // namespace
}  // namespace korvanta::audio::export_
