// The editor pane, the right-hand column of the window. So far it names the open folder and the
// selected recording, and shows the error message.
#pragma once

#include "ui/node.hpp"

namespace korvanta::views {

ui::Node Editor();

}  // namespace korvanta::views
