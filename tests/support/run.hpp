// Running a reference tool from a test: its standard output, with a failed test when it does not
// exit with 0.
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
