// The update check: once per run it looks for a newer release, which `Root` then offers in a
// banner.
#pragma once

#include <string>

namespace korvanta::update_check {

// A newer release, as the banner shows it.
struct UpdateNotice {
  std::string version;  // as the manifest writes it, a leading "v" included
  std::string url;      // where the banner's Download button leads
  friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
};

}  // namespace korvanta::update_check
