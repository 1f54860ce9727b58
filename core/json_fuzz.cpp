// Any text the JSON reader accepts must write (pretty) to a text that reads back as an equal
// value and writes to the same bytes again, with repeated keys reported or kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"

namespace {

void round_trip(std::string_view text, korvanta::core::json::ParseOptions options) {
  namespace json = korvanta::core::json;
  auto first = json::parse(text, options);
  if (!first) return;
  const std::string written = json::to_pretty(*first);
  auto again = json::parse(written, options);
  if (!again || !(*again == *first) || json::to_pretty(*again) != written) {
    std::fprintf(stderr, "JSON does not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, {false});
  round_trip(text, {true});
  return 0;
}
