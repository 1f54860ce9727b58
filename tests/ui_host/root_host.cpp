// The Root host: the application's own root component served over the loopback bridge, for the
// browser tests of the user interface.
//
//   korvanta_root_host [--update-host URL --update-ca FILE] SETTINGS_FOLDER [ARG...]
//
// Root runs as in the product, tick included, on far ends: no playback, scan or export thread
// exists, the clock stands still (a message never expires, a change is never saved by the tick;
// commands that save at once still do), the settings files live in SETTINGS_FOLDER, the folder
// picker is answered by the test, and start-up gets ARG... as the arguments after the program.
// The caller gives it a private XDG_DATA_HOME. The update check asks the host URL (a loopback
// test host, trusted through the CA file FILE) when one is given, and makes no request otherwise.
//
// The first line of standard output is the page's URL. After it, each line on standard input is
// one command, a JSON object whose "do" names it, answered by exactly one line on standard output:
// {"ok":true} with the fields the command names, or {"ok":false,"error":"why"}. Commands run on
// the user-interface thread between renders; the page shows their effect with its next batch.
// The host ends when standard input closes.
//
//   {"do":"state"}
//       -> {"ok":true,"folder":F,"recordings":[P...],"selected":N,"error":T,"sidebar_width":W,
//           "sidebar_drag":B,"playing":B,"position":N,"title":T,"picker":T,"confirm_delete":P}
//       folder, selected, error, picker and confirm_delete are null when absent; picker is the
//       title of the folder picker that is showing; title is the window title the page set
//   {"do":"pick","folder":F}        answers the showing picker with folder F
//   {"do":"pick"}                   cancels it (an error when no picker is showing)
//   {"do":"scan","path":P,"loading":X}       the analysis of P is loading, fraction X
//   {"do":"scan","path":P,"failed":T}        the analysis of P failed with message T
//   {"do":"scan","path":P,"ready":{"rate":R,"frames":N}}
//       the analysis of P is Ready: N frames at R Hz, nothing else in it
//   {"do":"recordings","paths":[P...],"selected":N}
//       the list as a rename or a listing leaves it: the paths in this order, then the selection
//       written (also when it names the same index as before); without "selected", none
//   {"do":"select","index":N}       selects recording N as a click on its row does
//   {"do":"error","text":T}         shows message T; without "text" it clears the message
//   {"do":"player","playing":B,"position":N}
//       the player's state as the playback thread reports it (either field may be left out),
//       also written into the App's own cells so that the page shows it at once
//
//
// The key map and the editor's bars:
//   {"do":"log_keys"}
//       from now on the key map's commands are logged instead of run; answers
//       {"ok":true,"keys":[T...]}, the commands logged since the last call (as "zoom 0.5")
//   {"do":"renaming","value":B}     opens (true) or closes the rename input's flag
//   {"do":"player_commands"}  -> {"ok":true,"commands":[T...]}
//       the commands sent to the player since the last call, by name ("toggle", "seek", ...)
//   {"do":"edit"}  -> {"ok":true,"splits":[{"at":N,"confirmed":B}...],"threshold_db":X}
//       the current recording's splits and threshold; an error without its entry
//
// Track list, title editor, paste and delete dialogs:
//   {"do":"splits","name":N,"splits":[{"at":F,"confirmed":B,"drop":B,"title":T}...]}
//       the cut-list entry of file N, or of the current recording without "name" (created when
//       missing), gets these splits, fields optional but "at", sorted by the caller; head and
//       silences stay; saved at once
//   {"do":"titles"}
//       -> {"ok":true,"titles":[T...],"editing":N,"paste":T}
//       the stored title of each part of the current recording's entry ([] without one), the
//       part whose title input is open and the paste dialog's text (null when absent)
//   {"do":"paste","text":T}         opens the paste dialog holding T
//   {"do":"trash"}                  the App's Trash becomes the freedesktop Trash of
//                                   XDG_DATA_HOME (the far end refuses every move until then)
//   {"do":"exporting","name":N}     the export of file N is queued, so it counts as running
//
// The waveforms:
//   {"do":"waves"}
//       -> {"ok":true,"view_start":N,"span":X,"splits":[N...],"drag":B,"undo":N}
//       the detail window, the current recording's splits, whether a marker drag is in
//       progress and the number of its undo steps
//
// The download panel and the URL dialog:
//   {"do":"download"}
//       a download runs without a thread, as one just started: its job at the stage of fetching
//       the video info, the panel running without lines; the host keeps the job's event sender
//   {"do":"download_event","stage":S,"fraction":X}
//       the job sends stage S ("setting_up", "fetching", "downloading", "converting"), with
//       fraction X where the stage takes one (left out: none; "setting_up" needs it)
//   {"do":"download_event","lines":[T...]}    the job sends log lines T..., in order
//   {"do":"download_event","done":P}          the job ends with file P
//   {"do":"download_event","failed":T}        the job ends with message T
//       each an error without a job that "download" installed; the tick hands the events on
//   {"do":"download_state"}
//       -> {"ok":true,"url_dialog":T,"running":B,"phase":T,"lines":N,"show_log":B}
//       the dialog's text (null while it is closed), whether `App.download` holds a job, and the
//       panel's phase ("running", "done", "failed"; null without a panel), lines and fold
// The export bar, A/B and the sidebar's footer:
//   {"do":"export_event","name":N,"status":S,...}
//       the export thread's status S of file N, sent on its event channel for the tick to take:
//       "queued", "measuring", "installing" with "fraction", "exporting" with "track", "count"
//       and "fraction", "exported" with "folder" and "count", "failed" with "message", or
//       "cancelled" (numbers left out are 0). It reports the job of N's entry in `App.exports`;
//       a file without an entry first gets the one that queuing a job writes (Queued, a new job
//       number), as if its job had been queued before the page was shown.
//   {"do":"export_jobs"}  -> {"ok":true,"jobs":[N...],"cancel":G}
//       the file names of the jobs queued on the export thread since the last call, in order,
//       and its cancel generation
//   {"do":"ab"}  -> {"ok":true,"state":T,"on_b":B,"start":N,"end":N,"profile":T}
//       `App.ab`: state "off", "preparing" or "active", the loop range and the format's short
//       label; the other fields are null while it is off, on_b also while preparing
//   {"do":"ab_result"}              the pending A/B preview is ready: silence as long as the loop
//   {"do":"ab_result","failed":T}   the pending A/B preview fails with message T
//       Every preview that A/B starts is taken over by the host, so that it stays pending until
//       this line answers it; the preview thread's own result is dropped. An error when no
//       preview is pending.
//
// The video preview:
//   {"do":"steady","steps":K,"ms":M}
//       steady playback as the player reports it, without waiting: K times, the clock moves M ms,
//       the playhead moves by M ms of the current recording's Ready analysis (as "player" with a
//       position does) and the view renders; "playing" is left as it is
//
// Scan states, the message and the list go straight into the App's cells: the page cannot reach
// them through the far ends yet.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/downloads/update_check.hpp"
#include "app/jobs/ab.hpp"
#include "app/jobs/exporting.hpp"
#include "app/state/app.hpp"
#include "app/state/testing.hpp"
#include "app/views/keys.hpp"
#include "app/views/root.hpp"
#include "core/json.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "platform/trash.hpp"
#include "tests/ui_host/loopback_bridge.hpp"
#include "ui/dom.hpp"

