// The first row of the editor pane: the selected recording's stem as the heading with its
// extension beside it, the rename button and, at the right, the Apply cuts button. While
// `App.renaming` is set the heading is a text input for the new stem: Enter and leaving the field
// rename the file and its export folder, Escape cancels.
#pragma once

#include <filesystem>

#include "app/state/app.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

struct FileNameProps {
  std::filesystem::path path;  // the selected recording
  // Component by component, as the App compares paths.
  friend bool operator==(const FileNameProps& a, const FileNameProps& b);
};

// The edited name starts from the first render's stem and returns to it whenever renaming ends;
// the pane keys its content by the file name, so a renamed recording gets a new instance.
ui::Node FileName(const FileNameProps& props);

// Opens the rename input of the current recording (the "✎" button and the R key). Nothing without
// a current recording: only that input clears `App.renaming`, and while it is set the key map
// ignores every key.
void start_renaming(const state::App& app);

// "✂ Apply cuts", enabled while `cleaning::can_apply`; while a job runs, its progress instead.
ui::Node ApplyCuts();

}  // namespace korvanta::views
