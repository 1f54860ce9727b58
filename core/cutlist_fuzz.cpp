// Whatever the reader accepts as a cut list must save to a text that reads back as the same cut
// list and saves to the same bytes again: nothing is written that cannot be read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/cutlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using korvanta::core::Cutlist;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = Cutlist::parse(text);
  if (!first) return 0;
  const std::string saved = first->format();
  auto again = Cutlist::parse(saved);
  if (!again) {
    std::fprintf(stderr, "saved cut list does not read back: %s\n%s\n",
                 again.error().message().c_str(), saved.c_str());
    std::abort();
  }
  if (!(*again == *first)) {
    std::fprintf(stderr, "saved cut list reads back differently:\n%s\n", saved.c_str());
    std::abort();
  }
  if (again->format() != saved) {
    std::fprintf(stderr, "second save differs:\n%s\n", saved.c_str());
    std::abort();
  }
  return 0;
}
