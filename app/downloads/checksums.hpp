// Reading the checksum files that the tools' publishers put beside their release assets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvanta::tools {

// The digest a checksum list gives for the asset `name`. The list is read line by line (split at
// line feeds, a carriage return before one dropped); a line is split once at its first two
// spaces, and it names the asset when the part after them, trimmed of white space, equals `name`
// exactly. The first such line wins and its digest is the part before the two spaces, unchanged
// (the caller compares it in lower case). Lines without two spaces are passed over, so "HASH NAME"
// with one space never matches.
std::optional<std::string> listed_digest(std::string_view list, std::string_view name);

// The digest of a file that holds one among other words: the first piece of the text, split at
// Unicode white space, that is exactly 64 hexadecimal digits (either case), in lower case. A run
// of 63 or 65 digits is passed over.
std::optional<std::string> single_digest(std::string_view text);

}  // namespace korvanta::tools
