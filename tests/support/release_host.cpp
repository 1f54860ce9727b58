#include "tests/support/release_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "core/json.hpp"

extern char** environ;

namespace korvanta::testing {

ReleaseHost::ReleaseHost() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = KORVANTA_FAKES_DIR "/release_host.py";
  const std::string folder = dir_.path().string();
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(folder.c_str()), nullptr};
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start python3");
  }
  // The first line is the port; a slow machine takes a second or two to start python.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos)
    throw std::runtime_error("the release host did not start");
  url_ = "https://127.0.0.1:" + line.substr(0, line.find('\n'));
}

ReleaseHost::~ReleaseHost() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ReleaseHost::put(std::string_view path, std::string_view bytes) const {
  const std::filesystem::path file = www() / std::filesystem::path(path).relative_path();
  std::filesystem::create_directories(file.parent_path());
  write_file(file, bytes);
}

void ReleaseHost::set_modes(std::string_view json) const {
  // Written whole and renamed, so the host never reads half a file.
  write_file(dir_ / "modes.json.tmp", json);
  std::filesystem::rename(dir_ / "modes.json.tmp", dir_ / "modes.json");
}

int ReleaseHost::hits(std::string_view path) const {
  auto doc = core::json::parse(read_file(dir_ / "hits.json"));
  if (!doc) return 0;
  const core::json::Value* n = doc->find(path);
  return n && n->is_number() ? static_cast<int>(n->as_u64()) : 0;
}

std::vector<ReleaseHost::Request> ReleaseHost::requests() const {
  std::vector<Request> out;
  auto doc = core::json::parse(read_file(dir_ / "requests.json"));
  if (!doc || !doc->is_array()) return out;
  for (const core::json::Value& r : doc->items()) {
    const core::json::Value* path = r.find("path");
    const core::json::Value* agent = r.find("user_agent");
    const core::json::Value* at = r.find("at");
    Request req;
    if (path && path->is_string()) req.path = path->as_string();
    if (agent && agent->is_string()) req.user_agent = agent->as_string();
    if (at && at->is_number())
      req.at = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(at->number())));
    out.push_back(std::move(req));
  }
  return out;
}

}  // namespace korvanta::testing
