/*
 * Makes sure the generator has succeeded in this process before handing out a path, and turns
 * decoded counter samples back into frame numbers.
 */
#include "tests/support/fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace korvanta::testing {

std::filesystem::path fixture(std::string_view name) {
  static std::once_flag once;
  // A throw leaves the flag unset, so the next call runs the generator again.
  std::call_once(once, [] {
    // Quick when the stamp of the generated set matches; regenerates everything otherwise.
    const std::string cmd = std::string("bash '") + KORVANTA_FIXTURE_GENERATOR + "' '" +
                            KORVANTA_FIXTURE_DIR + "' '" + KORVANTA_FIXTURE_BYTES + "' >&2";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture generation failed");
  });
  std::filesystem::path p = std::filesystem::path(KORVANTA_FIXTURE_DIR) / name;
  if (!std::filesystem::exists(p)) throw std::runtime_error("no such fixture: " + p.string());
  return p;
}

std::filesystem::path source_dir() { return KORVANTA_SOURCE_DIR; }

uint64_t counter_frame(float channel0, float channel1, unsigned bits) {
  const double half = std::ldexp(1.0, static_cast<int>(bits) - 1);
  const auto part = [&](float v) {
    // Undoes the signed offset: at 16 bits, -1.0 gives 0 and 0.0 gives 32768.
    return static_cast<uint64_t>(std::llround(static_cast<double>(v) * half + half));
  };
  // At 16 bits, parts 5 and 2 give 5 + 2 * 65536 = 131077.
  return part(channel0) + (part(channel1) << bits);
}

}  // namespace korvanta::testing
