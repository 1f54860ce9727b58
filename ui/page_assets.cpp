#include "ui/page_assets.hpp"

#include <span>

namespace korvanta::ui {

namespace assets {
// Embedded by the build (ui/CMakeLists.txt).
std::span<const unsigned char> index_html();
std::span<const unsigned char> page_js();
}  // namespace assets

namespace {

std::string_view text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<PageAsset> page_asset(std::string_view path) {
  if (path == "/" || path == "/index.html")
    return PageAsset{"text/html; charset=utf-8", text(assets::index_html())};
  if (path == "/page.js")
    return PageAsset{"text/javascript; charset=utf-8", text(assets::page_js())};
  return std::nullopt;
}

}  // namespace korvanta::ui
