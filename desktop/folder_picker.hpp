// The system's folder picker (GtkFileChooserNative in folder mode), shown without a nested main
// loop: the call returns at once and the answer arrives later through the loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The struct tag is GTK's own name, reserved as it is.
extern "C" {
typedef struct _GtkWindow GtkWindow;  // NOLINT(bugprone-reserved-identifier)
}

namespace korvanta::desktop {

// Shows the picker with this title, modal and transient for `parent` (may be null). `done` runs
// once, on the GTK thread, with the chosen folder, or with none when the picker was cancelled or
// closed.
void pick_folder(GtkWindow* parent, const std::string& title,
                 std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace korvanta::desktop
