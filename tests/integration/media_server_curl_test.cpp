// The media server as curl sees it: a byte range, a HEAD request, and two files fetched over one
// kept-alive connection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "app/media/media_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta {
namespace {

using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;

// Byte i is (i * 37 + seed) mod 256, so seed 1 gives 1, 38, 75. As 37 is odd, the pattern repeats
// only after 256 bytes, and two seeds below 256 differ at every index, which exposes shifted or
// swapped content.
std::string bytes_of(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return s;
}

// The arguments are spliced in unquoted, so callers quote paths and URLs themselves. The noproxy
// option keeps a proxy set in the environment out of the way.
std::string curl(const std::string& args) {
  return run("curl --silent --show-error --noproxy '*' " + args);
}

TEST(MediaServerCurl, RangeHeadAndTwoFilesOnOneConnection) {
  TempDir dir;
  const std::string clip = bytes_of(1000, 1), other = bytes_of(500, 2);
  write_file(dir / "clip.mp4", clip);
  write_file(dir / "other.MOV", other);
  const auto a = media_server::register_(dir / "clip.mp4");
  const auto b = media_server::register_(dir / "other.MOV");
  ASSERT_TRUE(a && b) << "the server did not start";

  // Both ends of a range count, so 900-999 is 100 bytes. The body goes to a file, leaving only the
  // -w text to compare; fmt turns each doubled brace into a single one.
  EXPECT_EQ(curl(fmt::format("-r 900-999 -o '{}' -w '%{{http_code}} %{{size_download}}' '{}'",
                             (dir / "part").string(), *a)),
            "206 100");
  EXPECT_EQ(read_file(dir / "part"), clip.substr(900));

  // The whole header block is compared, so an added or reordered header fails here.
  EXPECT_EQ(curl("-I '" + *a + "'"),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 1000\r\nCache-Control: no-store\r\n\r\n");

  // One connection made for both (the second transfer makes none).
  EXPECT_EQ(curl(fmt::format("-o '{}' -o '{}' -w '%{{num_connects}} %{{http_code}} "
                             "%{{size_download}}\\n' '{}' '{}'",
                             (dir / "a").string(), (dir / "b").string(), *a, *b)),
            "1 200 1000\n0 200 500\n");
  EXPECT_EQ(read_file(dir / "a"), clip);
  EXPECT_EQ(read_file(dir / "b"), other);
}

}  // namespace
}  // namespace korvanta
