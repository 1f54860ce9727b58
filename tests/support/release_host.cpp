/*
 * Talks to the running server through files in one temporary folder. Tests put served files and
 * modes.json there, and read counts and request notes back from hits.json and requests.json. Both
 * logs are parsed afresh on each call, so a test can poll them; one that does not parse reads as
 * no requests.
 */
#include "tests/support/release_host.hpp"

#include "core/json.hpp"

namespace korvanta::testing {

namespace {

// A time of the host's log: seconds of the system's monotonic clock, which the steady clock reads.
std::optional<std::chrono::steady_clock::time_point> time_of(const core::json::Value* seconds) {
  if (!seconds || !seconds->is_number()) return std::nullopt;
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds->number())));
}

}  // namespace

// Members are built in declaration order: the server needs the folder's path, the URL the server's
// port. Destruction runs backwards, so the server is killed before its folder is removed.
ReleaseHost::ReleaseHost()
    : server_(KORVANTA_FAKES_DIR "/release_host.py", {dir_.path().string()}),
      url_("https://127.0.0.1:" + server_.port()) {}

void ReleaseHost::put(std::string_view path, std::string_view bytes) const {
  // relative_path drops the leading slash: joining "/a/b" as it stands would discard www() and
  // name /a/b on the machine itself.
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
    Request req;
    if (path && path->is_string()) req.path = path->as_string();
    if (agent && agent->is_string()) req.user_agent = agent->as_string();
    // Without a numeric "at" the time stays at the clock's epoch, whereas a missing "ended" stays
    // absent.
    if (auto at = time_of(r.find("at"))) req.at = *at;
    req.ended = time_of(r.find("ended"));
    out.push_back(std::move(req));
  }
  return out;
}

}  // namespace korvanta::testing
