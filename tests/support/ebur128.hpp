// FFmpeg's ebur128 filter as the reference meter of loudness tests: the integrated loudness and
// the true peak of a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/numeric.hpp"
#include "tests/support/run.hpp"

namespace korvanta::testing {

struct Ebur128 {
  double lufs = 0;          // integrated loudness
  double true_peak_db = 0;  // true peak, dBFS
};

// The number after the last occurrence of `key` in `text`.
inline double number_after_last(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in ffmpeg's output:\n" << text;
    return 0;
  }
  size_t begin = at + key.size();
  while (begin < text.size() && text[begin] == ' ') ++begin;
  size_t end = begin;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  double v = 0;
  EXPECT_TRUE(parse_double(text.substr(begin, end - begin), v)) << text.substr(begin, end - begin);
  return v;
}

// The filter's integrated loudness from its frame metadata (three decimals; the summary has one)
// and its true peak from the summary.
inline Ebur128 ffmpeg_ebur128(const std::filesystem::path& p) {
  const std::string out =
      run("ffmpeg -nostdin -hide_banner -nostats -i '" + p.string() +
          "' -af ebur128=peak=true:metadata=1,ametadata=print:file=- -f null - 2>&1");
  return {number_after_last(out, "lavfi.r128.I="), number_after_last(out, "Peak:")};
}

}  // namespace korvanta::testing
