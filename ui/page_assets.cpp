#include "ui/page_assets.hpp"

#include <span>
#include <string>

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

// The document with the page script in its place, so that the page runs without asking for a
// second file: that request's round trip would fall on every start of the window.
const std::string& document_with_script() {
  static const std::string document = [] {
    std::string html(text(assets::index_html()));
    constexpr std::string_view tag = "<script src=\"page.js\"></script>";
    const size_t at = html.find(tag);
    if (at == std::string::npos) return html;
    std::string inline_script = "<script>";
    inline_script += text(assets::page_js());
    inline_script += "</script>";
    html.replace(at, tag.size(), inline_script);
    return html;
  }();
  return document;
}

}  // namespace

std::optional<PageAsset> page_asset(std::string_view path) {
  if (path == "/" || path == "/index.html")
    return PageAsset{"text/html; charset=utf-8", document_with_script()};
  if (path == "/page.js")
    return PageAsset{"text/javascript; charset=utf-8", text(assets::page_js())};
  return std::nullopt;
}

}  // namespace korvanta::ui
