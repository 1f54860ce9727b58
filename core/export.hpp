// The export plan: which files an export of one recording writes, with their numbers, titles,
// audio ranges and file names. Pure: it reads the edit and the naming template and cannot fail.
//
// File names are made safe with `sanitize_file_name` and unique within the plan: no two names of
// one plan are equal when ASCII letters are compared without case, so no exported file replaces
// another on a case-insensitive file system either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/edit.hpp"
#include "core/export_settings.hpp"

namespace korvanta::core {

// One planned output file.
struct ExportItem {
  std::string title;   // the trimmed title, or "Track {n}" when the track has none
  std::string name;    // file name without extension: template filled in, sanitised, unique
  uint64_t n = 0;      // number among the kept tracks, from 1
  uint64_t count = 0;  // number of kept tracks (the same in every item)
  uint64_t start = 0;  // the track's audio range in frames, half-open
  uint64_t end = 0;
  friend bool operator==(const ExportItem&, const ExportItem&) = default;
};

namespace export_ {

// The longest sanitised name, in characters and in bytes. Linux allows 255 bytes per name; the
// byte cap leaves room for a " (n)" suffix, the extension and the ".part" of the temporary file.
inline constexpr size_t kMaxNameChars = 180;
inline constexpr size_t kMaxNameBytes = 200;

// One item per kept track of `edit` computed for `frames`, in track order; empty when no track is
// kept. The template `settings.naming` knows "{nn}" (n zero-padded to the width of `count`, at
// least 2), "{n}", "{title}" and "{source}" (the recording's file stem), replaced in that order.
std::vector<ExportItem> plan(const RecordingEdit& edit, uint64_t frames, std::string_view source,
                             const ExportSettings& settings);

// A text usable as a file name: the characters that file systems reserve ("*/:<>?\| and the
// quotation mark) and control characters become "_"; white space and full stops are removed from
// both ends; the result is cut to 180 characters and 200 bytes at a character boundary; nothing
// left, "." or ".." gives "untitled". The result is valid UTF-8 (invalid bytes become U+FFFD).
std::string sanitize_file_name(std::string_view text);

}  // namespace export_
}  // namespace korvanta::core
