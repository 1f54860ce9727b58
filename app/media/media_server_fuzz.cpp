// Request bytes are outside input: however they come, split however and at whatever pace, the
// reader must neither crash nor hold more than a line and a read, must read the same requests
// from any split, must refuse a head as late exactly when a piece of it comes after the deadline
// it gave, and must give a deadline whenever it holds bytes of a head; the token and range parsed
// from the requests must stay within what they were parsed from.
//
// Input: 8 bytes of a file length (little-endian), 1 byte choosing the size of the pieces the
// stream arrives in, 1 byte choosing the time between pieces (in steps of 8 ms, against a head
// deadline of 1 s), then the stream itself.
#include <algorithm>
#include <chrono>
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
using Step = RequestReader::Step;

constexpr std::chrono::milliseconds kDeadline{1000};

struct Read {
  std::vector<Request> requests;
  bool refused = false;
  bool late = false;
};

// The stream in pieces of `piece` bytes, `pace` apart; each request answered at once.
Read read(std::string_view bytes, size_t piece, std::chrono::milliseconds pace) {
  RequestReader reader(kDeadline);
  Read out;
  RequestReader::Clock::time_point now{};
  for (size_t at = 0; at < bytes.size() && !out.refused && !out.late; at += piece, now += pace) {
    const auto deadline = reader.deadline();
    const bool after_deadline = deadline && now > *deadline;
    reader.push(bytes.substr(at, piece), now);
    for (;;) {
      Request r;
      const Step step = reader.next(r);
      if (step == Step::request) {
        out.requests.push_back(std::move(r));
        reader.answered(now);
        continue;
      }
      out.refused = step == Step::refused;
      out.late = step == Step::late;
      break;
    }
    check(out.late == after_deadline);
    // Whatever waits is part of one line, below the limit.
    check(reader.buffered() < RequestReader::kMaxLine);
    // A connection that holds bytes of a head has a deadline to wait for, begun by now.
    const auto next_deadline = reader.deadline();
    if (!out.refused && !out.late && reader.buffered() > 0)
      check(next_deadline && *next_deadline - kDeadline <= now);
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
  if (size < 10) return 0;
  uint64_t length = 0;
  std::memcpy(&length, data, sizeof length);
  const size_t piece = data[8] % 97 + 1;
  const std::chrono::milliseconds pace{data[9] * 8};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 10), size - 10);

  const Read whole = read(bytes, bytes.size() + 1, pace);
  const Read pieces = read(bytes, piece, pace);
  check(!whole.late);
  if (pieces.late) {
    // Cut short: what was read before is what the whole stream gives first.
    check(pieces.requests.size() <= whole.requests.size() &&
          std::equal(pieces.requests.begin(), pieces.requests.end(), whole.requests.begin()));
  } else {
    check(whole.requests == pieces.requests && whole.refused == pieces.refused);
  }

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
