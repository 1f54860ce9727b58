// The update check: once per run, three seconds after the window opens, it asks the maker's web
// host for a small JSON manifest naming the latest release, and when that release is newer than
// the running one it hands `Root` a notice, which the root shows as a banner with a download link.
//
// The check never shows an error and never retries: a missing host, the environment variable
// DISABLE_UPDATE_CHECK (with any value, an empty one too), no connection, the 5 s time-out, an
// error answer, a body over 10 MiB or not UTF-8, a manifest that is not valid, a version that does
// not parse and a release that is not newer all end it without effect.
//
// The manifest, one JSON object (a key given twice anywhere makes it invalid; other keys are
// ignored):
//   {"version": TEXT, "platforms": {"macos": MAP, "windows": MAP, "linux": MAP}}
// where every MAP maps any key to an artifact {"url": TEXT}. All three maps are required; this
// build links the first entry of "linux".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/reactive.hpp"

namespace korvanta::update_check {

// A newer release, as the banner shows it.
struct UpdateNotice {
  std::string version;  // as the manifest writes it, a leading "v" included
  std::string url;      // where the banner's Download button leads
  friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
};

// A release number, compared by major, then minor, then patch.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

struct Artifact {
  std::string url;
};
// A platform's artifacts in the manifest's order; the keys carry no meaning here.
using Artifacts = std::vector<std::pair<std::string, Artifact>>;
struct Platforms {
  Artifacts macos;
  Artifacts windows;
  Artifacts linux_;  // "linux" (a predefined macro of GNU C++)
};
// The manifest.
struct LatestJson {
  std::string version;
  Platforms platforms;
};

// The path of the manifest on the maker's web host.
inline constexpr std::string_view kManifestPath = "/downloads/korvanta/latest/latest.json";
// The path of the maker's apps page, the link when the manifest gives no usable one.
inline constexpr std::string_view kAppsPath = "/en/apps";
// How long after the start the request is made, and how long it may take as a whole.
inline constexpr std::chrono::milliseconds kDelay{3000};
inline constexpr std::chrono::milliseconds kTimeout{5000};
// The largest manifest read: 10 MiB.
inline constexpr uint64_t kBodyLimit = 10 * 1024 * 1024;

// The version of this build ("0.1.9"), from the project's version in the build.
std::string_view running_version();
// "korvanta/{running version} (updater)".
std::string user_agent();
// The maker's web host of this build (the CMake setting KORVANTA_UPDATE_HOST): scheme and
// authority, no trailing "/"; empty unless configured.
std::string maker_host();

// Where the check asks. The default names no host, so a check made with it makes no request:
// the product passes `production()`, tests a loopback host with its certificate.
struct Source {
  std::string host;               // "https://HOST[:PORT]"; anything else: no request
  std::filesystem::path ca_file;  // trust anchors in PEM; empty: the system's store
  // `maker_host()` with the system's store.
  static Source production();
};

// The blocking request: a GET of the manifest's path on the host, with the user agent above and
// the whole request limited to `kTimeout`; the body when it is at most `kBodyLimit` bytes of
// UTF-8. Nothing on any failure, and no request at all when the host is not https.
std::optional<std::string> fetch_manifest(const Source& source);

// The manifest read from the whole text; nothing when it is not one valid manifest.
std::optional<LatestJson> read_manifest(std::string_view text);

// Every leading lower-case "v" removed, the rest split at each "."; the first piece is the
// major number, the second the minor, the third cut before its first "-" or "+" the patch, and
// further pieces are ignored. Each is an unsigned 32-bit decimal with an optional leading "+";
// an empty piece, another character, an overflow or fewer than three pieces give nothing.
// "0.1.10" -> 0.1.10; "v0.2.0-beta.1" -> 0.2.0; "1.2.3.4" -> 1.2.3; "1.2" -> nothing.
std::optional<Version> parse_version(std::string_view text);

// The banner's link: the url of the first "linux" artifact followed by "?src=updater" when it is
// a usable https link, else the apps page on `host` (without a query). A link the manifest gives
// that is not https, or holds a space or a control character, is not used.
std::string download_page(const LatestJson& manifest, std::string_view host);

// What a fetched manifest announces: a notice when the text is a valid manifest whose version
// parses and is greater than the running version; its link is `download_page` on `host`.
std::optional<UpdateNotice> notice_for(std::string_view text, std::string_view host);

// The check, started once by `Root` on the user-interface thread: after `kDelay` on the main
// loop's timer it reads DISABLE_UPDATE_CHECK, then runs `fetch_manifest` on the pool for blocking
// work without blocking the loop, and sets `update` to the notice, if any, on the loop's thread.
// `ended`, when given, is called once on that thread when the check is over, whatever came of it.
void run(const ui::Signal<std::optional<UpdateNotice>>& update, Source source,
         std::function<void()> ended = {});

}  // namespace korvanta::update_check
