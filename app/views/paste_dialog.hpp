// The dialog in which a tracklist copied from elsewhere is pasted: while it is typed the dialog
// counts the recognised titles against the kept tracks of the current recording, warns when the
// numbers differ and previews the first cleaned titles; "Apply titles" (or ⌘Enter) gives them to
// the kept tracks in order. Open while `App.paste` holds a text.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

ui::Node PasteDialog();

}  // namespace korvanta::views
