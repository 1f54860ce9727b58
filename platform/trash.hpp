// Moving a file to the desktop's Trash (the freedesktop Trash, through GIO), from where the user
// can restore it.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace korvanta::platform {

// Moves the file (or folder) at `path`, made absolute first, into the Trash of the user's data
// folder, with its ".trashinfo" record, or into the Trash of the file's own volume when it lies on
// another one. The error's message is GIO's text, unchanged. Blocks until the move is done.
//
// GLib reads XDG_DATA_HOME and HOME once per process, the first time any code asks for them;
// changing them later does not move the Trash.
Result<void> trash(const std::filesystem::path& path);

}  // namespace korvanta::platform
