// "Open from URL": the dialog in which the user pastes a web link, chooses its audio or its video
// and starts the download. Open while `App.url_dialog` holds the typed text; the sidebar's
// "URL…" button and ⌘U open it through `App::open_url_dialog`. The component stays mounted for
// the whole run, so the Audio/Video choice lasts from one opening to the next.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

ui::Node UrlDialog();

}  // namespace korvanta::views
