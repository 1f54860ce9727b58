#include "app/downloads/checksums.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvanta::tools {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(Checksums, ListedDigest) {
  struct Case {
    std::string list;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {kA + "  yt-dlp\n" + kB + "  yt-dlp_linux\n", kB},
      // The name is compared whole: the zipapp's "yt-dlp" line does not name "yt-dlp_linux".
      {kA + "  yt-dlp\n", std::nullopt},
      {kA + "  yt-dlp_linux.zip\n", std::nullopt},
      // One space between hash and name is no entry.
      {kA + " yt-dlp_linux\n", std::nullopt},
      // The name is trimmed (spaces, a carriage return, other white space); the hash is not.
      {kB + "  yt-dlp_linux  \r\n", kB},
      {kB + "  \u00a0yt-dlp_linux\t", kB},
      {" " + kB + "  yt-dlp_linux", " " + kB},
      // Split at the first two spaces: a hash holding "  " leaves the rest as the name.
      {"x  " + kB + "  yt-dlp_linux", std::nullopt},
      // The first matching line wins, and its digest comes unchanged (the caller lowers it).
      {"ABC  yt-dlp_linux\n" + kB + "  yt-dlp_linux\n", "ABC"},
      {"  yt-dlp_linux\n", ""},
      {"\n\n" + kA + "  yt-dlp_linux", kA},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed_digest(c.list, "yt-dlp_linux"), c.digest) << c.list;
  }
}

TEST(Checksums, SingleDigest) {
  const std::string upper(64, 'F');
  struct Case {
    std::string text;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {kA, kA},
      {kA + "  deno-x86_64-unknown-linux-gnu.zip\n", kA},
      {"SHA256: " + kB + " deno.zip", kB},
      {upper, std::string(64, 'f')},
      // 63 and 65 digits are passed over; the next piece of 64 is taken.
      {std::string(63, 'a') + " " + std::string(65, 'a') + "\n" + kB, kB},
      {std::string(63, 'a'), std::nullopt},
      // Any Unicode white space separates pieces; anything else is part of the piece.
      {"hash:\u3000" + kA + "\u2028", kA},
      {"hash:" + kA, std::nullopt},
      {kA + ",", std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_digest(c.text), c.digest) << c.text;
  }
}

}  // namespace
}  // namespace korvanta::tools
