#include "tests/support/fakes.hpp"

namespace korvanta::testing {

std::filesystem::path fake_program(std::string_view name) {
  return std::filesystem::path(KORVANTA_FAKES_DIR) / name;
}

}  // namespace korvanta::testing
