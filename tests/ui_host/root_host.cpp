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
// Scan states, the message and the list go straight into the App's cells: the page cannot reach
// them through the far ends yet.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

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
};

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
    audio::PlayerShared& shared = *h.far.player.shared;
    if (const json::Value* playing = cmd.find("playing"); playing && playing->is_bool()) {
      shared.playing = playing->as_bool();
      app.playing.set(playing->as_bool());
    }
    if (const json::Value* position = cmd.find("position");
        position && position->kind() == json::Value::Kind::Unsigned) {
      shared.loaded = true;
      shared.length = std::numeric_limits<uint64_t>::max();
      shared.base = position->as_u64();
      shared.played = 0;
      app.position.set(position->as_u64());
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
