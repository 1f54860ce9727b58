#include "app/views/stylesheet.hpp"

#include <span>

namespace korvanta::views {

namespace assets {
// app/views/stylesheet.css, built into the library.
std::span<const unsigned char> stylesheet_css();
}  // namespace assets

std::string_view stylesheet() {
  const auto bytes = assets::stylesheet_css();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace korvanta::views
