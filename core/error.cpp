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
  // strerror_r (GNU form) returns the text; strerror texts do not depend on the number locale.
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(text).context(std::move(what));
}

}  // namespace korvanta
