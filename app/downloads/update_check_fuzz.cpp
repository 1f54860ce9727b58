// The update manifest comes from the network, and its version text is parsed. Whatever the
// bytes: a version that parses prints back to a text that parses to the same number, with or
// without leading "v"s; a notice is only made for a manifest that reads, with its version text
// unchanged, a version above the running one, and a link that is the apps page or an https
// address without white space or control characters, ending in the updater's query.
//
// Input: the text, read both as a version and as a manifest.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/downloads/update_check.hpp"
#include "tests/support/fuzz_check.hpp"

namespace {

using korvanta::testing::check;
namespace uc = korvanta::update_check;

constexpr std::string_view kHost = "https://maker.test";

bool clean(std::string_view url) {
  for (const char ch : url) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto v = uc::parse_version(text)) {
    const std::string printed = fmt::format("{}.{}.{}", v->major, v->minor, v->patch);
    check(uc::parse_version(printed) == v);
    check(uc::parse_version("v" + printed) == v);
  }

  const auto manifest = uc::read_manifest(text);
  const auto notice = uc::notice_for(text, kHost);
  if (!manifest) {
    check(!notice);
    return 0;
  }
  const std::string link = uc::download_page(*manifest, kHost);
  check(link == fmt::format("{}{}", kHost, uc::kAppsPath) ||
        (link.starts_with("https://") && link.ends_with("?src=updater") && clean(link)));
  if (notice) {
    check(notice->version == manifest->version && notice->url == link);
    const auto latest = uc::parse_version(notice->version);
    check(latest && *latest > *uc::parse_version(uc::running_version()));
  }
  return 0;
}
