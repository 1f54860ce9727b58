// The page that shows a view: one HTML document and the page script (ui/page/), built into the
// program. Both bridges serve these same files from the page's own origin: the desktop window
// from its custom scheme, the test bridge over loopback HTTP.
#pragma once

#include <optional>
#include <string_view>

namespace korvanta::ui {

struct PageAsset {
  std::string_view content_type;
  std::string_view body;
};

// The asset at a request path ("/" or "/index.html" for the document, which holds the page script
// inline, "/page.js" for the script alone); none for any other path. A query ("?...") is not part
// of the path.
std::optional<PageAsset> page_asset(std::string_view path);

}  // namespace korvanta::ui
