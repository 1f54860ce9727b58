/*
 * Waits a while after start, then asks the update host over https for a JSON manifest and sets a
 * signal when the manifest names a newer version than the running one. Control starts in run,
 * which downloads in a blocking task and passes the text to notice_for, where it is parsed,
 * compared and turned into a notice with a link. Failures along the way become an empty optional,
 * so a bad download or manifest leaves the signal as it was.
 */
#include "app/downloads/update_check.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <limits>

#include "app/downloads/http.hpp"
#include "core/json.hpp"
#include "core/numeric.hpp"
#include "ui/task.hpp"

#ifndef KORVANTA_UPDATE_HOST
#error "KORVANTA_UPDATE_HOST is set by the build (app/CMakeLists.txt)"
#endif
#ifndef KORVANTA_VERSION
#error "KORVANTA_VERSION is set by the build (app/CMakeLists.txt)"
#endif

namespace korvanta::update_check {

namespace {

namespace json = core::json;

constexpr std::string_view kHttps = "https://";

// One platform's map: an object whose every value is an object with a text "url".
std::optional<Artifacts> read_artifacts(const json::Value* map) {
  // A missing platform key arrives here as null and fails, whereas an empty object succeeds with
  // an empty list. One malformed entry rejects the whole map.
  if (!map || !map->is_object()) return std::nullopt;
  Artifacts out;
  for (const json::Member& m : map->members()) {
    const json::Value* url = m.value.find("url");
    if (!url || !url->is_string()) return std::nullopt;
    out.push_back({m.key, Artifact{url->as_string()}});
  }
  return out;
}

// A link the banner may hand to the system's browser: https, with something after the scheme,
// and nothing that would end or bend a URL (white space, control characters).
bool usable_link(std::string_view url) {
  if (!url.starts_with(kHttps) || url.size() == kHttps.size()) return false;
  for (const char ch : url) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test, so
    // the comparison needs the unsigned value.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::optional<uint32_t> number(std::string_view piece) {
  uint64_t n = 0;
  // The range check must come before the cast: 4294967296 would otherwise narrow to 0 and pass as
  // a real version part.
  if (!parse_unsigned(piece, n) || n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(n);
}

}  // namespace

std::string_view running_version() { return KORVANTA_VERSION; }

std::string user_agent() { return fmt::format("korvanta/{} (updater)", running_version()); }

std::string maker_host() { return KORVANTA_UPDATE_HOST; }

Source Source::production() { return Source{maker_host(), {}}; }

std::optional<std::string> fetch_manifest(const Source& source) {
  if (!source.host.starts_with(kHttps)) return std::nullopt;
  http::Options options;
  options.ca_file = source.ca_file;
  options.timeout = kTimeout;
  options.user_agent = user_agent();
  auto body = http::get_text(source.host + std::string(kManifestPath), options, kBodyLimit);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::optional<LatestJson> read_manifest(std::string_view text) {
  const auto doc = json::parse(text);  // duplicate keys are an error
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* version = doc->find("version");
  const json::Value* platforms = doc->find("platforms");
  if (!version || !version->is_string() || !platforms || !platforms->is_object())
    return std::nullopt;
  auto macos = read_artifacts(platforms->find("macos"));
  auto windows = read_artifacts(platforms->find("windows"));
  auto linux_ = read_artifacts(platforms->find("linux"));
  // All three platforms must be present and well formed, although download_page reads only the
  // Linux list.
  if (!macos || !windows || !linux_) return std::nullopt;
  return LatestJson{version->as_string(),
                    Platforms{std::move(*macos), std::move(*windows), std::move(*linux_)}};
}

// Takes three dot-separated numbers after any leading "v" characters. For example, "v1.4.2-rc.1"
// splits into "1", "4" and "2-rc", and cutting the last piece at "-" gives 1.4.2. A pre-release
// therefore compares equal to its final release.
std::optional<Version> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::string_view pieces[3];
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    // The first two pieces must end in a dot, so "1.4" fails; the third may run to the end of the
    // text, where substr accepts npos as its length.
    if (dot == std::string_view::npos && i < 2) return std::nullopt;
    pieces[i] = text.substr(0, dot);
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  pieces[2] = pieces[2].substr(0, pieces[2].find_first_of("-+"));
  const auto major = number(pieces[0]);
  const auto minor = number(pieces[1]);
  const auto patch = number(pieces[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::string download_page(const LatestJson& manifest, std::string_view host) {
  const Artifacts& mine = manifest.platforms.linux_;
  // Only the first Linux entry is considered. An empty list or an unusable link falls back to the
  // apps page on the given host.
  if (!mine.empty() && usable_link(mine.front().second.url))
    return fmt::format("{}?src=updater", mine.front().second.url);
  return fmt::format("{}{}", host, kAppsPath);
}

std::optional<UpdateNotice> notice_for(std::string_view text, std::string_view host) {
  const auto manifest = read_manifest(text);
  if (!manifest) return std::nullopt;
  const auto latest = parse_version(manifest->version);
  const auto running = parse_version(running_version());
  // Equal versions give no notice, nor does a version on either side that can't be parsed.
  if (!latest || !running || !(*latest > *running)) return std::nullopt;
  return UpdateNotice{manifest->version, download_page(*manifest, host)};
}

// Calls ended, if one was given, both when the check is skipped and after the result is handled,
// so the caller learns of the end even without a notice.
void run(const ui::Signal<std::optional<UpdateNotice>>& update, Source source,
         std::function<void()> ended) {
  ui::after(kDelay, [update, source = std::move(source), ended = std::move(ended)] {
    // Read after the wait, so that the variable counts as it stands when the check is due. Only a
    // change of the environment races getenv, and the application changes it once, choosing the
    // renderer before any thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (std::getenv("DISABLE_UPDATE_CHECK") || !source.host.starts_with(kHttps)) {
      if (ended) ended();
      return;
    }
    ui::spawn_blocking<std::optional<std::string>>(
        [source]() -> std::optional<std::string> {
          try {
            return fetch_manifest(source);
          } catch (const std::exception&) {
            return std::nullopt;  // a failed task ends the check like a failed request
          }
        },
        [update, host = source.host, ended](std::optional<std::string> text) {
          if (text) {
            // The signal is set before ended runs, so a caller reacting to ended can already rely
            // on the notice having been delivered.
            if (auto notice = notice_for(*text, host)) update.set(std::move(*notice));
          }
          if (ended) ended();
        });
  });
}

}  // namespace korvanta::update_check
