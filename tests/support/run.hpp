// Running a reference tool from a test: its standard output, with a failed test when it does not
// exit with 0; a path quoted for its command line; ffmpeg's decoding of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanta::testing {

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// A path as one word of a shell command (the tests' paths hold no quote).
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The file decoded by ffmpeg to interleaved 16-bit samples; `gapless` false keeps the priming and
// padding samples that the file's own tags mark for skipping.
inline std::vector<int16_t> ffmpeg_s16(const std::filesystem::path& p, bool gapless = true) {
  const std::string raw =
      run(std::string("ffmpeg -nostdin -v error ") + (gapless ? "" : "-flags2 +skip_manual ") +
          "-i " + quoted(p) + " -f s16le -");
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

}  // namespace korvanta::testing
