// The files and folders that this process forced to disk, for tests of durable writes. The test
// executable that links tests/support/sync_log.cpp calls its own fsync, which notes the path of
// the descriptor and hands the call on to the system's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvanta::testing {

// Collects the paths of the fsync calls made while it lives (one log at a time).
class SyncLog {
 public:
  // `before_each`, when given, runs with each descriptor's path before the call reaches the system:
  // the moment when a durable write has written its file and not yet renamed it.
  explicit SyncLog(std::function<void(const std::string& path)> before_each = {});
  ~SyncLog();
  SyncLog(const SyncLog&) = delete;
  SyncLog& operator=(const SyncLog&) = delete;

  // The descriptors' paths as the system names them (symbolic links resolved), in call order.
  std::vector<std::string> paths() const;
};

}  // namespace korvanta::testing
