// Test support for the commands that change a folder's files: a `TestApp` opened on a temporary
// folder of recordings, with short texts for the player commands it sent and a listing of what
// lies in the folder.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "audio/player.hpp"
#include "audio/scan.hpp"
#include "core/cutlist.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvanta::testing {

// A player command as a short text: "load {file name} {frames}", "unload", "set_alt none" or
// "set_alt samples", "set_loop none" or "set_loop range", else "other".
inline std::string describe(const audio::Command& c) {
  namespace cmd = audio::command;
  if (const auto* l = std::get_if<cmd::Load>(&c))
    return fmt::format("load {} {}", l->path.filename().string(), l->frames);
  if (std::holds_alternative<cmd::Unload>(c)) return "unload";
  if (const auto* a = std::get_if<cmd::SetAlt>(&c))
    return a->samples ? "set_alt samples" : "set_alt none";
  if (const auto* s = std::get_if<cmd::SetLoop>(&c))
    return s->range ? "set_loop range" : "set_loop none";
  return "other";
}

// A folder "music" of files, each holding its own name (the listing reads names only), opened in
// the App, which selects the first; the commands of the opening are taken already. A name
// "link:x" makes a symbolic link x that points nowhere.
class FolderApp : public TestApp {
 public:
  explicit FolderApp(const std::vector<std::string>& files) {
    std::filesystem::create_directory(music);
    for (const auto& n : files) {
      if (n.starts_with("link:"))
        std::filesystem::create_symlink("gone", music / n.substr(5));
      else
        write_file(music / n, n);
    }
    app.open(music);
    (void)commands();
  }

  TempDir root;
  std::filesystem::path music = root / "music";

  std::filesystem::path at(const std::string& name) const { return music / name; }

  // The player commands sent since the last call, described.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& c : player_commands()) out.push_back(describe(c));
    return out;
  }

  // Every file, folder and link under the folder but the cut list, relative, sorted; links are
  // not followed.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(music))
      if (e.path().filename() != core::Cutlist::kFileName)
        out.push_back(e.path().lexically_relative(music).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Gives the recording a Ready analysis of `frames` frames at 44.1 kHz and returns it.
  audio::SharedScan ready(const std::string& name, uint64_t frames) const {
    auto scan = std::make_shared<audio::Scan>();
    scan->info.frames = frames;
    scan->info.sample_rate = 44100;
    app.scans.update([&](auto& m) {
      m.insert_or_assign(at(name), state::ScanState{{state::ScanState::Ready{scan}}});
    });
    return scan;
  }
};

}  // namespace korvanta::testing
