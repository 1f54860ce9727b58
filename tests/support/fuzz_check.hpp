// The fuzz targets' assertion: a broken promise stops the run where it was found, so that
// libFuzzer keeps the input.
#pragma once

namespace korvanta::testing {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace korvanta::testing
