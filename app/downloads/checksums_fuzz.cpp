// Published checksum files are outside bytes. Whatever they hold, a digest read from a list is
// the text before the first two spaces of one of its lines, and a digest read from a single-digest
// file is 64 lower-case hexadecimal digits that stand, in some case, between white space in it.
//
// Input: the asset name, a NUL byte, then the file's text (without a NUL the name is empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/downloads/checksums.hpp"
#include "core/text.hpp"
#include "tests/support/fuzz_check.hpp"

namespace {

using korvanta::testing::check;

bool hex_lower(std::string_view s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view name = nul == std::string_view::npos ? "" : input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  if (auto digest = korvanta::tools::listed_digest(text, name)) {
    check(digest->find('\n') == std::string::npos && digest->find("  ") == std::string::npos);
    // The line it came from: the digest at a line start, then two spaces and the name.
    bool found = false;
    for (size_t at = text.find(*digest + "  "); at != std::string_view::npos && !found;
         at = text.find(*digest + "  ", at + 1)) {
      if (at != 0 && text[at - 1] != '\n') continue;
      std::string_view rest = text.substr(at + digest->size() + 2);
      rest = rest.substr(0, rest.find('\n'));
      if (rest.ends_with('\r')) rest.remove_suffix(1);
      found = korvanta::trim(rest) == name;
    }
    check(found);
  }

  if (auto digest = korvanta::tools::single_digest(text)) {
    check(digest->size() == 64 && hex_lower(*digest));
    bool found = false;
    for (size_t at = 0; at + 64 <= text.size() && !found; ++at) {
      bool same = true;
      for (size_t i = 0; i < 64 && same; ++i) same = ascii_lower(text[at + i]) == (*digest)[i];
      found = same;
    }
    check(found);
  }
  return 0;
}
