#include "core/export.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"

namespace korvanta::core::export_ {

namespace {

// Every occurrence of `from`, left to right and not overlapping, replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

bool name_in(const std::vector<ExportItem>& items, std::string_view name) {
  return std::any_of(items.begin(), items.end(), [&](const ExportItem& item) {
    return equal_ignoring_ascii_case(item.name, name);
  });
}

bool reserved(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

std::string_view trim_dots(std::string_view text) {
  const size_t first = text.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('.') - first + 1);
}

size_t decimal_digits(uint64_t v) {
  size_t digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8_next(text, i);
    utf8_append(replaced, reserved(c) ? U'_' : c);
  }
  const std::string_view core = trim(trim_dots(trim(replaced)));

  // The first 180 characters, fewer when they would take more than 200 bytes.
  size_t end = 0;
  for (size_t chars = 0; end < core.size() && chars < kMaxNameChars; ++chars) {
    size_t next = end;
    utf8_next(core, next);
    if (next > kMaxNameBytes) break;
    end = next;
  }
  const std::string_view name = core.substr(0, end);
  // "." and ".." (left by titles such as ". .. .") name folders, not files.
  if (name.empty() || name == "." || name == "..") return "untitled";
  return std::string(name);
}

std::vector<ExportItem> plan(const RecordingEdit& edit, uint64_t frames, std::string_view source,
                             const ExportSettings& settings) {
  std::vector<Track> kept = edit.tracks(frames);
  kept.erase(std::remove_if(kept.begin(), kept.end(), [](const Track& t) { return !t.kept(); }),
             kept.end());
  const uint64_t count = kept.size();
  const size_t width = std::max<size_t>(2, decimal_digits(count));

  std::vector<ExportItem> items;
  items.reserve(kept.size());
  uint64_t n = 0;
  for (const Track& track : kept) {
    ++n;
    const std::string_view trimmed = trim(track.meta.title);
    std::string title = trimmed.empty() ? fmt::format("Track {}", n) : std::string(trimmed);

    std::string filled = replace_all(settings.naming, "{nn}", fmt::format("{:0{}}", n, width));
    filled = replace_all(filled, "{n}", fmt::format("{}", n));
    filled = replace_all(filled, "{title}", title);
    filled = replace_all(filled, "{source}", source);
    std::string name = sanitize_file_name(filled);

    // A name that an earlier one already has (ignoring ASCII case) gets the track number; should
    // that be taken too (a title may itself end in " (3)"), the next numbers are tried, so that no
    // file of the export replaces another.
    if (name_in(items, name)) {
      std::string suffixed;
      for (uint64_t k = n;; ++k) {
        suffixed = fmt::format("{} ({})", name, k);
        if (!name_in(items, suffixed)) break;
      }
      name = std::move(suffixed);
    }
    items.push_back(
        {std::move(title), std::move(name), n, count, track.audio_start, track.audio_end});
  }
  return items;
}

}  // namespace korvanta::core::export_
