/*
 * Selects, orders and names recordings by their path text, and asks the disk only while listing a
 * folder or testing a rename. A listing keeps regular files, filters them by extension and name
 * prefix, then sorts them on the same key that the pairwise comparison uses, so both orders agree.
 * For a rename, one function computes the target and another tells whether that place is free;
 * neither moves a file. Both time labels split one rounded millisecond count.
 */
#include "core/media_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/export.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::core {

namespace fs = std::filesystem;

namespace {

// The sort key of `file_name_order`; absent without a file name, which sorts before any key.
std::optional<std::string> file_name_key(const fs::path& path) {
  const std::optional<std::string> name = path_file_name(path);
  if (!name) return std::nullopt;
  return to_lower(utf8_lossy(*name));
}

}  // namespace

bool has_extension(const fs::path& path, std::span<const std::string_view> extensions) {
  std::optional<std::string> ext = path_extension(path);
  if (!ext || !utf8_valid(*ext)) return false;
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return std::find(extensions.begin(), extensions.end(), *ext) != extensions.end();
}

bool is_video_path(const fs::path& path) { return has_extension(path, kVideoExtensions); }

std::string file_name_string(const fs::path& path) { return file_name_text(path); }

bool file_name_order(const fs::path& a, const fs::path& b) {
  return file_name_key(a) < file_name_key(b);
}

void sort_by_file_name(std::vector<fs::path>& paths) {
  std::vector<std::pair<std::optional<std::string>, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (fs::path& p : paths) {
    // The next line moves `p` away, so its key has to be taken first.
    std::optional<std::string> key = file_name_key(p);
    keyed.emplace_back(std::move(key), std::move(p));
  }
  // Only the keys are compared; comparing whole pairs would let the paths settle ties and lose the
  // listed order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

Result<std::vector<fs::path>> list_media_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error(ec.message());

  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing itself failed; what was read so far is kept
    const fs::path& path = it->path();
    // An error of its own lets one unreadable entry be skipped without ending the loop.
    std::error_code status_ec;
    const fs::file_status status = fs::status(path, status_ec);
    if (status_ec || !fs::is_regular_file(status)) continue;
    if (!has_extension(path, kAudioExtensions) && !has_extension(path, kVideoExtensions)) continue;
    if (file_name_string(path).starts_with("._")) continue;
    out.push_back(path);
  }
  sort_by_file_name(out);
  return out;
}

std::optional<fs::path> rename_target(const fs::path& path, std::string_view name) {
  std::string file_name = export_::sanitize_file_name(name);
  if (const std::optional<std::string> ext = path_extension(path)) {
    file_name += '.';
    file_name += utf8_lossy(*ext);
  }
  // The last component replaced; a path that ends without a file name gets one added.
  fs::path candidate = path_file_name(path) ? path_parent(path).value_or(fs::path()) : path;
  // Appending a name that starts with a slash would discard the folder, so this relies on the
  // sanitiser having replaced slashes.
  candidate /= file_name;
  if (path_equal(candidate, path)) return std::nullopt;
  return candidate;
}

bool rename_is_free(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The link itself is examined, not what it points to, so a dangling link still occupies the
  // name.
  const fs::file_status target = fs::symlink_status(to, ec);
  if (ec || target.type() == fs::file_type::not_found) return true;
  std::error_code same_ec;
  // File identity is compared, not spelling. If the comparison fails, the target counts as taken.
  return fs::equivalent(from, to, same_ec) && !same_ec;
}

namespace {

struct Clock {
  uint64_t hours, minutes, secs, millis;
  bool below_hour;
};

Clock clock_of(double seconds) {
  // Rounding once, before the split, lets a carry reach every field: 3599.9995 s becomes 3600000
  // ms, thus 1:00:00. `std::max` passes NaN through, so `sat_u64` has to turn it into 0, and it
  // caps infinity.
  const uint64_t ms = sat_u64(std::round(std::max(seconds, 0.0) * 1000.0));
  return {ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, ms < 3'600'000};
}

}  // namespace

std::string format_time(double seconds) {
  const Clock c = clock_of(seconds);
  if (c.below_hour) return fmt::format("{}:{:02}", c.minutes, c.secs);
  return fmt::format("{}:{:02}:{:02}", c.hours, c.minutes, c.secs);
}

std::string format_time_ms(double seconds) {
  const Clock c = clock_of(seconds);
  if (c.below_hour) return fmt::format("{:02}:{:02}.{:03}", c.minutes, c.secs, c.millis);
  return fmt::format("{}:{:02}:{:02}.{:03}", c.hours, c.minutes, c.secs, c.millis);
}

}  // namespace korvanta::core
