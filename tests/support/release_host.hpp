// The fake release host (tests/fakes/release_host.py) for one test: an HTTPS server on
// 127.0.0.1 with a certificate made at start, serving the files under `www()`, answering in the
// modes set by `set_modes`, counting its requests per path and noting each one. The update
// check's tests use it as the maker's web host. Started in a fresh folder by the
// constructor and killed with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/script_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

class ReleaseHost {
 public:
  ReleaseHost();
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  // "https://127.0.0.1:PORT".
  const std::string& url() const { return url_; }
  // The host's certificate, to trust as the CA file.
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }
  // The served tree: the file www()/a/b answers the path "/a/b".
  std::filesystem::path www() const { return dir_ / "www"; }
  // Writes a served file, making its folders.
  void put(std::string_view path, std::string_view bytes) const;
  // Replaces the modes (the JSON object that the script's header describes).
  void set_modes(std::string_view json) const;
  // Requests for `path` so far.
  int hits(std::string_view path) const;
  // Every request so far, in the order they arrived.
  struct Request {
    std::string path;
    std::string user_agent;  // empty without the header
    // When it arrived, on the steady clock (the system's monotonic clock on both sides).
    std::chrono::steady_clock::time_point at;
    // When the host stopped answering it; absent while it still answers.
    std::optional<std::chrono::steady_clock::time_point> ended;
  };
  std::vector<Request> requests() const;

 private:
  TempDir dir_;
  ScriptServer server_;
  std::string url_;
};

}  // namespace korvanta::testing
