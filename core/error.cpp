/*
 * Joins an Error's chain into one line, and builds such chains from system error numbers, with the
 * system's text as the cause.
 */
#include "core/error.hpp"

#include <cstring>

namespace korvanta {

std::string Error::message() const {
  std::string out;
  for (const auto& link : chain_) {
    if (!out.empty()) out += ": ";
    out += link;
  }
  return out;
}

Error system_error(std::string what, int errnum) {
  // strerror_r (GNU form) returns the text.
  char buf[256];
  Error e(strerror_r(errnum, buf, sizeof buf));
  if (!what.empty()) e.context(std::move(what));
  return e;
}

}  // namespace korvanta
