// The stand-ins for outside programs in tests/fakes/: small scripts that log how they were
// started and replay scripted output (each script says how it is driven).
#pragma once

#include <filesystem>
#include <string_view>

namespace korvanta::testing {

// The path of the fake program `name` in the source tree.
std::filesystem::path fake_program(std::string_view name);

}  // namespace korvanta::testing
