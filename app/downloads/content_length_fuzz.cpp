// A "content-length" header is outside bytes: the length read from it must be what a plain
// decimal conversion of the same text gives, and nothing else may read as a length.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/downloads/http.hpp"
#include "tests/support/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  // The rule, said another way: an optional "+", then digits only, converted whole without
  // overflow (digits are visible ASCII, so no other check is needed).
  std::optional<uint64_t> expected;
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) expected = n;
  }
  korvanta::testing::check(korvanta::http::content_length(value) == expected);
  return 0;
}
