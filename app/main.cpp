// The entry point: korvanta [FOLDER|FILE]. It shows the application's window with `Root` in its
// web view and returns when the window is closed. It starts no thread of its own and saves
// nothing on the way out: the commands and the tick save as they go, and the workers end with the
// process. The arguments go to start-up unchanged; GTK is given none, so no path can be taken
// for one of its options.
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "app/state/app.hpp"
#include "app/views/root.hpp"
#include "desktop/folder_picker.hpp"
#include "desktop/renderer.hpp"
#include "desktop/window.hpp"
#include "ui/dom.hpp"

#if defined(KORVANTA_STARTUP_BENCH) || defined(KORVANTA_WINDOW_BENCH)
#include <cstdio>
#include <ctime>

namespace {

// The benchmarks' builds print the wall-clock time in nanoseconds at each stage they note
// ("stage {name} {ns}").
void stage(const char* name) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("stage %s %lld%09ld\n", name, static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::fflush(stdout);
}

}  // namespace
#else
namespace {
void stage(const char*) {}
}  // namespace
#endif

#ifdef KORVANTA_STARTUP_BENCH
#include <chrono>
#include <memory>
#include <optional>

#include "ui/task.hpp"

namespace {

// The start-up benchmark's last stage is "rows-shown": once the page has applied the batch that
// shows a row for every recording of the open folder (the page answers an evaluation only after
// the batches sent before it). Then it closes the window.

using SharedApp = std::shared_ptr<std::optional<korvanta::state::App>>;

void note_rows_shown(korvanta::ui::Dom& dom, const SharedApp& app, GtkWindow* window) {
  auto asking = std::make_shared<bool>(false);
  korvanta::ui::every(std::chrono::milliseconds(2), [&dom, app, window, asking] {
    if (*asking || !*app) return;
    *asking = true;
    dom.page().eval("document.querySelectorAll('.queue .item').length",
                    [app, window, asking](korvanta::Result<std::string> rows) {
                      *asking = false;
                      const size_t want = (*app)->recordings.peek().size();
                      if (!rows || want == 0 || *rows != std::to_string(want)) return;
                      stage("rows-shown");
                      gtk_window_close(window);
                    });
  });
}

}  // namespace
#endif

#ifdef KORVANTA_WINDOW_BENCH
#include "app/views/keys.hpp"

namespace {

// The window benchmark's build notes "key" when the key map runs a command and "answered" once
// the page has applied the batch that answers it and laid itself out: the page answers an
// evaluation only after the batches sent before it, and reading a size makes it lay out first.
korvanta::views::KeyRunner noting_key_runner(korvanta::ui::Dom& dom) {
  return [&dom](const korvanta::state::App& app, const korvanta::views::KeyCommand& c) {
    stage("key");
    korvanta::views::run_key_command(app, c);
    dom.page().eval("document.body.getBoundingClientRect().height",
                    [](const korvanta::Result<std::string>&) { stage("answered"); });
  };
}

}  // namespace
#endif

int main(int argc, char** argv) {
  using namespace korvanta;
  stage("main");
  desktop::choose_renderer();
  gtk_init(nullptr, nullptr);
  stage("gtk");

  // The window starts loading its page before its icon is scaled, so that the web view's
  // processes start as early as they can.
  desktop::Window window(desktop::application_window(/*icon_png=*/{}));
  if (auto icon = desktop::application_icon()) window.set_icon(*icon);
  stage("window");
  ui::Dom dom(window.bridge());
  state::AppDeps deps = state::AppDeps::production();
  deps.pick_folder = [&window](const std::string& title, state::AppDeps::FolderDone done) {
    desktop::pick_folder(window.gtk_window(), title, std::move(done));
  };
  views::RootProps root{std::move(deps),
                        std::vector<std::string>(argv, argv + argc),
                        {},
                        {},
                        update_check::Source::production()};
#ifdef KORVANTA_WINDOW_BENCH
  root.run_key = noting_key_runner(dom);
#endif
#ifdef KORVANTA_STARTUP_BENCH
  auto app = std::make_shared<std::optional<state::App>>();  // set by the first render
  root.created = [app](const state::App& made) { *app = made; };
#endif
  dom.mount(ui::component(views::Root, std::move(root)));
  stage("mounted");
#ifdef KORVANTA_STARTUP_BENCH
  note_rows_shown(dom, app, window.gtk_window());
#endif
  window.run();
  return 0;
}
