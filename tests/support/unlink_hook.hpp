// A moment of a test's choosing right after a name was removed: the test executable that links
// tests/support/unlink_hook.cpp calls its own unlink, which hands the call on to the system's and
// then runs the hook. A temporary file is created right after its name was cleared so, and this is
// where another running copy of the program may make its own file there first.
#pragma once

#include <functional>
#include <string>

namespace korvanta::testing {

// Runs `after_each` with the path of each unlink made while it lives (one at a time), once the
// system has answered; errno is kept as the system left it.
class UnlinkHook {
 public:
  explicit UnlinkHook(std::function<void(const std::string& path)> after_each);
  ~UnlinkHook();
  UnlinkHook(const UnlinkHook&) = delete;
  UnlinkHook& operator=(const UnlinkHook&) = delete;
};

}  // namespace korvanta::testing
