// Which files of a folder are recordings and in which order they are listed, whether a recording
// is a video, a recording's file name as text, where a rename puts it, and the time labels of the
// user interface. Everything here is pure except `list_media_files` and `rename_is_free`, which
// ask the file system.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvanta::core {

inline constexpr std::array<std::string_view, 2> kAudioExtensions{"mp3", "wav"};
inline constexpr std::array<std::string_view, 3> kVideoExtensions{"mp4", "m4v", "mov"};

// Whether the path's extension, ASCII letters lower-cased, is one of `extensions` (given in
// lower case). A name whose only dot is its first character has no extension; an extension that
// is not valid UTF-8 matches nothing.
bool has_extension(const std::filesystem::path& path, std::span<const std::string_view> extensions);

// Extension mp4, m4v or mov in any letter case.
bool is_video_path(const std::filesystem::path& path);

// The last component as text (invalid UTF-8 replaced by U+FFFD); empty when there is none.
std::string file_name_string(const std::filesystem::path& path);

// The order of recordings in a folder: by file name as text, lower-cased with full Unicode
// lower-casing, compared byte by byte; a path without a file name comes first. Use it with a
// stable sort (or `sort_by_file_name`) so that names with equal keys keep their listed order.
bool file_name_order(const std::filesystem::path& a, const std::filesystem::path& b);

// Stable sort by `file_name_order`, lower-casing each name once.
void sort_by_file_name(std::vector<std::filesystem::path>& paths);

// The regular files of `folder` (links followed) with an audio or video extension whose names do
// not begin with "._" (the resource forks other systems leave behind), sorted by
// `file_name_order`. Entries that cannot be read are skipped; only failing to open the folder is
// an error, whose message is the system's.
Result<std::vector<std::filesystem::path>> list_media_files(const std::filesystem::path& folder);

// Where renaming `path` to the typed `name` puts it: the name sanitised like an export file name,
// with the old extension (if any), beside the old file. Absent when that is the current path; a
// change of letter case only is a rename.
std::optional<std::filesystem::path> rename_target(const std::filesystem::path& path,
                                                   std::string_view name);

// Whether `from` may be renamed to `to` without replacing anything: nothing exists at `to`, or
// `to` is `from` itself (a case-only rename on a case-insensitive file system). On a
// case-sensitive one, "Take1.mp3" beside "take1.mp3" is another file and is not free.
bool rename_is_free(const std::filesystem::path& from, const std::filesystem::path& to);

// "m:ss" below one hour, "h:mm:ss" from one hour on; seconds are rounded to the millisecond
// (halves away from zero) and then cut. Negative values and NaN read as 0.
std::string format_time(double seconds);
// "mm:ss.mmm" below one hour, "h:mm:ss.mmm" from one hour on, rounded like `format_time`.
std::string format_time_ms(double seconds);

}  // namespace korvanta::core
