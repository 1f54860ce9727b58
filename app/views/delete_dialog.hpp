// The confirmation before a recording moves to the Trash, open while `App.confirm_delete` holds
// its path: "Move to Trash" (or Enter) moves it through `App::delete_recording` after the dialog
// has closed, "Cancel" (Escape, the backdrop) keeps it.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

ui::Node DeleteDialog();

}  // namespace korvanta::views
