// Any text the JSON reader accepts must write (pretty) to a text that reads back as an equal
// value and writes to the same bytes again, with repeated keys reported or kept. A number beyond
// the doubles reads as an infinity, which has no JSON form and is written as null.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"

namespace {

namespace json = korvanta::core::json;

void infinities_to_null(json::Value& v) {
  if (v.kind() == json::Value::Kind::Float && std::isinf(v.as_f64())) {
    v = json::Value();
  } else if (v.is_array()) {
    for (json::Value& item : v.items()) infinities_to_null(item);
  } else if (v.is_object()) {
    for (json::Member& m : v.members()) infinities_to_null(m.value);
  }
}

void round_trip(std::string_view text, json::ParseOptions options) {
  auto first = json::parse(text, options);
  if (!first) return;
  const std::string written = json::to_pretty(*first);
  infinities_to_null(*first);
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
