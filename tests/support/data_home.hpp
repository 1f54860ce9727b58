// A data folder of the test's own: XDG_DATA_HOME points into a fresh temporary folder for the
// scope, so that the analysis caches of the code under test never touch the user's.
#pragma once

#include <filesystem>

#include "tests/support/env.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

class PrivateDataHome {
 public:
  PrivateDataHome() { env_.set("XDG_DATA_HOME", dir_.path().c_str()); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  Env env_;
};

}  // namespace korvanta::testing
