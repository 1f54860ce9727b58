// A folder of many recordings opened and analysed by the real scan thread, with the application's
// Root in a Dom on a MemoryBridge and the GLib main loop running the tick and the flushes as the
// window does. Meanwhile a key arrives every 37 ms (zoom in, then out: keys that write nothing to
// disk, so every write of the cut list counted here comes from the opening and the analyses). The
// wait of a key is the time from its arrival to the end of its handling and of the flush that
// shows its effect; the loop is busy with whatever came first until then. The fsync calls of the
// process are logged: each write of the cut list syncs its temporary file once. The run ends one
// second after the last recording of the folder has its analysis (or has failed), so that the
// save of changes that rest longer than 400 ms has happened. bench/folder_analysis.sh runs it.
//
//   bench_folder_analysis FOLDER   prints, in microseconds and counts: "RECORDINGS
//                                  ANALYSED_MS LIST_WRITES FSYNCS KEYS KEY_MEDIAN KEY_P95
//                                  KEY_MAX LIST_BYTES"
//
// The analysis caches live in the local data folder: the script points XDG_DATA_HOME at a fresh
// folder, so that every recording is analysed, as on the first opening of the folder.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "audio/scanner.hpp"
#include "core/cutlist.hpp"
#include "tests/support/sync_log.hpp"
#include "ui/component.hpp"
#include "ui/dom.hpp"
#include "ui/memory_bridge.hpp"

namespace {

using namespace korvanta;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;

constexpr auto kKeyEvery = std::chrono::milliseconds(37);
constexpr auto kSettle = std::chrono::seconds(1);

struct Run {
  fs::path folder;
  testing::TestDeps far;
  testing::SyncLog syncs;
  ui::MemoryBridge bridge;
  ui::Dom dom{bridge};
  std::optional<state::App> app;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> analysed;
  Clock::time_point key_due;
  bool zoom_in = true;
  std::vector<int64_t> waits_us;

  explicit Run(fs::path f) : folder(std::move(f)) {
    state::AppDeps deps = far.deps();
    deps.scanner = [] { return std::make_shared<audio::Scanner>(); };
    deps.now = [] { return state::Clock::now(); };
    dom.mount(
        ui::component(views::Root, views::RootProps{std::move(deps),
                                                    {"korvanta", folder.string()},
                                                    [this](const state::App& a) { app = a; }}));
    bridge.ready();
  }
  ~Run() { g_main_loop_unref(loop); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // True once every listed recording has its analysis or its failure.
  bool all_analysed() const {
    const auto& listed = app->recordings.peek();
    const auto& scans = app->scans.peek();
    return !listed.empty() && std::all_of(listed.begin(), listed.end(), [&](const fs::path& p) {
      const auto it = scans.find(p);
      return it != scans.end() &&
             !std::holds_alternative<state::ScanState::Loading>(it->second.value);
    });
  }

  void arm_key() {
    key_due = Clock::now() + kKeyEvery;
    g_timeout_add(static_cast<guint>(kKeyEvery.count()), &Run::on_key, this);
  }

  static gboolean on_key(gpointer self) {
    static_cast<Run*>(self)->key();
    return G_SOURCE_REMOVE;
  }

  void key() {
    const auto grid = dom.find_class("app");
    if (!grid.empty()) {
      bridge.fire(dom, grid.front(), "keydown",
                  zoom_in ? ui::KeyEvent{"=", "Equal", {}} : ui::KeyEvent{"-", "Minus", {}});
      zoom_in = !zoom_in;
      dom.flush();
      waits_us.push_back(duration_cast<microseconds>(Clock::now() - key_due).count());
    }
    bridge.clear();  // the batches are not read; keep the memory flat
    if (!analysed && app && all_analysed()) analysed = Clock::now();
    if (analysed && Clock::now() - *analysed > kSettle) {
      g_main_loop_quit(loop);
      return;
    }
    arm_key();
  }
};

int64_t at(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_folder_analysis FOLDER\n");
    return 2;
  }
  Run run{fs::absolute(argv[1])};
  run.arm_key();
  g_main_loop_run(run.loop);

  const std::string tmp_name = "/." + std::string(core::Cutlist::kFileName) + ".tmp";
  const auto synced = run.syncs.paths();
  const auto list_writes = std::count_if(synced.begin(), synced.end(), [&](const std::string& p) {
    return p.size() >= tmp_name.size() &&
           p.compare(p.size() - tmp_name.size(), tmp_name.size(), tmp_name) == 0;
  });
  std::error_code ec;
  const auto bytes = fs::file_size(run.folder / core::Cutlist::kFileName, ec);
  std::printf("%zu %lld %td %zu %zu %lld %lld %lld %llu\n", run.app->recordings.peek().size(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(*run.analysed - run.started)
                      .count()),
              list_writes, synced.size(), run.waits_us.size(),
              static_cast<long long>(at(run.waits_us, 0.5)),
              static_cast<long long>(at(run.waits_us, 0.95)),
              static_cast<long long>(at(run.waits_us, 1.0)),
              static_cast<unsigned long long>(ec ? 0 : bytes));
  return 0;
}
