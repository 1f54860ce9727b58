// The tick: the one place where the workers' results enter the App, run every 16 ms on the
// user-interface thread. It never waits, and while nothing happens it writes no cell, since every
// write re-renders the components that read the cell: each step compares before it writes, and
// the channels are drained through `peek()` of the cells that hold them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "app/state/app.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace korvanta::state {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kErrorLifetime = 10s;    // a message lives longer than this, then goes
constexpr auto kAutosaveDelay = 400ms;  // unsaved changes rest longer than this, then are saved
constexpr uint64_t kFollowAt = 97;      // percent of the span where the view jumps on
constexpr uint64_t kFollowLead = 3;     // percent of the span left of the playhead after a jump

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

void store_scan(const App& app, const fs::path& path, ScanState state) {
  write_entry(app.scans, *app.scans_log, path,
              [&](auto& m) { m.insert_or_assign(path, std::move(state)); });
}

// Split suggestion (merged with the confirmed splits) and silence detection, or silence detection
// alone, as the entry's flags ask.
void detect(core::RecordingEdit& e, const audio::Scan& scan) {
  const bool splits = !e.detected;
  if (splits) detect_splits(e, scan);
  if (splits || !e.silences_detected) detect_silences(e, scan);
}

bool listed(const App& app, const fs::path& path) {
  const auto& list = app.recordings.peek();
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& p) { return path_equal(p, path); });
}

void on_scanned(const App& app, const fs::path& path, const audio::SharedScan& scan) {
  // A file of another folder (opened since its scan began) keeps only its analysis: its name may
  // belong to another recording of the open folder's cut list. So does one whose name reads the
  // same as another's of the open folder: the entry would be both of theirs.
  if (listed(app, path) && app.namesakes(path).empty()) {
    const std::string name = file_name_text(path);
    const auto& edits = app.cutlist.peek().recordings;
    const auto it = edits.find(name);
    if (it == edits.end() || !it->second.detected || !it->second.silences_detected) {
      app.cutlist.update([&](core::Cutlist& c) { detect(c.recordings[name], *scan); });
      // The write is left to the autosave, so a folder whose analyses finish one after another
      // is not written whole for each of them. An earlier mark is kept: the autosave then writes
      // at most once per delay while analyses keep finishing, and each detection within the
      // delay (and a tick) of its own. A command writes them at once with its own change.
      if (!app.dirty_since.peek()) app.mark_dirty();
    }
  }
  if (const auto current = app.current(); current && path_equal(*current, path)) {
    app.load_player(path, scan);
  }
  store_scan(app, path, ScanState{ScanState::Ready{scan}});
}

void drain_scans(const App& app) {
  audio::Scanner& scanner = *app.scanner.peek();
  while (auto event = scanner.try_recv()) {
    const fs::path& path = event->path;
    std::visit(
        Overloaded{
            [&](audio::ScanEvent::Started&) { store_scan(app, path, {ScanState::Loading{0.0f}}); },
            [&](audio::ScanEvent::Progress& p) {
              store_scan(app, path, {ScanState::Loading{p.fraction}});
            },
            [&](audio::ScanEvent::Failed& f) {
              store_scan(app, path, {ScanState::Failed{std::move(f.message)}});
            },
            [&](audio::ScanEvent::Loudness& l) {
              app.loudness.update([&](auto& m) { m.insert_or_assign(path, std::move(l.map)); });
            },
            [&](audio::ScanEvent::Scanned& s) { on_scanned(app, path, s.scan); },
        },
        event->payload);
  }
}

// Copies the player's state and, while it plays, keeps the playhead inside the detail view: once
// it reaches 97% of the span (or lies left of the view) the view jumps to put it 3% from the left.
void follow_player(const App& app) {
  const audio::Player& player = app.player.peek();
  const uint64_t p = player.position();
  if (p != app.position.peek() && player.is_loaded()) app.position.set(p);
  const bool playing = player.is_playing();
  if (playing != app.playing.peek()) app.playing.set(playing);
  if (auto message = player.take_error()) app.error.set(std::move(*message));
  if (!playing) return;
  const audio::SharedScan scan = app.current_scan();
  if (!scan) return;
  const WaveView v = app.view.peek();
  const uint64_t s = sat_u64(static_cast<double>(scan->info.sample_rate) * v.span);
  if (p >= v.start && p < sat_add(v.start, sat_mul(s, kFollowAt) / 100)) return;
  const WaveView next{
      std::min(sat_sub(scan->info.frames, s), sat_sub(p, sat_mul(s, kFollowLead) / 100)), v.span};
  // At the end of a short recording the jump can land where the view already is.
  if (next != v) app.view.set(next);
}

// The message lives from the first tick that sees it until more than 10 s later; a message that
// replaces it inherits its start.
void expire_error(const App& app) {
  const auto& since = app.error_since.peek();
  if (!app.error.peek()) {
    if (since) app.error_since.set(std::nullopt);
    return;
  }
  const Clock::time_point now = app.now();
  if (!since) {
    app.error_since.set(now);
  } else if (now - *since > kErrorLifetime) {
    app.error.set(std::nullopt);
    app.error_since.set(std::nullopt);
  }
}

void autosave(const App& app) {
  const auto& since = app.dirty_since.peek();
  if (since && app.now() - *since > kAutosaveDelay) app.save();
}

}  // namespace

void App::tick() const {
  // What the steps change comes from the workers, not from the user (`mark_dirty`).
  struct Ticking {
    bool& on;
    explicit Ticking(bool& flag) : on(flag) { on = true; }
    ~Ticking() { on = false; }
    Ticking(const Ticking&) = delete;
    Ticking& operator=(const Ticking&) = delete;
  } ticking(*ticking_);
  drain_scans(*this);
  follow_player(*this);
  poll_exports();
  expire_error(*this);
  poll_ab();
  poll_download();
  poll_cleaning();
  autosave(*this);
}

}  // namespace korvanta::state
