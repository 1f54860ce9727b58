// Test support for the code that works on an `App`: an App on far ends without threads, with a
// clock that moves only when told and a folder picker the test answers, and a log of the cells a
// call writes. Used by the unit tests of app/ and by the test UI host.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "audio/cache.hpp"
#include "audio/player.hpp"
#include "audio/scan.hpp"
#include "audio/scanner.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"

namespace korvanta::testing {

using state::App;
using state::AppDeps;
using state::Clock;

// A monotonic clock that moves only when told; copies share the time.
class FakeClock {
 public:
  Clock::time_point now() const { return *t_; }
  void advance(Clock::duration d) const { *t_ += d; }
  std::function<Clock::time_point()> source() const {
    return [t = t_] { return *t; };
  }

 private:
  std::shared_ptr<Clock::time_point> t_ = std::make_shared<Clock::time_point>();
};

// A folder picker that the test answers: it keeps the title and the answer function of the pick
// that is showing.
class TestPicker {
 public:
  // For `AppDeps::pick_folder`; copies share the picker.
  std::function<void(const std::string&, AppDeps::FolderDone)> source() const {
    return [s = state_](const std::string& title, AppDeps::FolderDone done) {
      s->title = title;
      s->done = std::move(done);
      ++s->shown;
    };
  }
  bool showing() const { return static_cast<bool>(state_->done); }
  const std::string& title() const { return state_->title; }
  int shown() const { return state_->shown; }
  // Answers the pick that is showing (none: cancelled); false when none is showing.
  bool answer(std::optional<std::filesystem::path> folder) const {
    if (!state_->done) return false;
    auto done = std::exchange(state_->done, nullptr);
    done(std::move(folder));
    return true;
  }

 private:
  struct State {
    std::string title;
    AppDeps::FolderDone done;
    int shown = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The far ends of an App's dependencies: the player, scanner and exporter are unconnected
// handles, the clock moves only when told and the folder picker is answered by the test, which
// reads what the App sent and feeds events through the ends kept here. `deps()` hands the near
// ends over, once, to the App that a test (or a component under test) makes.
class TestDeps {
 public:
  TestDeps()
      : player(audio::Player::unconnected()),
        scanner(audio::Scanner::unconnected()),
        exporter(exporting::ExportWorker::unconnected()) {}
  TestDeps(const TestDeps&) = delete;
  TestDeps& operator=(const TestDeps&) = delete;

  FakeClock clock;
  audio::UnconnectedPlayer player;
  audio::UnconnectedScanner scanner;  // its handle moves into the App
  exporting::UnconnectedExportWorker exporter;
  TestPicker picker;
  // The App's Trash, looked up at each call, so a test may set it after making the App: to
  // `platform::trash` over a `TrashHome` (tests/support/trash_home.hpp), or to a refusal of its
  // own. It refuses until then, so that no test fills the user's own Trash.
  std::function<Result<void>(const std::filesystem::path&)> trash =
      [](const std::filesystem::path&) -> Result<void> { return Error("no Trash in this test"); };

  AppDeps deps(std::optional<std::filesystem::path> settings = std::nullopt) {
    AppDeps d;
    d.player = [p = player.player] { return p; };
    d.scanner = [this] { return std::make_shared<audio::Scanner>(std::move(scanner.scanner)); };
    d.exporter = [w = exporter.worker] { return w; };
    d.now = clock.source();
    d.settings_folder = std::move(settings);
    d.pick_folder = picker.source();
    d.trash = [this](const std::filesystem::path& p) { return trash(p); };
    return d;
  }

