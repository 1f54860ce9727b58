// The one stylesheet of the user interface, placed unchanged as the only child of the `style`
// element that `Root` renders first. Components set class names and use inline styles only for
// geometry computed at run time.
#pragma once

#include <string_view>

namespace korvanta::views {

std::string_view stylesheet();

}  // namespace korvanta::views
