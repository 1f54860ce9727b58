/*
 * Exercises the HTTP client against a local release host that serves bodies put under paths and
 * misbehaves as a JSON table of modes tells it to. Each test sets up its paths, then runs a table
 * of cases through `get`, `get_text` or `get_file` and compares the bytes, the lengths or the
 * error text. The expected errors include curl's and the system's own wording, so a different
 * libcurl may need new strings here.
 */
#include "app/downloads/http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::http {
namespace {

using korvanta::testing::ReleaseHost;

// The two twenty-digit rows sit on either side of the 64-bit limit: the largest value is accepted
// and one more is absent, not wrapped to 0.
TEST(Http, ContentLength) {
  struct Case {
    std::string_view value;
    std::optional<uint64_t> length;
  };
  const Case cases[] = {
      {"0", 0},
      {"123", 123},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) EXPECT_EQ(content_length(c.value), c.length) << c.value;
}

// GoogleTest builds a new fixture for every test, so paths and modes set on the host in one test
// are not seen by another.
class HttpTest : public ::testing::Test {
 protected:
  Options options() const {
    Options o;
    o.ca_file = host.ca_file();
    return o;
  }
  ReleaseHost host;
};

TEST_F(HttpTest, Text) {
  host.put("/small", "hello\n");
  host.put("/cap", std::string(1000, 'x'));
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and here nothing follows it, so the body
  // is malformed.
  host.put("/latin1", "caf\xe9");
  // "/loop" redirects to itself and so uses up the default of ten redirects. "/cap-chunked"
  // reaches a chunked answer through a redirect, which leaves only the count of received bytes to
  // enforce the cap.
  host.set_modes(R"({"/cap-chunked": {"redirect": "/cap"}, "/cap": {"chunked": true},
                     "/loop": {"redirect": "/loop"}, "/stall": {"stall": 30}})");
  host.put("/stall", std::string(200'000, 'x'));
  struct Case {
    std::string path;
    uint64_t cap;
    std::chrono::milliseconds timeout;
    bool trusted;
    std::optional<std::string> text;  // absent: a failure with `error`
    std::string error;
    bool by_name = false;  // "localhost", which the certificate does not name
  };
  const std::chrono::milliseconds none{0};
  // The caps of 1000 and 999 on a body of 1000 bytes pin the boundary: exactly the limit passes,
  // one byte over fails.
  const Case cases[] = {
      {"/small", kTextLimit, none, true, "hello\n", ""},
      // The cap also holds for a body without a length.
      {"/cap-chunked", 1000, none, true, std::string(1000, 'x'), ""},
      {"/cap-chunked", 999, none, true, std::nullopt, "the body is larger than 999 bytes"},
      {"/latin1", kTextLimit, none, true, std::nullopt, "the body is not valid UTF-8 text"},
      {"/missing", kTextLimit, none, true, std::nullopt, "The requested URL returned error: 404"},
      {"/loop", kTextLimit, none, true, std::nullopt, "Maximum (10) redirects followed"},
      // The host's certificate is unknown without its CA file.
      {"/small", kTextLimit, none, false, std::nullopt,
       "SSL certificate problem: self-signed certificate"},
      // ... and a trusted certificate must name the host.
      {"/small", kTextLimit, none, true, std::nullopt,
       "SSL: no alternative certificate subject name matches target host name 'localhost'", true},
      {"/stall", kTextLimit, std::chrono::milliseconds(500), true, std::nullopt,
       "Operation timed out after"},
  };
  for (const Case& c : cases) {
    Options o = options();
    o.timeout = c.timeout;
    if (!c.trusted) o.ca_file.clear();  // the system store
    const auto start = std::chrono::steady_clock::now();
    // Only the host name changes: the last colon in the URL is the one before the port, so the
    // same server is reached under a name its certificate lacks.
    const std::string base =
        c.by_name ? "https://localhost:" + host.url().substr(host.url().rfind(':') + 1)
                  : host.url();
    auto got = get_text(base + c.path, o, c.cap);
    SCOPED_TRACE(c.path);
    if (c.text) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got);
      // A prefix is compared because curl's timeout text goes on with figures that vary from run
      // to run.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
    if (c.timeout.count() > 0) {
      // The bound is well above the 500 ms limit to allow for a slow machine, yet still shows that
      // the timeout ended the request.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
  }
}

// The length handed with each chunk is the final answer's: a redirect's own length does not
// carry over to a chunked answer behind it.
TEST_F(HttpTest, LengthOfTheFinalAnswer) {
  // Larger than two full chunks (2 * 65,536 = 131,072), so at least three calls arrive and the
  // length is checked on later chunks as well as the first.
  const std::string body(150'000, 'y');
  host.put("/plain", body);
  host.put("/chunked", body);
  host.put("/zero", body);
  host.set_modes(R"({"/to-chunked": {"redirect": "/chunked"}, "/chunked": {"chunked": true},
                     "/to-plain": {"redirect": "/plain"}, "/zero": {"length": "0"}})");
  struct Case {
    std::string path;
    std::optional<uint64_t> length;
  };
  const Case cases[] = {
      {"/plain", body.size()},
      {"/to-plain", body.size()},
      {"/to-chunked", std::nullopt},
      {"/zero", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<uint64_t>> lengths;
    size_t received = 0;
    const Receiver receiver{[&](std::string_view bytes, std::optional<uint64_t> length) {
                              lengths.push_back(length);
                              received += bytes.size();
                              return ok();
                            },
                            nullptr};
    auto got = get(host.url() + c.path, options(), receiver);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(received, body.size()) << c.path;
    // Without this the loop below would pass on an empty list, having checked nothing.
    ASSERT_FALSE(lengths.empty());
    for (const auto& l : lengths) EXPECT_EQ(l, c.length) << c.path;
  }
}

TEST_F(HttpTest, AFileGetsTheBodyOrFailsWithTheClientsOrTheSystemsText) {
  korvanta::testing::TempDir tmp;
  host.put("/short", std::string(100'000, 'z'));
  // The host closes early: of 100,000 announced bytes, curl's expected message counts 50,000 as
  // still missing.
  host.set_modes(R"({"/short": {"truncate": true}})");
  host.put("/whole", "the body");
  struct Case {
    std::string path;
    std::string error;      // empty: the body arrives
    // With a limit of 4 the 8 bytes of "the body" cannot all be written. The row expects the
    // system's text, which shows that the file's error wins over curl's general write error.
    rlim_t file_limit = 0;  // when not 0, writes beyond this many bytes fail
  };
  const Case cases[] = {
      {"/whole", ""},
      {"/missing", "The requested URL returned error: 404"},
      {"/short", "transfer closed with 50000 bytes remaining to read"},
      {"/whole", "File too large", 4},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Numbered by row because "/whole" appears twice and each case needs its own file.
    const auto to = tmp / fmt::format("out-{}", row++);
    auto file = core::File::create_temp(to);
    ASSERT_TRUE(file);
    std::optional<korvanta::testing::FileSizeLimit> limit;
    if (c.file_limit) limit.emplace(c.file_limit);
    auto got = get_file(host.url() + c.path, *file, options(), {});
    // Lifted before the checks, so the limit covers only the writes made by `get_file`.
    limit.reset();
    EXPECT_EQ(got ? "" : got.error().message(), c.error);
    if (c.error.empty()) {
      // The file is still open here, so the bytes must be visible through its path without a
      // close.
      EXPECT_EQ(korvanta::testing::read_file(to), "the body");
    }
  }
}

}  // namespace
}  // namespace korvanta::http