  // The commands the App sent the player since the last call, in order.
  std::vector<audio::Command> player_commands() {
    std::vector<audio::Command> out;
    while (auto c = player.commands.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

// An App on the far ends of `TestDeps`.
class TestApp : public TestDeps {
 public:
  explicit TestApp(std::optional<std::filesystem::path> settings = std::nullopt)
      : app(App::new_(deps(std::move(settings)))) {}

  App app;
};

// Calls f(name, cell) for every cell of the App, in declaration order.
template <typename F>
void for_each_cell(const App& a, F&& f) {
  f("folder", a.folder);
  f("recordings", a.recordings);
  f("selected", a.selected);
  f("scans", a.scans);
  f("position", a.position);
  f("playing", a.playing);
  f("view", a.view);
  f("error", a.error);
  f("focus", a.focus);
  f("player", a.player);
  f("scanner", a.scanner);
  f("cutlist", a.cutlist);
  f("dirty_since", a.dirty_since);
  f("save_failed", a.save_failed);
  f("refused_open", a.refused_open);
  f("history", a.history);
  f("selected_split", a.selected_split);
  f("focused_part", a.focused_part);
  f("drag", a.drag);
  f("editing_title", a.editing_title);
  f("renaming", a.renaming);
  f("preview_cuts", a.preview_cuts);
  f("confirm_delete", a.confirm_delete);
  f("sidebar_width", a.sidebar_width);
  f("sidebar_drag", a.sidebar_drag);
  f("cleaning", a.cleaning);
  f("last_clean", a.last_clean);
  f("paste", a.paste);
  f("exporter", a.exporter);
  f("exports", a.exports);
  f("loudness", a.loudness);
  f("ab", a.ab);
  f("ab_job", a.ab_job);
  f("url_dialog", a.url_dialog);
  f("download", a.download);
  f("download_state", a.download_state);
  f("error_since", a.error_since);
}

// Records the names of the App's cells as they are written, in write order, while it exists.
class WriteLog {
 public:
  explicit WriteLog(const App& app) : app_(app) {
    for_each_cell(app_, [names = names_](const char* name, const auto& cell) {
      cell.set_write_hook([names, name] { names->push_back(name); });
    });
  }
  ~WriteLog() {
    for_each_cell(app_, [](const char*, const auto& cell) { cell.set_write_hook({}); });
  }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  // The names written since the last call.
  std::vector<std::string> take() { return std::exchange(*names_, {}); }

 private:
  App app_;
  std::shared_ptr<std::vector<std::string>> names_ = std::make_shared<std::vector<std::string>>();
};

// Counts the cut-list saves of an App: the writes that clear `dirty_since`, which `App::save`
// does just before it writes the file. It holds the cell's write hook, so it cannot stand beside
// a `WriteLog` of the same App.
class SaveCount {
 public:
  explicit SaveCount(const App& app) : app_(app) {
    app_.dirty_since.set_write_hook([this] {
      if (!app_.dirty_since.peek()) ++count_;
    });
  }
  ~SaveCount() { app_.dirty_since.set_write_hook({}); }
  SaveCount(const SaveCount&) = delete;
  SaveCount& operator=(const SaveCount&) = delete;

  // The saves since the last call.
  int take() { return std::exchange(count_, 0); }

 private:
  App app_;
  int count_ = 0;
};

// Makes `path` the only recording, selected, with a Ready analysis of `frames` frames at `rate`
// (nothing else in it), and returns that analysis.
inline audio::SharedScan select_ready(const App& app, const std::filesystem::path& path,
                                      uint32_t rate, uint64_t frames) {
  auto scan = std::make_shared<audio::Scan>();
  scan->info.sample_rate = rate;
  scan->info.frames = frames;
  app.recordings.set({path});
  app.selected.set(0);
  app.scans.update([&](auto& m) {
    m.insert_or_assign(path, state::ScanState{{state::ScanState::Ready{scan}}});
  });
  return scan;
}

// Gives `path` the analysis that the scan thread makes of it, through the scan cache (so it
// carries the identity of the file as it is now), Ready, empties the scan queue and returns the
// analysis.
inline Result<audio::SharedScan> analysed(const App& app, const std::filesystem::path& path) {
  auto shared =
      std::make_shared<const audio::Scan>(KORVANTA_TRY(audio::scan::load_or_scan(path, nullptr)));
  app.scans.update([&](auto& m) {
    m.insert_or_assign(path, state::ScanState{{state::ScanState::Ready{shared}}});
  });
  app.scanner.peek()->set_queue({});
  return shared;
}

// Makes a download run without a thread: `App.download` holds a job whose handles exist (so it
// can be cancelled) at its first stage, and `App.download_state` a running panel without lines.
// The caller sends the job's events on the sender it gets back.
inline Sender<download::DownloadEvent> fed_download(const App& app) {
  auto [tx, rx] = channel<download::DownloadEvent>();
  app.download_state.set(download::DownloadState{});
  app.download.set(download::DownloadJob{
      std::make_shared<Receiver<download::DownloadEvent>>(std::move(rx)),
      std::make_shared<download::ChildSlot>(), std::make_shared<std::atomic<bool>>(false)});
  return std::move(tx);
}

}  // namespace korvanta::testing
