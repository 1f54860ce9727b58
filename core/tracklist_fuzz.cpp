// Pasted tracklists are arbitrary text: cleaning them must end, never read out of bounds, and give
// only non-empty, trimmed, well-formed titles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "core/tracklist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& title : korvanta::core::tracklist::parse(text)) {
    if (title.empty() || !korvanta::utf8_valid(title) || korvanta::trim(title) != title) abort();
  }
  korvanta::core::tracklist::is_timestamp(text);
  return 0;
}
