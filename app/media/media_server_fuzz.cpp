// Request bytes are outside input: however they come, split however, the reader must neither
// crash nor hold more than a line and a read, must read the same requests from any split, and
// the token and range parsed from them must stay within what they were parsed from.
//
// Input: 8 bytes of a file length (little-endian), 1 byte choosing the size of the pieces the
// stream arrives in, then the stream itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/media_server.hpp"
#include "tests/support/fuzz_check.hpp"

namespace {

using namespace korvanta::media_server;
using korvanta::testing::check;

struct Read {
  std::vector<Request> requests;
  bool refused = false;
};

Read read(std::string_view bytes, size_t piece) {
  RequestReader reader;
  Read out;
  for (size_t at = 0; at < bytes.size() && !out.refused; at += piece) {
    reader.push(bytes.substr(at, piece));
    for (;;) {
      Request r;
      const RequestReader::Step step = reader.next(r);
      if (step == RequestReader::Step::request) {
        out.requests.push_back(std::move(r));
        continue;
      }
      out.refused = step == RequestReader::Step::refused;
      break;
    }
    // Whatever waits is part of one line, below the limit.
    check(reader.buffered() < RequestReader::kMaxLine);
  }
  return out;
}

void check_token(std::string_view text) {
  const std::string token = token_of(text);
  check(token.find_first_of("/?.") == std::string::npos);
  check(text.find(token) != std::string_view::npos);
}

void check_range(std::optional<std::string_view> value, uint64_t length) {
  const auto r = parse_range(value, length);
  if (r) check(r->first <= r->last && r->last < length);
  if (!value) check(length == 0 ? !r : r && r->first == 0 && r->last == length - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t length = 0;
  std::memcpy(&length, data, sizeof length);
  const size_t piece = data[8] % 97 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 9), size - 9);

  const Read whole = read(bytes, bytes.size() + 1);
  const Read pieces = read(bytes, piece);
  check(whole.requests == pieces.requests && whole.refused == pieces.refused);

  const uint64_t lengths[] = {length, length % 2048, std::numeric_limits<uint64_t>::max()};
  for (const Request& r : whole.requests) {
    check_token(r.target);
    for (uint64_t l : lengths) check_range(r.range, l);
  }
  check_token(bytes);
  for (uint64_t l : lengths) {
    check_range(bytes, l);
    check_range(std::nullopt, l);
  }
  return 0;
}
