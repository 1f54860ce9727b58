#include "app/state/settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"

namespace korvanta::state {
namespace {

std::optional<std::filesystem::path> in_folder(const std::optional<std::filesystem::path>& folder,
                                               std::string_view name) {
  if (!folder) return std::nullopt;
  return *folder / name;
}

// The file's text trimmed; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_setting(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  // core::File never waits on a FIFO put where a setting belongs, and refuses it.
  auto in = core::File::open(*path);
  if (!in) return std::nullopt;
  std::string bytes;
  uint8_t buf[4096];
  for (;;) {
    auto n = in->read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buf), *n);
  }
  if (!utf8_valid(bytes)) return std::nullopt;
  return std::string(trim(bytes));
}

void write_setting(const std::optional<std::filesystem::path>& path, std::string_view text) {
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  // Written whole under a temporary name and renamed over the setting, so that nothing is written
  // through a link or waits on a FIFO that stands at either name; failures are ignored, as a
  // setting only eases the next start.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  (void)core::replace_file(*path,
                           path->parent_path() / fmt::format(".{}.tmp", path->filename().string()),
                           [&](core::BufferedWriter& w) { return w.write(bytes); },
                           core::Durability::none, core::KeepTemp::never, {});
}

}  // namespace

std::optional<std::filesystem::path> settings_folder() {
  auto config = platform::config_folder();
  if (!config) return std::nullopt;
  return *config / "korvanta";
}

std::optional<std::filesystem::path> sidebar_width_path(
    const std::optional<std::filesystem::path>& folder) {
  return in_folder(folder, "sidebar-width");
}

std::optional<std::filesystem::path> last_folder_path(
    const std::optional<std::filesystem::path>& folder) {
  return in_folder(folder, "last-folder");
}

std::optional<double> load_sidebar_width(const std::optional<std::filesystem::path>& folder) {
  const auto text = read_setting(sidebar_width_path(folder));
  double width = 0;
  // An infinite or NaN width would break the layout's grid: neither counts as a number here.
  if (!text || !parse_double(*text, width) || !std::isfinite(width)) return std::nullopt;
  return width;
}

void save_sidebar_width(const std::optional<std::filesystem::path>& folder, double width) {
  write_setting(sidebar_width_path(folder), fmt::format("{:.0f}", std::round(width)));
}

std::optional<std::filesystem::path> load_last_folder(
    const std::optional<std::filesystem::path>& folder) {
  const auto text = read_setting(last_folder_path(folder));
  if (!text) return std::nullopt;
  std::filesystem::path last(*text);
  std::error_code ec;
  if (!std::filesystem::is_directory(last, ec)) return std::nullopt;
  return last;
}

void save_last_folder(const std::optional<std::filesystem::path>& folder,
                      const std::filesystem::path& last) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(last, ec);
  if (ec) absolute = last;
  // Without "." and empty components: "korvanta x.mp3" opens "." in the working folder, which
  // is remembered as that folder itself, not as "/that/folder/.".
  std::filesystem::path clean;
  for (const std::string& c : path_components(absolute)) clean /= c;
  write_setting(last_folder_path(folder), utf8_lossy(clean.native()));
}

}  // namespace korvanta::state
