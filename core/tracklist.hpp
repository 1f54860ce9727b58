// Pasted tracklists: clean titles from lines as they come from video descriptions and music sites
// (numbers, timestamps, bullets and separators around the title), and their assignment to the
// kept tracks of a recording in order.
//
// Texts are UTF-8; they are read as code points (dashes and bullets are multibyte), invalid bytes
// as U+FFFD. Nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/edit.hpp"

namespace korvanta::core::tracklist {

// The non-empty cleaned titles of the lines, in order. Lines end at "\n", a "\r" before it is
// dropped, and a last line without "\n" counts.
std::vector<std::string> parse(std::string_view text);

// The title in one line, without leading bullets, track numbers ("01", "(2)") and timestamps
// ("[00:00]", "12:30"), trailing timestamps ("(03:45)", "[1:02]", "- 1:02:03") and trailing
// separators; may be empty.
std::string clean_title(std::string_view line);

// Whether the text is 2 or 3 parts separated by ":" of 1 or 2 ASCII digits each ("1:05",
// "01:02:03"; not "123:45", "1::2", ":12", "5").
bool is_timestamp(std::string_view text);

// Gives titles[i] to the i-th kept track (not left out, with audio), leaving left-out flags and
// the other tracks alone. Returns the number of titles assigned.
size_t apply_titles(RecordingEdit& edit, const std::vector<std::string>& titles);

}  // namespace korvanta::core::tracklist