namespace {

using namespace korvanta;
namespace json = core::json;
namespace fs = std::filesystem;
using state::App;
using state::ScanState;

struct Host {
  testing::TestDeps far;
  std::unique_ptr<testing::LoopbackBridge> bridge;
  std::optional<App> app;
  std::string input;  // standard input not yet ended by a line feed
  bool log_keys = false;
  std::vector<std::string> keys;  // the key map's commands logged since the last "log_keys"
  std::optional<Sender<download::DownloadEvent>> download;  // of the job "download" installed
  // The pending A/B preview as the host holds it: the receiver it put into `App.ab_job` and the
  // sender "ab_result" answers through.
  std::shared_ptr<Receiver<ab::AbResult>> ab_job;
  std::optional<Sender<ab::AbResult>> ab_result;
  ui::Dom* dom = nullptr;
};

// Takes over each preview that A/B starts: a receiver written into `App.ab_job` that is not the
// host's own is replaced by one whose sender the host keeps. The write of the replacement runs
// this hook again, which then finds the host's own receiver.
void take_over_ab_previews(Host& h) {
  h.app->ab_job.set_write_hook([&h] {
    const App& app = *h.app;
    const auto job = app.ab_job.peek();
    if (!job || job == h.ab_job) return;
    auto [tx, rx] = channel<ab::AbResult>(1);
    h.ab_result = std::move(tx);
    h.ab_job = std::make_shared<Receiver<ab::AbResult>>(std::move(rx));
    app.ab_job.set(h.ab_job);
  });
}

// An export status from a control line's "status" and its fields.
std::optional<exporting::ExportStatus> export_status(const json::Value& cmd) {
  using S = exporting::ExportStatus;
  const json::Value* kind = cmd.find("status");
  if (!kind || !kind->is_string()) return std::nullopt;
  const auto count = [&](std::string_view key) -> size_t {
    const json::Value* v = cmd.find(key);
    return v && v->kind() == json::Value::Kind::Unsigned ? static_cast<size_t>(v->as_u64()) : 0;
  };
  const json::Value* f = cmd.find("fraction");
  const float fraction = f && f->is_number() ? static_cast<float>(f->number()) : 0.0f;
  const std::string& k = kind->as_string();
  if (k == "queued") return S{S::Queued{}};
  if (k == "measuring") return S{S::Measuring{}};
  if (k == "installing") return S{S::InstallingFfmpeg{fraction}};
  if (k == "exporting") return S{S::Exporting{count("track"), count("count"), fraction}};
  if (k == "exported") {
    const json::Value* folder = cmd.find("folder");
    if (!folder || !folder->is_string()) return std::nullopt;
    return S{S::Exported{folder->as_string(), count("count")}};
  }
  if (k == "failed") {
    const json::Value* message = cmd.find("message");
    return S{S::Failed{message && message->is_string() ? message->as_string() : std::string()}};
  }
  if (k == "cancelled") return S{S::Cancelled{}};
  return std::nullopt;
}

// The playhead as the playback thread reports it, and in the App's own cell.
void set_playhead(Host& h, uint64_t position) {
  audio::PlayerShared& shared = *h.far.player.shared;
  shared.loaded = true;
  shared.length = std::numeric_limits<uint64_t>::max();
  shared.base = position;
  shared.played = 0;
  h.app->position.set(position);
}

// A compact JSON object written field by field.
class Answer {
 public:
  Answer& raw(std::string_view key, std::string_view value) {
    out_ += out_.size() > 1 ? "," : "";
    json::append_quoted(out_, key);
    out_ += ':';
    out_ += value;
    return *this;
  }
  Answer& text(std::string_view key, const std::optional<std::string>& value) {
    std::string v = "null";
    if (value) {
      v.clear();
      json::append_quoted(v, *value);
    }
    return raw(key, v);
  }
  std::string done() { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

std::string failure(std::string_view why) {
  return Answer().raw("ok", "false").text("error", std::string(why)).done();
}

std::optional<std::string> path_text(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return utf8_lossy(p->native());
}

std::string state_of(const Host& h) {
  const App& app = *h.app;
  std::string recordings = "[";
  for (const auto& p : app.recordings.peek()) {
    if (recordings.size() > 1) recordings += ',';
    json::append_quoted(recordings, utf8_lossy(p.native()));
  }
  recordings += ']';
  const auto selected = app.selected.peek();
  return Answer()
      .raw("ok", "true")
      .text("folder", path_text(app.folder.peek()))
      .raw("recordings", recordings)
      .raw("selected", selected ? std::to_string(*selected) : "null")
      .text("error", app.error.peek())
      .raw("sidebar_width", shortest_text(app.sidebar_width.peek()))
      .raw("sidebar_drag", app.sidebar_drag.peek() ? "true" : "false")
      .raw("playing", app.playing.peek() ? "true" : "false")
      .raw("position", std::to_string(app.position.peek()))
      .text("title", h.bridge->title())
      .text("picker", h.far.picker.showing() ? std::optional<std::string>(h.far.picker.title())
                                             : std::nullopt)
      .text("confirm_delete", path_text(app.confirm_delete.peek()))
      .done();
}

const std::string* string_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_string() ? &f->as_string() : nullptr;
}

std::string run(Host& h, std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return failure(parsed.error().message());
  const json::Value& cmd = *parsed;
  const std::string* what = string_field(cmd, "do");
  if (!what) return failure("a command needs \"do\"");
  const App& app = *h.app;
  std::string ok = Answer().raw("ok", "true").done();

  if (*what == "state") return state_of(h);
  if (*what == "pick") {
    const std::string* folder = string_field(cmd, "folder");
    if (!h.far.picker.answer(folder ? std::optional<fs::path>(*folder) : std::nullopt))
      return failure("no folder picker is showing");
    return ok;
  }
  if (*what == "scan") {
    const std::string* path = string_field(cmd, "path");
    if (!path) return failure("scan needs \"path\"");
    std::optional<ScanState> state;
    if (const json::Value* loading = cmd.find("loading"); loading && loading->is_number())
      state = ScanState{ScanState::Loading{static_cast<float>(loading->number())}};
    else if (const std::string* failed = string_field(cmd, "failed"))
      state = ScanState{ScanState::Failed{*failed}};
    else if (const json::Value* ready = cmd.find("ready"); ready && ready->is_object()) {
      const json::Value* rate = ready->find("rate");
      const json::Value* frames = ready->find("frames");
      if (!rate || rate->kind() != json::Value::Kind::Unsigned || !frames ||
          frames->kind() != json::Value::Kind::Unsigned)
        return failure("ready needs \"rate\" and \"frames\"");
      auto scan = std::make_shared<audio::Scan>();
      scan->info.sample_rate = static_cast<uint32_t>(rate->as_u64());
      scan->info.frames = frames->as_u64();
      state = ScanState{ScanState::Ready{std::move(scan)}};
    } else
      return failure("scan needs \"loading\", \"failed\" or \"ready\"");
    app.scans.update([&](auto& all) { all.insert_or_assign(fs::path(*path), std::move(*state)); });
    return ok;
  }
  if (*what == "recordings") {
    const json::Value* paths = cmd.find("paths");
    if (!paths || !paths->is_array()) return failure("recordings needs \"paths\"");
    std::vector<fs::path> list;
    for (const json::Value& p : paths->items()) {
      if (!p.is_string()) return failure("the paths are texts");
      list.emplace_back(p.as_string());
    }
    std::optional<size_t> selected;
    if (const json::Value* n = cmd.find("selected"); n && n->kind() == json::Value::Kind::Unsigned)
      selected = static_cast<size_t>(n->as_u64());
    app.recordings.set(std::move(list));
    app.selected.set(selected);
    return ok;
  }
  if (*what == "select") {
    const json::Value* n = cmd.find("index");
    if (!n || n->kind() != json::Value::Kind::Unsigned) return failure("select needs \"index\"");
    app.select(static_cast<size_t>(n->as_u64()));
    return ok;
  }
  if (*what == "error") {
    const std::string* text = string_field(cmd, "text");
    app.error.set(text ? std::optional<std::string>(*text) : std::nullopt);
    return ok;
  }
  if (*what == "player") {
    if (const json::Value* playing = cmd.find("playing"); playing && playing->is_bool()) {
      h.far.player.shared->playing = playing->as_bool();
      app.playing.set(playing->as_bool());
    }
    if (const json::Value* position = cmd.find("position");
        position && position->kind() == json::Value::Kind::Unsigned)
      set_playhead(h, position->as_u64());
    return ok;
  }
  if (*what == "steady") {
    const json::Value* steps = cmd.find("steps");
    const json::Value* ms = cmd.find("ms");
    const audio::SharedScan scan = app.current_scan();
    if (!steps || steps->kind() != json::Value::Kind::Unsigned || !ms ||
        ms->kind() != json::Value::Kind::Unsigned || !scan)
      return failure("steady needs \"steps\", \"ms\" and a Ready current recording");
    for (uint64_t i = 0; i < steps->as_u64(); ++i) {
      h.far.clock.advance(std::chrono::milliseconds(ms->as_u64()));
      set_playhead(h, app.position.peek() + ms->as_u64() * scan->info.sample_rate / 1000);
      h.dom->flush();
    }
    return ok;
  }
  if (*what == "log_keys") {
    h.log_keys = true;
    std::string keys = "[";
    for (const std::string& k : h.keys) {
      if (keys.size() > 1) keys += ',';
      json::append_quoted(keys, k);
    }
    h.keys.clear();
    return Answer().raw("ok", "true").raw("keys", keys + "]").done();
  }
  if (*what == "player_commands") {
    static constexpr const char* kNames[] = {"load",     "unload",     "play",    "toggle",
                                             "seek",     "play_range", "set_alt", "select_alt",
                                             "set_loop", "set_skips"};
    static_assert(std::size(kNames) == std::variant_size_v<audio::Command>);
    std::string commands = "[";
    for (const audio::Command& c : h.far.player_commands()) {
      if (commands.size() > 1) commands += ',';
      json::append_quoted(commands, kNames[c.index()]);
    }
    return Answer().raw("ok", "true").raw("commands", commands + "]").done();
  }
  if (*what == "renaming") {
    const json::Value* v = cmd.find("value");
    if (!v || !v->is_bool()) return failure("renaming needs \"value\"");
    app.renaming.set(v->as_bool());
    return ok;
  }
  if (*what == "edit") {
    std::optional<std::string> answer = app.read_edit([](const core::RecordingEdit& e) {
      std::string splits = "[";
      for (const core::Split& s : e.splits) {
        if (splits.size() > 1) splits += ',';
        splits += Answer()
                      .raw("at", std::to_string(s.at))
                      .raw("confirmed", s.state == core::SplitState::Confirmed ? "true" : "false")
                      .done();
      }
      return Answer()
          .raw("ok", "true")
          .raw("splits", splits + "]")
          .raw("threshold_db", shortest_text(e.detect.threshold_db))
          .done();
    });
    return answer ? *answer : failure("the current recording has no entry");
  }
  if (*what == "splits") {
    const std::string* named = string_field(cmd, "name");
    const std::optional<std::string> current = app.current_name();
    const std::string* name = named ? named : current ? &*current : nullptr;
    const json::Value* splits = cmd.find("splits");
    if (!name || !splits || !splits->is_array())
      return failure("splits needs \"splits\" and a \"name\" or a current recording");
    std::vector<core::Split> list;
    for (const json::Value& v : splits->items()) {
      const json::Value* at = v.find("at");
      if (!at || at->kind() != json::Value::Kind::Unsigned) return failure("a split needs \"at\"");
      core::Split& s = list.emplace_back();
      s.at = at->as_u64();
      if (const json::Value* c = v.find("confirmed"); c && c->is_bool() && c->as_bool())
        s.state = core::SplitState::Confirmed;
      if (const json::Value* d = v.find("drop"); d && d->is_bool()) s.track.drop = d->as_bool();
      if (const std::string* t = string_field(v, "title")) s.track.title = *t;
    }
    app.cutlist.update([&](core::Cutlist& l) { l.recordings[*name].splits = std::move(list); });
    app.mark_dirty();
    app.save();
    return ok;
  }
  if (*what == "titles") {
    std::string titles = "[";
    app.read_edit([&](const core::RecordingEdit& e) {
      json::append_quoted(titles, e.head.title);
      for (const core::Split& s : e.splits) {
        titles += ',';
        json::append_quoted(titles, s.track.title);
      }
    });
    titles += ']';
    const auto editing = app.editing_title.peek();
    return Answer()
        .raw("ok", "true")
        .raw("titles", titles)
        .raw("editing", editing ? std::to_string(*editing) : "null")
        .text("paste", app.paste.peek())
        .done();
  }
  if (*what == "paste") {
    const std::string* text = string_field(cmd, "text");
    app.paste.set(text ? *text : std::string());
    return ok;
  }
  if (*what == "trash") {
    h.far.trash = platform::trash;
    return ok;
  }
  if (*what == "exporting") {
    const std::string* name = string_field(cmd, "name");
    if (!name) return failure("exporting needs \"name\"");
    app.exports.update([&](auto& all) { all[*name] = exporting::ExportStatus{}; });
    return ok;
  }
  // --- the waveforms ---
  if (*what == "waves") {
    std::string splits = "[";
    size_t undo = 0;
    if (const auto name = app.current_name()) {
      const auto& recordings = app.cutlist.peek().recordings;
      if (const auto it = recordings.find(*name); it != recordings.end())
        for (const core::Split& s : it->second.splits)
          splits += (splits.size() > 1 ? "," : "") + std::to_string(s.at);
      const auto& history = app.history.peek();
      if (const auto it = history.find(*name); it != history.end())
        undo = it->second.undo_list.size();
    }
    splits += ']';
    const state::WaveView view = app.view.peek();
    return Answer()
        .raw("ok", "true")
        .raw("view_start", std::to_string(view.start))
        .raw("span", shortest_text(view.span))
        .raw("splits", splits)
        .raw("drag", app.drag.peek() ? "true" : "false")
        .raw("undo", std::to_string(undo))
        .done();
  }
  // --- the download panel and the URL dialog ---
  if (*what == "download") {
    h.download = testing::fed_download(app);
    return ok;
  }
  if (*what == "download_event") {
    using download::DownloadEvent;
    using download::DownloadStage;
    if (!h.download) return failure("no download was installed");
    std::vector<DownloadEvent> events;
    if (const std::string* stage = string_field(cmd, "stage")) {
      const json::Value* x = cmd.find("fraction");
      const std::optional<float> fraction =
          x && x->is_number() ? std::optional<float>(static_cast<float>(x->number()))
                              : std::nullopt;
      DownloadStage s{DownloadStage::FetchingInfo{}};
      if (*stage == "setting_up" && fraction)
        s.value = DownloadStage::SettingUp{*fraction};
      else if (*stage == "fetching")
        s.value = DownloadStage::FetchingInfo{};
      else if (*stage == "downloading")
        s.value = DownloadStage::Downloading{fraction};
      else if (*stage == "converting")
        s.value = DownloadStage::Converting{fraction};
      else
        return failure("unknown stage " + *stage);
      events.push_back({DownloadEvent::Stage{s}});
    } else if (const json::Value* lines = cmd.find("lines"); lines && lines->is_array()) {
      for (const json::Value& l : lines->items()) {
        if (!l.is_string()) return failure("the lines are texts");
        events.push_back({DownloadEvent::Log{l.as_string()}});
      }
    } else if (const std::string* done = string_field(cmd, "done")) {
      events.push_back({DownloadEvent::Done{*done}});
    } else if (const std::string* failed = string_field(cmd, "failed")) {
      events.push_back({DownloadEvent::Failed{*failed}});
    } else {
      return failure("download_event needs \"stage\", \"lines\", \"done\" or \"failed\"");
    }
    for (DownloadEvent& e : events) (void)h.download->send(std::move(e));
    return ok;
  }
  if (*what == "download_state") {
    const auto& panel = app.download_state.peek();
    static constexpr const char* kPhases[] = {"done", "failed", "running"};
    return Answer()
        .raw("ok", "true")
        .text("url_dialog", app.url_dialog.peek())
        .raw("running", app.download.peek() ? "true" : "false")
        .text("phase", panel ? std::optional<std::string>(kPhases[panel->phase.value.index()])
                             : std::nullopt)
        .raw("lines", std::to_string(panel ? panel->lines.size() : 0))
        .raw("show_log", panel && panel->show_log ? "true" : "false")
        .done();
  }
  // --- the export bar, A/B and the sidebar's footer ---
  if (*what == "export_event") {
    const std::string* name = string_field(cmd, "name");
    auto status = export_status(cmd);
    if (!name || !status) return failure("export_event needs \"name\" and a known \"status\"");
    const auto& entries = app.exports.peek();
    if (const auto it = entries.find(*name); it != entries.end()) {
      status->job = it->second.job;
    } else {
      status->job = ++*app.exporter.peek().numbered;
      app.exports.update([&](auto& all) {
        all[*name] = exporting::ExportStatus{exporting::ExportStatus::Queued{}, status->job};
      });
    }
    h.far.exporter.events.send(
        exporting::ExportEvent{exporting::ExportEvent::Status{*name, std::move(*status)}});
    return ok;
  }
  if (*what == "export_jobs") {
    std::string jobs = "[";
    while (auto job = h.far.exporter.jobs.try_recv()) {
      if (jobs.size() > 1) jobs += ',';
      json::append_quoted(jobs, job->name);
    }
    return Answer()
        .raw("ok", "true")
        .raw("jobs", jobs + "]")
        .raw("cancel", std::to_string(h.far.exporter.worker.cancel->load()))
        .done();
  }
  if (*what == "ab") {
    const ab::AbState& ab = app.ab.peek();
    const auto* p = std::get_if<ab::AbState::Preparing>(&ab.value);
    const auto* a = std::get_if<ab::AbState::Active>(&ab.value);
    const auto number = [](std::optional<uint64_t> v) {
      return v ? std::to_string(*v) : std::string("null");
    };
    return Answer()
        .raw("ok", "true")
        .text("state", std::string(p   ? "preparing"
                                   : a ? "active"
                                       : "off"))
        .raw("on_b", a ? (a->on_b ? "true" : "false") : "null")
        .raw("start", number(p   ? std::optional(p->start)
                             : a ? std::optional(a->start)
                                 : std::nullopt))
        .raw("end", number(p   ? std::optional(p->end)
                           : a ? std::optional(a->end)
                               : std::nullopt))
        .text("profile", p   ? std::optional(p->profile.short_label())
                         : a ? std::optional(a->profile.short_label())
                             : std::nullopt)
        .done();
  }
  if (*what == "ab_result") {
    const auto* p = std::get_if<ab::AbState::Preparing>(&app.ab.peek().value);
    if (!h.ab_result || !p) return failure("no A/B preview is pending");
    ab::AbResult result = Error("");
    if (const std::string* failed = string_field(cmd, "failed"))
      result = Error(*failed);
    else
      result = ab::AbPreview{p->start, p->end, p->profile, std::vector<float>(p->end - p->start)};
    h.ab_result->send(std::move(result));
    h.ab_result.reset();
    return ok;
  }
  return failure("unknown command " + *what);
}

}  // namespace

int main(int argc, char** argv) {
  update_check::Source update;
  int first = 1;
  for (; first + 1 < argc && std::string_view(argv[first]).starts_with("--"); first += 2) {
    const std::string_view option = argv[first];
    if (option == "--update-host") {
      update.host = argv[first + 1];
    } else if (option == "--update-ca") {
      update.ca_file = argv[first + 1];
    } else {
      first = argc;
      break;
    }
  }
  if (argc <= first) {
    std::fprintf(stderr,
                 "usage: korvanta_root_host [--update-host URL --update-ca FILE] "
                 "SETTINGS_FOLDER [ARG...]\n");
    return 2;
  }
  Host h;
  auto bridge = testing::LoopbackBridge::start();
  if (!bridge) {
    std::fprintf(stderr, "korvanta_root_host: %s\n", bridge.error().message().c_str());
    return 1;
  }
  h.bridge = std::move(*bridge);
  std::vector<std::string> args = {"korvanta"};
  for (int i = first + 1; i < argc; ++i) args.emplace_back(argv[i]);

  ui::Dom dom(*h.bridge);
  h.dom = &dom;
  dom.mount(ui::component(views::Root,
                          views::RootProps{h.far.deps(fs::path(argv[first])), std::move(args),
                                           [&h](const App& app) { h.app = app; },
                                           [&h](const App& app, const views::KeyCommand& c) {
                                             if (h.log_keys)
                                               h.keys.push_back(views::describe(c));
                                             else
                                               views::run_key_command(app, c);
                                           },
                                           std::move(update)}));
  if (!h.app) {  // mounting renders at once, and the first render makes the App
    std::fprintf(stderr, "korvanta_root_host: Root made no App\n");
    return 1;
  }
  take_over_ab_previews(h);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Input {
    Host* host;
    GMainLoop* loop;
  } input{&h, loop};
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* in = static_cast<Input*>(data);
        Host& host = *in->host;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          g_main_loop_quit(in->loop);
          return G_SOURCE_REMOVE;
        }
        host.input.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = host.input.find('\n')) != std::string::npos;) {
          const std::string line = host.input.substr(0, end);
          host.input.erase(0, end + 1);
          if (line.empty()) continue;
          std::printf("%s\n", run(host, line).c_str());
          std::fflush(stdout);
        }
        return G_SOURCE_CONTINUE;
      },
      &input);
  std::printf("%s\n", h.bridge->url().c_str());
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
