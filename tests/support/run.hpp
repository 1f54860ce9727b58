// Standard output of a shell command, for tests that compare with command-line tools (ffprobe,
// ffmpeg). A command that cannot start or exits with another status than 0 fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace korvanta::testing
